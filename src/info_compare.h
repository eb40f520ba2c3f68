// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Comparing what was read at one place of a file with a build: is it the
// build, the build as `quenmark -i` patched it for eMMC boot, or something
// else, and if else, where and how much. Pure: no I/O, no allocation.
//
// A build is the bytes of one file, classified once (build_classify):
//   - an image as `quenmark -c` writes it: a header at 0 with both fixed
//     fields (sofs 0x240, pofs 0x400), followed by its plen payload bytes;
//     bytes after the payload are not part of it, as they are not of a
//     place that goes on;
//   - a bare SPL: any other file of at most SPL_MAX bytes, the payload
//     itself.
// A file with both fixed fields at 0 whose payload is not all there is
// neither (BUILD_CUT), and one over the bounds is too large.
//
// How to use it: classify the build once, then for each place read
//     compare_state s;
//     compare_begin(s, build, hdr);      // the place's 1024 header bytes
//     compare_span(s, at, p, n);         // as often as pieces arrive
//     const compare_result r = compare_end(s);
// where each piece is the n bytes at p that lie at byte at from the
// header's place: compare_span keeps the part of them that is payload (as
// the header's pofs and plen put it), so a reader hands over whatever it
// read, header bytes included. Pieces come in order of place: payload
// bytes given again are skipped, and a piece that starts past the payload
// compared so far is left out, so after a gap the payload counts as ending
// where the gap begins. compare_payload takes
// payload bytes alone, in order from the payload's first. compare_place
// does all of it for a place read in one piece.
//
// The payload is compared only where the header puts it in bounds
// (payload_wanted), the only payload that quenmark-info reads; of any other
// header nothing is said of the payload's bytes.
#ifndef QUENMARK_INFO_COMPARE_H
#define QUENMARK_INFO_COMPARE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "boot_hdr.h"
#include "count_unlike.h"
#include "crc32.h"
#include "hdr_check.h"

// The most bytes of a build that are looked at: the largest image and one
// byte more, to tell whether the file goes on past it.
constexpr std::size_t BUILD_READ_MAX = IMG_MAX + 1;

// What a build's bytes are.
enum build_kind {
	BUILD_IMAGE,     // a header and its payload, as `quenmark -c` writes
	BUILD_BARE,      // a bare SPL, the payload alone
	BUILD_CUT,       // both fixed fields at 0, but the payload is not all
	                 // there (or plen is over SPL_MAX)
	BUILD_TOO_LARGE, // over IMG_MAX bytes, or no image and over SPL_MAX
};

// A classified build. The payload points into the caller's bytes, which
// must stay as they are while the build is used.
struct build_ref {
	build_kind kind;
	boot_hdr hdr;                 // an image's header; zero for a bare SPL
	const unsigned char *payload; // the payload's bytes (image or bare)
	std::size_t plen;             // how many
	std::uint32_t crc;            // a bare SPL's CRC-32, which a place's
	                              // pcrc must hold (0 for an image, whose
	                              // header's fields are compared instead:
	                              // its payload is not run through the CRC)
	std::size_t size;             // bytes given, at most BUILD_READ_MAX
};

// Classifies the n bytes at p, the start of a build file read up to
// BUILD_READ_MAX bytes: n == BUILD_READ_MAX says that the file is larger
// than any build.
inline build_ref build_classify(const unsigned char *p, std::size_t n)
{
	build_ref b{};
	b.size = n;
	if (n > IMG_MAX) {
		b.kind = BUILD_TOO_LARGE;
		return b;
	}
	boot_hdr h{};
	if (n >= BOOT_HDR_SIZE) {
		memcpy(&h, p, BOOT_HDR_SIZE);
		if (le32_get(h.sofs) == SOFS_VALUE && le32_get(h.pofs) == POFS_VALUE) {
			const std::uint32_t plen = le32_get(h.plen);
			if (plen > SPL_MAX || plen > n - BOOT_HDR_SIZE) {
				b.kind = BUILD_CUT;
				b.hdr = h;
				return b;
			}
			b.kind = BUILD_IMAGE;
			b.hdr = h;
			b.payload = p + BOOT_HDR_SIZE;
			b.plen = plen;
			return b;
		}
	}
	if (n > SPL_MAX) {
		b.kind = BUILD_TOO_LARGE;
		return b;
	}
	b.kind = BUILD_BARE;
	b.payload = p;
	b.plen = n;
	b.crc = crc32_final(crc32(CRC32_INIT, CRC32_POLY, p, n));
	return b;
}

// The answers to "is this the build?".
enum compare_answer {
	CMP_SAME,          // header and payload are the build's
	CMP_EMMC_PATCHED,  // the same but for bofs and the eMMC marker in pcrc
	CMP_DIFFERS,       // anything else
};

// Header fields unlike the build's, one bit each, in the order of their
// place in the header. Against a bare SPL only plen and pcrc are asked of
// the header: plen its length, pcrc its CRC-32.
enum cmp_field : unsigned {
	CMP_SOFS = 1u << 0,
	CMP_BOFS = 1u << 1,
	CMP_RESERVED = 1u << 2, // any reserved byte (0x008-0x283, 0x294-0x3FF)
	CMP_VERS = 1u << 3,
	CMP_PLEN = 1u << 4,
	CMP_POFS = 1u << 5,
	CMP_PCRC = 1u << 6,
};
constexpr unsigned CMP_FIELD_COUNT = 7;

// The comparison of one place under way.
struct compare_state {
	const build_ref *build;
	boot_hdr hdr;            // the place's header
	bool wanted;             // its payload lies in bounds, so is compared
	std::uint64_t fed;       // payload bytes compared so far
	std::uint64_t diffs;     // how many of them differ, or lie past the
	                         // build's payload
	bool any;                // one has differed
	std::uint64_t first;     // the first that differed, when any
};

// What a place is, next to the build.
struct compare_result {
	compare_answer answer;
	unsigned fields;          // cmp_field bits: header fields unlike the
	                          // build's
	bool payload_read;        // the place's payload was compared
	bool payload_equal;       // read, as long as the build's and the same
	bool length_differs;      // the place's payload is not as long as the
	                          // build's: by plen, or where the file ends
	std::uint32_t plen;       // the place's plen
	std::uint64_t place_len;  // payload bytes the place held, as compared
	std::size_t build_len;    // the build's payload length
	bool has_first;           // read and not equal: first_diff is set
	std::uint64_t first_diff; // offset of the first payload byte unlike the
	                          // build's, from the payload's start
	std::uint64_t diff_bytes; // payload bytes unlike the build's, those
	                          // that only one of the two holds included
};

inline void compare_begin(compare_state &s, const build_ref &b,
                          const boot_hdr &h)
{
	s = compare_state{};
	s.build = &b;
	s.hdr = h;
	s.wanted = payload_wanted(h);
}

// Counts the bytes of the n at p unlike those at q into s, the first of
// them, at at + its index, kept when it is the first of all.
inline void compare_count(compare_state &s, const unsigned char *p,
                          const unsigned char *q, std::size_t n,
                          std::uint64_t at)
{
	std::size_t first = 0;
	const std::size_t count = count_unlike(p, q, n, first);
	if (count != 0 && !s.any) {
		s.any = true;
		s.first = at + first;
	}
	s.diffs += count;
}

// Compares n payload bytes at p, the next ones after those given so far.
// Bytes past the place's plen are not payload and are left out; those past
// the build's payload all differ.
inline void compare_payload(compare_state &s, const unsigned char *p,
                            std::size_t n)
{
	if (!s.wanted)
		return;
	const std::uint64_t plen = le32_get(s.hdr.plen);
	if (n > plen - s.fed)
		n = static_cast<std::size_t>(plen - s.fed);
	const build_ref &b = *s.build;
	const std::uint64_t left = b.plen > s.fed ? b.plen - s.fed : 0;
	const std::size_t common = n < left ? n : static_cast<std::size_t>(left);
	const unsigned char *q = b.payload + (s.fed < b.plen ? s.fed : b.plen);
	// Runs that are equal are passed over by memcmp; only a run that
	// differs is counted, sixteen bytes at a time.
	constexpr std::size_t RUN = 4096;
	std::size_t i = 0;
	for (; i + RUN <= common; i += RUN)
		if (memcmp(p + i, q + i, RUN) != 0)
			compare_count(s, p + i, q + i, RUN, s.fed + i);
	compare_count(s, p + i, q + i, common - i, s.fed + i);
	if (n > common) {
		if (!s.any) {
			s.any = true;
			s.first = s.fed + common;
		}
		s.diffs += n - common;
	}
	s.fed += n;
}

// Compares the payload among the n bytes at p, which lie at byte at from
// the header's place.
inline void compare_span(compare_state &s, std::uint64_t at,
                         const unsigned char *p, std::size_t n)
{
	std::size_t skip = 0;
	const std::size_t len = payload_slice(s.hdr, at, n, skip);
	if (len == 0)
		return;
	const std::uint64_t from = at + skip - le32_get(s.hdr.pofs);
	if (from > s.fed)
		return;
	const std::uint64_t again = s.fed - from;
	if (again >= len)
		return;
	compare_payload(s, p + skip + again, len - static_cast<std::size_t>(again));
}

// The header fields of h unlike those of build b.
inline unsigned compare_fields(const build_ref &b, const boot_hdr &h)
{
	if (b.kind != BUILD_IMAGE) {
		unsigned f = 0;
		if (le32_get(h.plen) != b.plen)
			f |= CMP_PLEN;
		if (le32_get(h.pcrc) != b.crc)
			f |= CMP_PCRC;
		return f;
	}
	const auto same = [](le32 x, le32 y) { return memcmp(x.b, y.b, 4) == 0; };
	unsigned f = 0;
	if (!same(h.sofs, b.hdr.sofs))
		f |= CMP_SOFS;
	if (!same(h.bofs, b.hdr.bofs))
		f |= CMP_BOFS;
	if (memcmp(h.rsv0, b.hdr.rsv0, sizeof h.rsv0) != 0 ||
	    memcmp(h.rsv1, b.hdr.rsv1, sizeof h.rsv1) != 0)
		f |= CMP_RESERVED;
	if (!same(h.vers, b.hdr.vers))
		f |= CMP_VERS;
	if (!same(h.plen, b.hdr.plen))
		f |= CMP_PLEN;
	if (!same(h.pofs, b.hdr.pofs))
		f |= CMP_POFS;
	if (!same(h.pcrc, b.hdr.pcrc))
		f |= CMP_PCRC;
	return f;
}

// The answer, once every piece has been given.
inline compare_result compare_end(const compare_state &s)
{
	const build_ref &b = *s.build;
	compare_result r{};
	r.fields = compare_fields(b, s.hdr);
	r.plen = le32_get(s.hdr.plen);
	r.build_len = b.plen;
	r.payload_read = s.wanted;
	r.place_len = s.fed;
	r.length_differs = r.plen != b.plen || (s.wanted && s.fed != b.plen);
	if (s.wanted) {
		std::uint64_t diffs = s.diffs;
		bool any = s.any;
		std::uint64_t first = s.first;
		// Past the bytes compared, up to the longer of the two lengths:
		// the build's bytes that the place does not hold, and those that
		// the place's plen claims but its file does not.
		const std::uint64_t longer = r.plen > b.plen ? r.plen : b.plen;
		if (s.fed < longer) {
			diffs += longer - s.fed;
			if (!any)
				first = s.fed;
			any = true;
		}
		r.payload_equal = !any;
		r.has_first = any;
		r.first_diff = any ? first : 0;
		r.diff_bytes = diffs;
	}
	constexpr unsigned EMMC_FIELDS = CMP_BOFS | CMP_PCRC;
	const bool emmc = (r.fields & ~EMMC_FIELDS) == 0 &&
	                  le32_get(s.hdr.pcrc) == EMMC_MARKER;
	r.answer = !r.payload_equal ? CMP_DIFFERS
	           : r.fields == 0  ? CMP_SAME
	           : emmc           ? CMP_EMMC_PATCHED
	                            : CMP_DIFFERS;
	return r;
}

// The comparison of a place read in one piece: the n bytes at p from the
// header's place on (fewer than 1024 where the file is shorter).
inline compare_result compare_place(const build_ref &b, const unsigned char *p,
                                    std::size_t n)
{
	boot_hdr h{};
	if (n != 0)
		memcpy(&h, p, n < BOOT_HDR_SIZE ? n : BOOT_HDR_SIZE);
	compare_state s{};
	compare_begin(s, b, h);
	compare_span(s, 0, p, n);
	return compare_end(s);
}

// The answer's word, as the reports give it.
constexpr const char *compare_word(compare_answer a)
{
	return a == CMP_SAME ? "same"
	       : a == CMP_EMMC_PATCHED ? "emmc-patched"
	                               : "differs";
}

#endif
