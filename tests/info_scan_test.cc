// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crc32_zlib.h"
#include "info_read.h"
#include "info_scan.h"

namespace {

void put32(std::vector<unsigned char> &b, std::size_t off, std::uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(FixedFieldsHold, BothFieldsAllFourBytes)
{
	struct Case {
		std::uint32_t sofs, pofs;
		bool holds;
	} const cases[] = {
		{0x240, 0x400, true},      {0x240, 0x800, false},
		{0x1240, 0x400, false},    {0x10000240, 0x400, false},
		{0x240, 0x01000400, false}, {0x240, 0x00010400, false},
		{0, 0, false},
	};
	for (const auto &c : cases) {
		std::vector<unsigned char> b(SCAN_NEED, 0);
		put32(b, SOFS_OFS, c.sofs);
		put32(b, POFS_OFS, c.pofs);
		EXPECT_EQ(c.holds, fixed_fields_hold(b.data()))
		        << std::hex << c.sofs << " " << c.pofs;
	}
}

// A header at the start of bytes whose payload of plen bytes follows it,
// its CRC right, and more bytes after it.
std::vector<unsigned char> image(std::uint32_t plen, std::size_t more)
{
	std::vector<unsigned char> b(BOOT_HDR_SIZE + plen + more, 0);
	for (std::size_t i = BOOT_HDR_SIZE; i < b.size(); i++)
		b[i] = static_cast<unsigned char>(i * 7);
	put32(b, SOFS_OFS, SOFS_VALUE);
	put32(b, POFS_OFS, POFS_VALUE);
	put32(b, PLEN_OFS, plen);
	put32(b, PCRC_OFS, zlib_crc32(b.data() + BOOT_HDR_SIZE, plen));
	return b;
}

// Bytes past what the header needs change nothing: the CRC stops at the
// payload's end and the length at one byte past it, unless the size is
// known.
TEST(JudgePlace, LooksNoFurtherThanTheHeaderNeeds)
{
	const auto b = image(5000, 100000);
	const std::size_t stop = BOOT_HDR_SIZE + 5000 + 1;
	const place_result all = judge_place(b.data(), b.size(), {true, false, 0});
	const place_result just = judge_place(b.data(), stop, {false, false, 0});
	EXPECT_EQ(CRC_OK, all.check.verdict);
	EXPECT_EQ(just.crc, all.crc);
	EXPECT_EQ(stop, all.len);
	EXPECT_FALSE(all.exact);
	EXPECT_TRUE(all.check.longer);
	const place_result sized = judge_place(b.data(), stop, {false, true, b.size()});
	EXPECT_EQ(b.size(), sized.len);
	EXPECT_TRUE(sized.exact);
}

// The end is known only where the bytes give out before the stop; a size
// that the bytes already passed is no length.
TEST(JudgePlace, LengthFromTheEndOrTheSize)
{
	auto b = image(3000, 0);
	const std::size_t whole = b.size();
	struct Case {
		const char *what;
		std::size_t n;
		bool ended, sized;
		std::uint64_t size_left;
		std::uint64_t len;
		bool exact;
		crc_verdict verdict;
	} const cases[] = {
		{"stream ends at the payload's end", whole, true, false, 0, whole,
		 true, CRC_OK},
		{"stream cut in the payload", whole - 1, true, false, 0, whole - 1,
		 true, CRC_UNCHECKED},
		{"file of the same bytes", whole, true, true, whole, whole, true,
		 CRC_OK},
		{"file that grew past its size", whole, false, true, 10, whole,
		 false, CRC_OK},
		{"nothing", 0, true, false, 0, 0, true, CRC_UNCHECKED},
	};
	for (const auto &c : cases) {
		const place_result r =
		        judge_place(b.data(), c.n, {c.ended, c.sized, c.size_left});
		EXPECT_EQ(c.len, r.len) << c.what;
		EXPECT_EQ(c.exact, r.exact) << c.what;
		EXPECT_EQ(c.verdict, r.check.verdict) << c.what;
	}
}

} // namespace
