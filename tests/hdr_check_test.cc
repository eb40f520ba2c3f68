// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "hdr_check.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t NO_CRC = 0x12345678; // no header below carries it

boot_hdr make_hdr(std::uint32_t sofs, std::uint32_t plen, std::uint32_t pofs,
                  std::uint32_t pcrc)
{
	boot_hdr h{};
	h.sofs = le32_make(sofs);
	h.plen = le32_make(plen);
	h.pofs = le32_make(pofs);
	h.pcrc = le32_make(pcrc);
	return h;
}

TEST(PayloadSlice, CutsTheChunkToThePayload)
{
	struct Case {
		std::uint32_t pofs, plen;
		std::uint64_t at;
		std::size_t n, skip, len;
	} const cases[] = {
		{0x400, 100, 0, 1024, 0, 0},         // header only
		{0x400, 100, 1024, 4096, 0, 100},    // payload at the chunk's start
		{0x400, 100, 1000, 100, 24, 76},     // chunk straddles the start
		{0x400, 100, 1050, 100, 0, 74},      // chunk straddles the end
		{0x400, 100, 1030, 10, 0, 10},       // chunk inside the payload
		{0x400, 100, 1124, 500, 0, 0},       // after the payload
		{0x400, 0, 1024, 500, 0, 0},         // empty payload
		{0x010, 0x100, 0, 1024, 0x10, 0x100}, // payload inside the header
		{0, 0xFFFFFFFF, 0xFFFFFF00, 0x200, 0, 0xFF},
		// pofs + plen past 4 GiB: no wrap, the payload runs on.
		{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFF0, 0x20, 0xF, 0x11},
		{0xFFFFFFFF, 0xFFFFFFFF, 0x1FFFFFFF0, 0x20, 0, 0xE},
	};
	for (const auto &c : cases) {
		const boot_hdr h = make_hdr(SOFS_VALUE, c.plen, c.pofs, 0);
		std::size_t skip = 99;
		const std::size_t len = payload_slice(h, c.at, c.n, skip);
		EXPECT_EQ(c.len, len) << c.pofs << '+' << c.plen << " at " << c.at;
		EXPECT_EQ(c.skip, skip) << c.pofs << '+' << c.plen << " at " << c.at;
	}
}

TEST(CheckEnd, CoversHeaderAndPayloadWithoutWrapping)
{
	EXPECT_EQ(1024u + 500, check_end(make_hdr(0, 500, 0x400, 0)));
	EXPECT_EQ(1024u, check_end(make_hdr(0, 16, 0, 0)));
	EXPECT_EQ(1024u, check_end(make_hdr(0, 0, 0, 0)));
	EXPECT_EQ(0x1FFFFFFFEu, check_end(make_hdr(0, 0xFFFFFFFF, 0xFFFFFFFF, 0)));
}

TEST(HdrCheck, VerdictFlagsAndConsistency)
{
	struct Case {
		const char *what;
		boot_hdr h;
		std::uint64_t got;
		crc_verdict verdict;
		unsigned flags;
		bool longer, consistent;
	};
	const Case cases[] = {
		{"right CRC", make_hdr(0x240, 500, 0x400, 0xCAFE), 1524, CRC_OK, 0,
		 false, true},
		{"wrong CRC", make_hdr(0x240, 500, 0x400, NO_CRC), 1524,
		 CRC_MISMATCH, 0, false, false},
		{"marker", make_hdr(0x240, 500, 0x400, EMMC_MARKER), 1524, CRC_EMMC,
		 0, false, true},
		{"trailing bytes are no fault", make_hdr(0x240, 500, 0x400, 0xCAFE),
		 1525, CRC_OK, 0, true, true},
		{"payload cut short", make_hdr(0x240, 500, 0x400, 0xCAFE), 1523,
		 CRC_UNCHECKED, FLAG_SHORT_PAYLOAD, false, false},
		{"marker, payload cut short", make_hdr(0x240, 500, 0x400, EMMC_MARKER),
		 1100, CRC_EMMC, FLAG_SHORT_PAYLOAD, false, false},
		{"header only", make_hdr(0x240, 500, 0x400, 0xCAFE), 1024,
		 CRC_UNCHECKED, FLAG_SHORT_PAYLOAD, false, false},
		{"short header", make_hdr(0x240, 500, 0x400, 0xCAFE), 700,
		 CRC_UNCHECKED, FLAG_SHORT_HDR | FLAG_SHORT_PAYLOAD, false, false},
		// Payload inside the header, in a file cut before the header
		// ends: the payload is there, but the header is not whole.
		{"short header holding the payload", make_hdr(0x240, 16, 0x10, 0xCAFE),
		 700, CRC_UNCHECKED, FLAG_POFS | FLAG_SHORT_HDR, false, false},
		{"whole header after a payload inside it",
		 make_hdr(0x240, 16, 0x10, 0xCAFE), 1025, CRC_OK, FLAG_POFS, true,
		 false},
		{"empty file", make_hdr(0, 0, 0, 0), 0, CRC_UNCHECKED,
		 FLAG_SOFS | FLAG_POFS | FLAG_SHORT_HDR, false, false},
		{"sofs", make_hdr(0x241, 500, 0x400, 0xCAFE), 1524, CRC_OK, FLAG_SOFS,
		 false, false},
		{"plen at the limit", make_hdr(0x240, 180048, 0x400, 0xCAFE),
		 1024 + 180048, CRC_OK, 0, false, true},
		{"plen over the limit, payload whole",
		 make_hdr(0x240, 180049, 0x400, 0xCAFE), 1024 + 180049, CRC_OK,
		 FLAG_PLEN, false, false},
		{"hostile plen and pofs", make_hdr(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xCAFE),
		 4096, CRC_UNCHECKED,
		 FLAG_SOFS | FLAG_POFS | FLAG_PLEN | FLAG_SHORT_PAYLOAD, false, false},
	};
	for (const auto &c : cases) {
		const hdr_report r = hdr_check(c.h, c.got, 0xCAFE);
		EXPECT_EQ(c.verdict, r.verdict) << c.what;
		EXPECT_EQ(c.flags, r.flags) << c.what;
		EXPECT_EQ(c.longer, r.longer) << c.what;
		EXPECT_EQ(c.consistent, hdr_consistent(r)) << c.what;
	}
}

} // namespace
