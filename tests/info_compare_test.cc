// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_compare.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare_line.h"
#include "crc32_zlib.h"

namespace {

using bytes = std::vector<unsigned char>;

void put32(bytes &b, std::size_t off, std::uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t get32(const bytes &b, std::size_t off)
{
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
	       static_cast<std::uint32_t>(b[off + 3]) << 24;
}

// An SPL of n bytes that differ from their neighbours.
bytes spl(std::size_t n, std::size_t seed = 1)
{
	bytes b(n);
	for (std::size_t i = 0; i < n; i++)
		b[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 1);
	return b;
}

// The image that `quenmark -c` makes of payload: header, then payload,
// its fields written independently of boot_hdr.h.
bytes image_of(const bytes &payload, std::uint32_t bofs = 0x200000,
               std::uint32_t vers = 0x01010101)
{
	bytes b(BOOT_HDR_SIZE, 0);
	put32(b, 0x000, 0x240);
	put32(b, 0x004, bofs);
	put32(b, 0x284, vers);
	put32(b, 0x288, static_cast<std::uint32_t>(payload.size()));
	put32(b, 0x28C, 0x400);
	put32(b, 0x290, zlib_crc32(payload.data(), payload.size()));
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

// As `quenmark -i -a bofs` leaves it.
bytes emmc_fixed(bytes b, std::uint32_t bofs)
{
	put32(b, 0x004, bofs);
	put32(b, 0x290, 0x5A5A5A5A);
	return b;
}

TEST(BuildClassify, ImageBareCutOrTooLarge)
{
	struct Case {
		const char *what;
		bytes b;
		build_kind kind;
		std::size_t plen;
	};
	bytes trailing = image_of(spl(3000));
	trailing.resize(trailing.size() + 512, 0xFF);
	bytes cut = image_of(spl(3000));
	cut.pop_back();
	bytes plen_over = image_of(spl(3000));
	put32(plen_over, 0x288, 180049);
	bytes sofs_only = image_of(spl(3000));
	put32(sofs_only, 0x28C, 0x800);
	bytes pofs_only = image_of(spl(3000));
	put32(pofs_only, 0x000, 0x241);
	bytes largest_img = image_of(spl(180048));
	bytes over_img = largest_img;
	over_img.push_back(0); // BUILD_READ_MAX bytes: the file goes on
	bytes short_hdr(700, 0);
	put32(short_hdr, 0x000, 0x240);
	put32(short_hdr, 0x28C, 0x400);
	const Case cases[] = {
		{"image", image_of(spl(3000)), BUILD_IMAGE, 3000},
		{"empty image", image_of(bytes{}), BUILD_IMAGE, 0},
		{"image, then filler", trailing, BUILD_IMAGE, 3000},
		{"largest image", largest_img, BUILD_IMAGE, 180048},
		{"image one byte cut", cut, BUILD_CUT, 0},
		{"plen over the limit", plen_over, BUILD_CUT, 0},
		{"sofs alone", sofs_only, BUILD_BARE, sofs_only.size()},
		{"pofs alone", pofs_only, BUILD_BARE, pofs_only.size()},
		{"both fields, under 1024 bytes", short_hdr, BUILD_BARE, 700},
		{"empty file", bytes{}, BUILD_BARE, 0},
		{"largest bare SPL", spl(180048), BUILD_BARE, 180048},
		{"bare SPL one byte over", spl(180049), BUILD_TOO_LARGE, 0},
		{"over the largest image", over_img, BUILD_TOO_LARGE, 0},
	};
	for (const auto &c : cases) {
		const build_ref b = build_classify(c.b.data(), c.b.size());
		EXPECT_EQ(c.kind, b.kind) << c.what;
		EXPECT_EQ(c.b.size(), b.size) << c.what;
		if (c.kind != BUILD_IMAGE && c.kind != BUILD_BARE)
			continue;
		EXPECT_EQ(c.plen, b.plen) << c.what;
		const std::size_t from = c.kind == BUILD_IMAGE ? BOOT_HDR_SIZE : 0;
		EXPECT_EQ(c.b.data() + from, b.payload) << c.what;
		EXPECT_EQ(c.kind == BUILD_BARE ? zlib_crc32(c.b.data(), c.plen) : 0,
		          b.crc)
		        << c.what;
		if (c.kind == BUILD_IMAGE) {
			EXPECT_EQ(0, memcmp(&b.hdr, c.b.data(), BOOT_HDR_SIZE)) << c.what;
		}
	}
}

struct Want {
	compare_answer answer;
	unsigned fields;
	bool read, equal, lengths;
	std::uint64_t first, diffs; // when read and not equal
};

void expect(const Want &w, const compare_result &r, const std::string &what)
{
	EXPECT_EQ(w.answer, r.answer) << what;
	EXPECT_EQ(w.fields, r.fields) << what;
	EXPECT_EQ(w.read, r.payload_read) << what;
	EXPECT_EQ(w.equal, r.payload_equal) << what;
	EXPECT_EQ(w.lengths, r.length_differs) << what;
	EXPECT_EQ(w.read && !w.equal, r.has_first) << what;
	if (w.read && !w.equal) {
		EXPECT_EQ(w.first, r.first_diff) << what;
		EXPECT_EQ(w.diffs, r.diff_bytes) << what;
	}
}

// A place, as read from where its header lies, against a build.
struct Case {
	const char *what;
	bytes place;
	Want want;
};

// Changes of a place next to the image build of a 3000-byte SPL.
std::vector<Case> image_cases(const bytes &build)
{
	const bytes payload(build.begin() + BOOT_HDR_SIZE, build.end());
	const auto with = [&](std::size_t off, std::uint32_t v) {
		bytes b = build;
		put32(b, off, v);
		return b;
	};
	const auto flip = [&](std::initializer_list<std::size_t> at) {
		bytes b = build;
		for (const std::size_t i : at)
			b[BOOT_HDR_SIZE + i] ^= 0x40;
		return b;
	};
	bytes reserved = build;
	reserved[0x3FF] = 1;
	bytes reserved_low = build;
	reserved_low[0x008] = 1;
	bytes longer = payload;
	longer.insert(longer.end(), {1, 2, 3, 4, 5});
	const bytes shorter(payload.begin(), payload.end() - 10);
	const bytes cut(build.begin(), build.end() - 1000);
	bytes goes_on = build;
	goes_on.resize(goes_on.size() + 4096, 0xEE);
	// The same payload where pofs puts it further on.
	bytes moved = build;
	moved.resize(0x800, 0);
	moved.insert(moved.end(), payload.begin(), payload.end());
	put32(moved, 0x28C, 0x800);
	// The payload as far as it lies in the largest image: out of bounds.
	bytes far = build;
	put32(far, 0x28C, 0x30000);
	bytes emmc_vers = emmc_fixed(build, 0x400000);
	put32(emmc_vers, 0x284, 0x02020202);

	constexpr std::uint64_t N = 3000;
	return {
		{"the build", build, {CMP_SAME, 0, true, true, false, 0, 0}},
		{"the build, the file going on", goes_on,
		 {CMP_SAME, 0, true, true, false, 0, 0}},
		{"emmc fix, other bofs", emmc_fixed(build, 0x400000),
		 {CMP_EMMC_PATCHED, CMP_BOFS | CMP_PCRC, true, true, false, 0, 0}},
		{"emmc fix, same bofs", emmc_fixed(build, 0x200000),
		 {CMP_EMMC_PATCHED, CMP_PCRC, true, true, false, 0, 0}},
		{"bofs alone changed", with(0x004, 0x400000),
		 {CMP_DIFFERS, CMP_BOFS, true, true, false, 0, 0}},
		{"pcrc neither crc nor marker", with(0x290, 0x5A5A5A5B),
		 {CMP_DIFFERS, CMP_PCRC, true, true, false, 0, 0}},
		{"emmc fix, and vers", emmc_vers,
		 {CMP_DIFFERS, CMP_BOFS | CMP_VERS | CMP_PCRC, true, true, false, 0,
		  0}},
		{"vers", with(0x284, 0x01010102),
		 {CMP_DIFFERS, CMP_VERS, true, true, false, 0, 0}},
		{"sofs", with(0x000, 0x241),
		 {CMP_DIFFERS, CMP_SOFS, true, true, false, 0, 0}},
		{"last reserved byte", reserved,
		 {CMP_DIFFERS, CMP_RESERVED, true, true, false, 0, 0}},
		{"first reserved byte", reserved_low,
		 {CMP_DIFFERS, CMP_RESERVED, true, true, false, 0, 0}},
		{"pofs, same payload there", moved,
		 {CMP_DIFFERS, CMP_POFS, true, true, false, 0, 0}},
		{"first payload byte", flip({0}),
		 {CMP_DIFFERS, 0, true, false, false, 0, 1}},
		{"last payload byte", flip({N - 1}),
		 {CMP_DIFFERS, 0, true, false, false, N - 1, 1}},
		{"three bytes", flip({2999, 100, 2048}),
		 {CMP_DIFFERS, 0, true, false, false, 100, 3}},
		{"five bytes longer", image_of(longer),
		 {CMP_DIFFERS, CMP_PLEN | CMP_PCRC, true, false, true, N, 5}},
		{"ten bytes shorter", image_of(shorter),
		 {CMP_DIFFERS, CMP_PLEN | CMP_PCRC, true, false, true, N - 10, 10}},
		{"plen 5 over, the file ending at the build's end", with(0x288, 3005),
		 {CMP_DIFFERS, CMP_PLEN, true, false, true, N, 5}},
		{"file ends 1000 bytes early", cut,
		 {CMP_DIFFERS, 0, true, false, true, N - 1000, 1000}},
		{"header alone", bytes(build.begin(), build.begin() + 1024),
		 {CMP_DIFFERS, 0, true, false, true, 0, N}},
		{"plen over the limit", with(0x288, 180049),
		 {CMP_DIFFERS, CMP_PLEN, false, false, true, 0, 0}},
		{"payload out of bounds", far,
		 {CMP_DIFFERS, CMP_POFS, false, false, false, 0, 0}},
	};
}

TEST(ComparePlace, AgainstAnImage)
{
	const bytes build = image_of(spl(3000));
	const build_ref b = build_classify(build.data(), build.size());
	ASSERT_EQ(BUILD_IMAGE, b.kind);
	for (const auto &c : image_cases(build))
		expect(c.want, compare_place(b, c.place.data(), c.place.size()),
		       c.what);
}

// A bare SPL asks plen and pcrc of the header, nothing else.
TEST(ComparePlace, AgainstABareSpl)
{
	const bytes payload = spl(3000);
	const bytes img = image_of(payload, 0x300000, 0x02000000);
	const build_ref b = build_classify(payload.data(), payload.size());
	ASSERT_EQ(BUILD_BARE, b.kind);
	const auto with = [&](std::size_t off, std::uint32_t v) {
		bytes p = img;
		put32(p, off, v);
		return p;
	};
	bytes moved = img;
	moved.resize(0x800, 0);
	moved.insert(moved.end(), payload.begin(), payload.end());
	put32(moved, 0x28C, 0x800);
	bytes flipped = img;
	flipped[BOOT_HDR_SIZE + 7] ^= 1;
	bytes longer = payload;
	longer.push_back(9);
	const Case cases[] = {
		{"its image", img, {CMP_SAME, 0, true, true, false, 0, 0}},
		{"vers, bofs, reserved, pofs", moved,
		 {CMP_SAME, 0, true, true, false, 0, 0}},
		{"emmc fix", emmc_fixed(img, 0x400000),
		 {CMP_EMMC_PATCHED, CMP_PCRC, true, true, false, 0, 0}},
		{"pcrc wrong", with(0x290, get32(img, 0x290) ^ 1),
		 {CMP_DIFFERS, CMP_PCRC, true, true, false, 0, 0}},
		{"a payload byte", flipped,
		 {CMP_DIFFERS, 0, true, false, false, 7, 1}},
		{"one byte longer", image_of(longer),
		 {CMP_DIFFERS, CMP_PLEN | CMP_PCRC, true, false, true, 3000, 1}},
	};
	for (const auto &c : cases)
		expect(c.want, compare_place(b, c.place.data(), c.place.size()),
		       c.what);

	// An empty SPL, and the image of one.
	const bytes none;
	const build_ref e = build_classify(none.data(), 0);
	const bytes empty_img = image_of(none);
	expect({CMP_SAME, 0, true, true, false, 0, 0},
	       compare_place(e, empty_img.data(), empty_img.size()), "empty");
}

// However the bytes of a place are cut into pieces, given once or again,
// the answer is that of the whole.
TEST(CompareSpan, PiecesInOrderGiveTheWhole)
{
	const bytes build = image_of(spl(3000));
	const build_ref b = build_classify(build.data(), build.size());
	for (const auto &c : image_cases(build)) {
		const compare_result whole =
		        compare_place(b, c.place.data(), c.place.size());
		for (const std::size_t piece : {1u, 7u, 512u, 1024u, 4096u}) {
			boot_hdr h{};
			memcpy(&h, c.place.data(),
			       std::min(c.place.size(), BOOT_HDR_SIZE));
			compare_state s{};
			compare_begin(s, b, h);
			for (std::size_t at = 0; at < c.place.size(); at += piece) {
				const std::size_t n = std::min(piece, c.place.size() - at);
				compare_span(s, at, c.place.data() + at, n);
				// The same bytes again, and the start over: skipped.
				compare_span(s, at, c.place.data() + at, n);
				compare_span(s, 0, c.place.data(), at + n);
			}
			const std::string what =
			        std::string(c.what) + ", pieces of " + std::to_string(piece);
			expect(c.want, compare_end(s), what);
			EXPECT_EQ(whole.place_len, compare_end(s).place_len) << what;
		}
	}
}

// Payload bytes alone, and a piece after a gap, which ends the payload.
TEST(CompareSpan, PayloadAloneAndAGap)
{
	const bytes build = image_of(spl(3000));
	const build_ref b = build_classify(build.data(), build.size());
	boot_hdr h{};
	memcpy(&h, build.data(), BOOT_HDR_SIZE);

	compare_state s{};
	compare_begin(s, b, h);
	// The second piece runs 100 bytes past plen, the third lies past it:
	// neither is payload there.
	bytes more(build.begin() + BOOT_HDR_SIZE, build.end());
	more.resize(more.size() + 200, 0x11);
	compare_payload(s, more.data(), 1000);
	compare_payload(s, more.data() + 1000, 2100);
	compare_payload(s, more.data() + 3100, 100);
	expect({CMP_SAME, 0, true, true, false, 0, 0}, compare_end(s), "payload");

	compare_begin(s, b, h);
	compare_span(s, 0, build.data(), 2024);
	compare_span(s, 2025, build.data() + 2025, build.size() - 2025);
	expect({CMP_DIFFERS, 0, true, false, true, 1000, 2000}, compare_end(s),
	       "a gap at payload byte 1000");
	EXPECT_EQ(1000u, compare_end(s).place_len);
}

// Payloads around the runs that are compared at once: a differing byte at
// either end of a run, in any of its bits, and a place one byte longer or
// shorter than the build, each counted exactly.
TEST(ComparePayload, AroundTheRunsComparedAtOnce)
{
	for (const std::size_t len :
	     {63u, 64u, 65u, 200u, 4095u, 4096u, 4097u, 8193u}) {
		const bytes payload = spl(len, len);
		// The byte after the build is the one that a longer place holds
		// there: a comparison that read past the build's end would find
		// them equal.
		bytes build = image_of(payload);
		build.push_back(0x5A);
		const build_ref b = build_classify(build.data(), build.size() - 1);
		for (const std::size_t flip :
		     {0u, 62u, 63u, 64u, 65u, 4094u, 4095u, 4096u, 8192u}) {
			// A byte unlike in its lowest, middle or top bit alone, or in
			// all, and a second three bytes on, in the same word or the
			// next: each word's bytes are counted together.
			for (const auto &[more, mask] :
			     {std::pair{-1, 0x10}, {0, 0x10}, {1, 0x10}, {0, 0x01},
			      {0, 0x80}, {1, 0xFF}}) {
				bytes p = payload;
				p.resize(len + more, 0x5A);
				for (const std::size_t at : {flip, flip + 3})
					if (at < p.size())
						p[at] ^= static_cast<unsigned char>(mask);
				const bytes place = image_of(p);
				const compare_result r =
				        compare_place(b, place.data(), place.size());
				// Byte by byte: past the shorter length, every byte
				// differs.
				std::uint64_t diffs = 0;
				std::uint64_t first = 0;
				for (std::size_t i = std::max(len, p.size()); i-- > 0;)
					if (i >= len || i >= p.size() || p[i] != payload[i]) {
						diffs++;
						first = i;
					}
				const std::string what = std::to_string(len) + " flip " +
				                         std::to_string(flip) + " more " +
				                         std::to_string(more) + " mask " +
				                         std::to_string(mask);
				EXPECT_EQ(diffs, r.diff_bytes) << what;
				EXPECT_EQ(diffs != 0, r.has_first) << what;
				if (diffs != 0) {
					EXPECT_EQ(first, r.first_diff) << what;
				}
			}
		}
	}
}

// Sixteen bytes to a step, and byte counters summed every 255 steps: every
// byte unlike, or one alone, on either side of each of those edges.
TEST(CountUnlike, AcrossStepsAndCounterSums)
{
	constexpr std::size_t edges[] = {15, 16, 17, 4079, 4080, 4081, 8160, 8161};
	for (const std::size_t n : edges) {
		const bytes p = spl(n, n);
		std::vector<std::vector<std::size_t>> patterns = {{}, {n - 1}};
		std::vector<std::size_t> all(n);
		for (std::size_t i = 0; i < n; i++)
			all[i] = i;
		patterns.push_back(all);
		for (const std::size_t at : edges)
			if (at < n)
				patterns.push_back({at - 1, at});
		for (const auto &unlike : patterns) {
			bytes q = p;
			for (const std::size_t i : unlike)
				q[i] ^= 0x80;
			std::size_t first = 0;
			const std::size_t count =
			        count_unlike(p.data(), q.data(), n, first);
			const std::string what = std::to_string(n) + " bytes, " +
			                         std::to_string(unlike.size()) +
			                         " unlike";
			EXPECT_EQ(unlike.size(), count) << what;
			EXPECT_EQ(unlike.empty() ? n : unlike[0], first) << what;
		}
	}
}

TEST(CompareLine, SaysWhereAndHowMuch)
{
	const bytes build = image_of(spl(3000));
	const build_ref b = build_classify(build.data(), build.size());
	bytes flip3 = build;
	for (const std::size_t i : {100u, 2048u, 2999u})
		flip3[BOOT_HDR_SIZE + i] ^= 1;
	bytes flip1 = build;
	flip1[BOOT_HDR_SIZE + 5] ^= 1;
	bytes longer(build.begin() + BOOT_HDR_SIZE, build.end());
	longer.insert(longer.end(), {1, 2});
	bytes vers = emmc_fixed(build, 0x400000);
	put32(vers, 0x284, 7);
	bytes reserved = build;
	reserved[0x10] = 1;
	bytes over = build;
	put32(over, 0x288, 180049);
	const struct {
		bytes place;
		const char *line;
	} cases[] = {
		{build, "compare: same"},
		{emmc_fixed(build, 0x400000), "compare: emmc-patched"},
		{flip3, "compare: differs, first difference at payload byte 100, "
		        "3 bytes differ"},
		{flip1, "compare: differs, first difference at payload byte 5, "
		        "1 byte differs"},
		{image_of(longer), "compare: differs, plen 3002, the build's 3000, "
		                   "first difference at payload byte 3000, 2 bytes "
		                   "differ"},
		{bytes(build.begin(), build.end() - 1000),
		 "compare: differs, payload ends after 2000 of 3000 bytes, first "
		 "difference at payload byte 2000, 1000 bytes differ"},
		{vers, "compare: differs, header differs in bofs, vers, pcrc"},
		{reserved, "compare: differs, header differs in reserved bytes"},
		{over, "compare: differs, payload not read (out of bounds), header "
		       "differs in plen"},
	};
	for (const auto &c : cases) {
		const compare_result r =
		        compare_place(b, c.place.data(), c.place.size());
		char line[200] = {};
		const std::size_t n = compare_line(r, line, sizeof line);
		EXPECT_EQ(c.line, std::string(line)) << c.line;
		EXPECT_EQ(strlen(c.line), n) << c.line;
		// Cut to fit, still ended, and the whole length told.
		char small[12];
		EXPECT_EQ(n, compare_line(r, small, sizeof small)) << c.line;
		EXPECT_EQ(std::string(c.line).substr(0, 11), small) << c.line;
	}
}

} // namespace
