// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "boot_hdr.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Reads the four bytes at off as a little-endian value, independently of
// le32_get.
std::uint32_t at(const boot_hdr &h, std::size_t off)
{
	const auto *p = reinterpret_cast<const unsigned char *>(&h) + off;
	// The top byte is cast before its shift because it promotes to int, where 0x80 or more shifted
	// by 24 would not fit. The lower three stay within 0xFFFFFF.
	return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

TEST(Le32, EncodesLeastSignificantByteFirst)
{
	struct Case {
		std::uint32_t v;
		unsigned char b[4];
	} const cases[] = {
		{0x00000000, {0x00, 0x00, 0x00, 0x00}},
		{0x01020304, {0x04, 0x03, 0x02, 0x01}},
		{0x00000240, {0x40, 0x02, 0x00, 0x00}},
		{0x5A5A5A5A, {0x5A, 0x5A, 0x5A, 0x5A}},
		{0xFFFFFFF1, {0xF1, 0xFF, 0xFF, 0xFF}},
		{0x80000000, {0x00, 0x00, 0x00, 0x80}},
	};
	for (const auto &c : cases) {
		const le32 e = le32_make(c.v);
		// Comparing raw bytes as well as the round trip matters: if both functions used the same
		// wrong order, the round trip alone would still pass.
		EXPECT_EQ(0, memcmp(c.b, e.b, 4)) << std::hex << c.v;
		EXPECT_EQ(c.v, le32_get(e)) << std::hex << c.v;
	}
}

TEST(SplHdrInit, WritesTheFixedFieldsAndDefaults)
{
	// An input of 0 selects that field's default independently of the other: the last row keeps
	// bofs 0xFFFFFFFF while vers becomes 0x01010101.
	struct Case {
		std::uint32_t bofs_in, vers_in, bofs, vers;
	} const cases[] = {
		{0, 0, 0x200000, 0x01010101},
		{0x400000, 0x01010102, 0x400000, 0x01010102},
		{0xFFFFFFFF, 0, 0xFFFFFFFF, 0x01010101},
	};
	for (const auto &c : cases) {
		boot_hdr h{};
		spl_hdr_init(h, c.bofs_in, c.vers_in);

		boot_hdr want{};
		auto *w = reinterpret_cast<unsigned char *>(&want);
		// Encodes without le32_make, so a mistake there cannot cancel out; 0x240 becomes 40 02 00
		// 00.
		const auto put = [w](std::size_t off, std::uint32_t v) {
			for (int i = 0; i < 4; i++)
				w[off + i] = static_cast<unsigned char>(v >> (8 * i));
		};
		put(0x000, 0x240);
		put(0x004, c.bofs);
		put(0x284, c.vers);
		put(0x28C, 0x400);
		EXPECT_EQ(0, memcmp(&want, &h, sizeof h))
		        << std::hex << c.bofs_in << ' ' << c.vers_in;
		EXPECT_EQ(0u, at(h, 0x288)); // plen and pcrc wait for the payload
		EXPECT_EQ(0u, at(h, 0x290));
	}
}

TEST(EmmcHdrFix, ChangesOnlyBofsAndPcrc)
{
	boot_hdr h{}; // each byte is set below; zeroed so none is ever unset
	auto *p = reinterpret_cast<unsigned char *>(&h);
	// Neighbouring bytes differ under this pattern, so a stray or shifted write shows up; bofs
	// starts as 1F 26 2D 34, not its expected value.
	for (std::size_t i = 0; i < sizeof h; i++)
		p[i] = static_cast<unsigned char>(i * 7 + 3);
	const boot_hdr before = h;

	emmc_hdr_fix(h, 0);
	EXPECT_EQ(0x200000u, at(h, 0x004));
	EXPECT_EQ(0x5A5A5A5Au, at(h, 0x290));
	const auto *b = reinterpret_cast<const unsigned char *>(&before);
	for (std::size_t i = 0; i < sizeof h; i++) {
		const bool field = (i >= 0x004 && i < 0x008) ||
		                   (i >= 0x290 && i < 0x294);
		if (!field) {
			EXPECT_EQ(b[i], p[i]) << "byte " << i;
		}
	}

	// Fixing an already fixed header must replace the earlier address and leave the marker in
	// place.
	emmc_hdr_fix(h, 0x400000);
	EXPECT_EQ(0x400000u, at(h, 0x004));
	EXPECT_EQ(0x5A5A5A5Au, at(h, 0x290));
}

} // namespace
