// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "hdr_check.h"
#include "info_read.h"

#include <string>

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

// Where the payload may lie for it to be read, and how far a file is read
// for each header.
TEST(ReadEnd, PayloadInBoundsIsReadWholeTheRestNoFurtherThanNeeded)
{
	struct Case {
		std::uint32_t plen, pofs;
		bool in_bounds;
		std::uint64_t regular, stream; // read_end for each kind of file
	} const cases[] = {
		{0, 0x400, true, 1025, 1025},
		{180048, 0x400, true, 181073, 181073}, // the largest image
		{0x100, 0x10, true, 1025, 1025},       // payload inside the header
		{100, 0x20000, true, 0x20000 + 101, 0x20000 + 101},
		{180048, 0, true, 180049, 180049},
		// plen over the limit, even where the payload would end early.
		{180049, 0x400, false, 1024, 181073},
		{180049, 0, false, 1024, 181073},
		// The payload ends past the largest image by one byte, or far.
		{180048, 0x401, false, 1024, 181073},
		{0, 181073, false, 1024, 181073},
		{0xFFFFFBFF, 0x400, false, 1024, 181073},
		{0xFFFFFFFF, 0xFFFFFFFF, false, 1024, 181073},
	};
	for (const auto &c : cases) {
		const boot_hdr h = make_hdr(SOFS_VALUE, c.plen, c.pofs, 0);
		EXPECT_EQ(c.in_bounds, payload_in_bounds(h)) << c.pofs << '+' << c.plen;
		EXPECT_EQ(c.regular, read_end(h, true)) << c.pofs << '+' << c.plen;
		EXPECT_EQ(c.stream, read_end(h, false)) << c.pofs << '+' << c.plen;
		EXPECT_LE(read_end(h, false), READ_MAX) << c.pofs << '+' << c.plen;
	}
	// Bytes that hold no header: the payload is not read, wherever plen
	// and pofs put it.
	for (const boot_hdr &h : {make_hdr(0, 0, 0, 0), make_hdr(0, 100, 0x500, 0),
	                          make_hdr(~0u, ~0u, ~0u, ~0u)}) {
		EXPECT_FALSE(payload_wanted(h)) << le32_get(h.pofs);
		EXPECT_EQ(1024u, read_end(h, true)) << le32_get(h.pofs);
		EXPECT_EQ(1024u, read_end(h, false)) << le32_get(h.pofs);
	}
}

// What a stream read no further than read_end tells never contradicts
// what the stream's whole length would: the verdict is the same, and each
// length line it prints is one that the whole length would print too.
TEST(HdrCheck, StreamCutAtTheBoundClaimsNothingUntrue)
{
	const boot_hdr headers[] = {
		make_hdr(0x240, 500, 0x400, 0xCAFE),
		make_hdr(0x240, 180048, 0x400, 0xCAFE),
		make_hdr(0x240, 0x100, 0x10, 0xCAFE),
		make_hdr(0x240, 180049, 0x400, 0xCAFE),
		make_hdr(0x240, 180049, 0, 0xCAFE),
		make_hdr(0x240, 0xFFFFFBFF, 0x400, 0xCAFE),
		make_hdr(0x240, 0xFFFFFFFF, 0xFFFFFFFF, EMMC_MARKER),
		make_hdr(0, 0, 0, 0),
		make_hdr(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
	};
	const std::uint64_t lengths[] = {0,      700,    1024,   1025,
	                                 1524,   1525,   180049, 180050,
	                                 181072, 181073, 181074, 0xFFFFFFFF,
	                                 0x100000000, 0x1FFFFFFFF};
	for (const auto &h : headers) {
		const std::uint64_t stop = read_end(h, false);
		for (const std::uint64_t whole : lengths) {
			// The end is seen only when the stream ends before the
			// reading stops.
			const bool ended = whole < stop;
			const hdr_report cut =
			        hdr_check(h, ended ? whole : stop, ended, 0xCAFE);
			const hdr_report truth = hdr_check(h, whole, true, 0xCAFE);
			const std::string what = std::to_string(le32_get(h.pofs)) + '+' +
			                         std::to_string(le32_get(h.plen)) +
			                         " in " + std::to_string(whole);
			EXPECT_EQ(truth.verdict, cut.verdict) << what;
			EXPECT_EQ(0u, cut.flags & ~truth.flags) << what;
			EXPECT_TRUE(!cut.longer || truth.longer) << what;
			// Where the end was seen, everything is told.
			if (ended) {
				EXPECT_EQ(truth.flags, cut.flags) << what;
				EXPECT_EQ(truth.longer, cut.longer) << what;
			}
		}
	}
}

TEST(HdrCheck, VerdictFlagsAndConsistency)
{
	struct Case {
		const char *what;
		boot_hdr h;
		std::uint64_t len;
		bool exact; // len is the file's length, not just what was read
		crc_verdict verdict;
		unsigned flags;
		bool longer, consistent;
	};
	const Case cases[] = {
		{"right CRC", make_hdr(0x240, 500, 0x400, 0xCAFE), 1524, true, CRC_OK,
		 0, false, true},
		{"wrong CRC", make_hdr(0x240, 500, 0x400, NO_CRC), 1524, true,
		 CRC_MISMATCH, 0, false, false},
		{"marker", make_hdr(0x240, 500, 0x400, EMMC_MARKER), 1524, true,
		 CRC_EMMC, 0, false, true},
		{"trailing bytes are no fault", make_hdr(0x240, 500, 0x400, 0xCAFE),
		 1525, true, CRC_OK, 0, true, true},
		{"trailing bytes, read up to one beyond",
		 make_hdr(0x240, 500, 0x400, 0xCAFE), 1525, false, CRC_OK, 0, true,
		 true},
		{"payload cut short", make_hdr(0x240, 500, 0x400, 0xCAFE), 1523, true,
		 CRC_UNCHECKED, FLAG_SHORT_PAYLOAD, false, false},
		{"marker, payload cut short", make_hdr(0x240, 500, 0x400, EMMC_MARKER),
		 1100, true, CRC_EMMC, FLAG_SHORT_PAYLOAD, false, false},
		{"header only", make_hdr(0x240, 500, 0x400, 0xCAFE), 1024, true,
		 CRC_UNCHECKED, FLAG_SHORT_PAYLOAD, false, false},
		{"short header", make_hdr(0x240, 500, 0x400, 0xCAFE), 700, true,
		 CRC_UNCHECKED, FLAG_SHORT_HDR | FLAG_SHORT_PAYLOAD, false, false},
		// Payload inside the header, in a file cut before the header
		// ends: the payload is there, but the header is not whole.
		{"short header holding the payload", make_hdr(0x240, 16, 0x10, 0xCAFE),
		 700, true, CRC_UNCHECKED, FLAG_POFS | FLAG_SHORT_HDR, false, false},
		{"whole header after a payload inside it",
		 make_hdr(0x240, 16, 0x10, 0xCAFE), 1025, true, CRC_OK, FLAG_POFS,
		 true, false},
		{"empty file", make_hdr(0, 0, 0, 0), 0, true, CRC_UNCHECKED,
		 FLAG_SOFS | FLAG_POFS | FLAG_SHORT_HDR, false, false},
		{"sofs", make_hdr(0x241, 500, 0x400, 0xCAFE), 1524, true, CRC_OK,
		 FLAG_SOFS, false, false},
		{"plen at the limit", make_hdr(0x240, 180048, 0x400, 0xCAFE),
		 1024 + 180048, true, CRC_OK, 0, false, true},
		// Out of bounds: never checked, however much the file holds; its
		// length alone answers the length flags.
		{"plen over the limit, payload whole",
		 make_hdr(0x240, 180049, 0x400, 0xCAFE), 1024 + 180049, true,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN, false, false},
		{"payload ends past the largest image",
		 make_hdr(0x240, 180048, 0x401, 0xCAFE), 1025 + 180048, true,
		 CRC_OUT_OF_BOUNDS, FLAG_POFS, false, false},
		{"4 GiB payload, file one byte longer",
		 make_hdr(0x240, 0xFFFFFBFF, 0x400, 0xCAFE), 0x100000000, true,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN, true, false},
		{"4 GiB payload, file one byte short",
		 make_hdr(0x240, 0xFFFFFBFF, 0x400, 0xCAFE), 0xFFFFFFFE, true,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN | FLAG_SHORT_PAYLOAD, false, false},
		{"marker comes first", make_hdr(0x240, 0xFFFFFBFF, 0x400, EMMC_MARKER),
		 0xFFFFFFFF, true, CRC_EMMC, FLAG_PLEN, false, false},
		{"hostile plen and pofs", make_hdr(0x240, 0xFFFFFFFF, 0xFFFFFFFF, 0xCAFE),
		 4096, true, CRC_OUT_OF_BOUNDS,
		 FLAG_POFS | FLAG_PLEN | FLAG_SHORT_PAYLOAD, false, false},
		// Neither sofs nor pofs: the bytes hold no header, whatever the
		// rest says, and nothing in them is a payload that goes on.
		{"no header: sofs and pofs out of line",
		 make_hdr(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xCAFE), 4096, true,
		 CRC_NO_HEADER, FLAG_SOFS | FLAG_POFS | FLAG_PLEN | FLAG_SHORT_PAYLOAD,
		 false, false},
		{"no header: zeros, the empty payload's CRC right", make_hdr(0, 0, 0, 0),
		 4 << 20, true, CRC_NO_HEADER, FLAG_SOFS | FLAG_POFS, false, false},
		{"no header: all 0x5A, the marker too",
		 make_hdr(0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, EMMC_MARKER), 1 << 20,
		 true, CRC_NO_HEADER,
		 FLAG_SOFS | FLAG_POFS | FLAG_PLEN | FLAG_SHORT_PAYLOAD, false, false},
		{"no header: a stream stopped after the header",
		 make_hdr(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 1024, false,
		 CRC_NO_HEADER, FLAG_SOFS | FLAG_POFS | FLAG_PLEN, false, false},
		// Fewer bytes than a header are a file too short, whatever the
		// other fields say: 0xFF filler is not out of bounds, 0x5A not
		// the marker.
		{"no header fields in a short file", make_hdr(0, 0, 0, 0), 1000, true,
		 CRC_UNCHECKED, FLAG_SOFS | FLAG_POFS | FLAG_SHORT_HDR, false, false},
		{"short 0xFF filler", make_hdr(~0u, ~0u, ~0u, ~0u), 1023, true,
		 CRC_UNCHECKED,
		 FLAG_SOFS | FLAG_POFS | FLAG_PLEN | FLAG_SHORT_HDR | FLAG_SHORT_PAYLOAD,
		 false, false},
		{"short 0x5A filler",
		 make_hdr(0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, EMMC_MARKER), 1000, true,
		 CRC_UNCHECKED,
		 FLAG_SOFS | FLAG_POFS | FLAG_PLEN | FLAG_SHORT_HDR | FLAG_SHORT_PAYLOAD,
		 false, false},
		{"short 0x5A filler, an in-bounds plen",
		 make_hdr(0x5A5A5A5A, 16, 0x5A5A5A5A, EMMC_MARKER), 1000, true,
		 CRC_UNCHECKED, FLAG_SOFS | FLAG_POFS | FLAG_SHORT_HDR | FLAG_SHORT_PAYLOAD,
		 false, false},
		{"0xFF filler, a whole header's worth", make_hdr(~0u, ~0u, ~0u, ~0u),
		 1024, true, CRC_NO_HEADER,
		 FLAG_SOFS | FLAG_POFS | FLAG_PLEN | FLAG_SHORT_PAYLOAD, false, false},
		// A header whose sofs is right is one: its marker counts however
		// short the file.
		{"marker in a short header", make_hdr(0x240, 16, 0x5A5A5A5A, EMMC_MARKER),
		 1000, true, CRC_EMMC, FLAG_POFS | FLAG_SHORT_HDR | FLAG_SHORT_PAYLOAD,
		 false, false},
		// One of the two in line keeps the verdict it earns.
		{"sofs alone out of line", make_hdr(0, 500, 0x400, NO_CRC), 1524, true,
		 CRC_MISMATCH, FLAG_SOFS, false, false},
		{"pofs alone out of line", make_hdr(0x240, 0, 0, 0xCAFE), 1024, true,
		 CRC_OK, FLAG_POFS, false, false},
		// A stream stopped at READ_MAX: what it may still hold is not
		// known, so only what the bytes read prove is said.
		{"stream stopped before the payload's end",
		 make_hdr(0x240, 0xFFFFFBFF, 0x400, 0xCAFE), READ_MAX, false,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN, false, false},
		{"stream stopped just at the payload's end",
		 make_hdr(0x240, 180049, 0x400, 0xCAFE), READ_MAX, false,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN, false, false},
		{"stream stopped past the payload's end",
		 make_hdr(0x240, 180049, 0, 0xCAFE), READ_MAX, false,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN | FLAG_POFS, true, false},
		{"stream that ended before the bound",
		 make_hdr(0x240, 0xFFFFFBFF, 0x400, 0xCAFE), 5000, true,
		 CRC_OUT_OF_BOUNDS, FLAG_PLEN | FLAG_SHORT_PAYLOAD, false, false},
	};
	for (const auto &c : cases) {
		const hdr_report r = hdr_check(c.h, c.len, c.exact, 0xCAFE);
		EXPECT_EQ(c.verdict, r.verdict) << c.what;
		EXPECT_EQ(c.flags, r.flags) << c.what;
		EXPECT_EQ(c.longer, r.longer) << c.what;
		EXPECT_EQ(c.consistent, hdr_consistent(r)) << c.what;
	}
}

} // namespace
