// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Judging a boot header against the file that holds it: where its payload
// lies, whether its checksum is right, and what about it is out of line.
//
// plen and pofs come from the file and may hold any 32-bit value, so they
// are only ever used as offsets, in 64-bit arithmetic, and never as the size
// of anything in memory.
#ifndef QUENMARK_HDR_CHECK_H
#define QUENMARK_HDR_CHECK_H

#include <cstddef>
#include <cstdint>

#include "boot_hdr.h"

// Offset one past the last payload byte: pofs + plen, which does not wrap.
constexpr std::uint64_t payload_end(const boot_hdr &h)
{
	return std::uint64_t{le32_get(h.pofs)} + le32_get(h.plen);
}

// How far a file must be read to judge its header: the whole header and
// the whole payload, wherever the payload lies.
constexpr std::uint64_t check_end(const boot_hdr &h)
{
	const std::uint64_t end = payload_end(h);
	return end > BOOT_HDR_SIZE ? end : BOOT_HDR_SIZE;
}

// Whether the bytes hold no boot header at all: neither fixed field that
// every header carries is there (zeros, 0xFF filler, another kind of file).
constexpr bool hdr_absent(const boot_hdr &h)
{
	return le32_get(h.sofs) != SOFS_VALUE && le32_get(h.pofs) != POFS_VALUE;
}

// Whether the payload lies within the largest image that the creation makes
// and is no longer than the largest SPL; no other payload is read.
constexpr bool payload_in_bounds(const boot_hdr &h)
{
	return le32_get(h.plen) <= SPL_MAX && payload_end(h) <= IMG_MAX;
}

// Whether the payload is read and its checksum run.
constexpr bool payload_wanted(const boot_hdr &h)
{
	return !hdr_absent(h) && payload_in_bounds(h);
}

// The part of the n bytes at file offset at that is payload: returns its
// length and sets skip to where it starts in them (0 when there is none).
constexpr std::size_t payload_slice(const boot_hdr &h, std::uint64_t at,
                                    std::size_t n, std::size_t &skip)
{
	const std::uint64_t lo = le32_get(h.pofs);
	const std::uint64_t hi = payload_end(h);
	const std::uint64_t from = at > lo ? at : lo;
	const std::uint64_t to = at + n < hi ? at + n : hi;
	if (from >= to) {
		skip = 0;
		return 0;
	}
	skip = static_cast<std::size_t>(from - at);
	return static_cast<std::size_t>(to - from);
}

// What the checksum field says about the payload.
enum crc_verdict {
	CRC_OK,            // pcrc is the CRC-32 of the payload
	CRC_EMMC,          // pcrc is the eMMC marker: nothing to check
	CRC_MISMATCH,      // pcrc is neither the CRC-32 nor the marker
	CRC_UNCHECKED,     // the file ends before the header or the payload does
	CRC_OUT_OF_BOUNDS, // the payload is not in bounds, so was not read
	CRC_NO_HEADER,     // the 1024 bytes hold no header, so nothing more
	                   // was read
};

// Things out of line, one bit each, in the order they are reported.
enum hdr_flag : unsigned {
	FLAG_SOFS = 1u << 0,          // sofs is not 0x240
	FLAG_POFS = 1u << 1,          // pofs is not 0x400
	FLAG_PLEN = 1u << 2,          // plen is over SPL_MAX
	FLAG_SHORT_HDR = 1u << 3,     // the file is shorter than the header
	FLAG_SHORT_PAYLOAD = 1u << 4, // the file is shorter than pofs + plen
};

struct hdr_report {
	crc_verdict verdict;
	unsigned flags;     // hdr_flag bits
	bool longer;        // the file goes on after header and payload (no
	                    // fault; never said of bytes that hold no header)
	bool crc_whole;     // the whole payload was read, so the CRC-32
	                    // given is that of the payload
};

// Judges header h against the file that holds it. len is the file's length
// from the header's place when exact, else only the count read; the file
// must have been read to read_end(h) (info_read.h) or to its end. Nothing that len does
// not settle is claimed. Bytes that hold no header get no verdict but "no
// header" (1024 of them) or "too short" (fewer), before any other rule.
constexpr hdr_report hdr_check(const boot_hdr &h, std::uint64_t len,
                               bool exact, std::uint32_t crc)
{
	hdr_report r{CRC_OK, 0, false, false};
	const std::uint32_t pcrc = le32_get(h.pcrc);
	r.crc_whole = payload_wanted(h) && len >= check_end(h);
	if (hdr_absent(h))
		r.verdict = len >= BOOT_HDR_SIZE ? CRC_NO_HEADER : CRC_UNCHECKED;
	else if (pcrc == EMMC_MARKER)
		r.verdict = CRC_EMMC;
	else if (!payload_in_bounds(h))
		r.verdict = CRC_OUT_OF_BOUNDS;
	else if (len < check_end(h))
		r.verdict = CRC_UNCHECKED;
	else if (crc != pcrc)
		r.verdict = CRC_MISMATCH;

	if (le32_get(h.sofs) != SOFS_VALUE)
		r.flags |= FLAG_SOFS;
	if (le32_get(h.pofs) != POFS_VALUE)
		r.flags |= FLAG_POFS;
	if (le32_get(h.plen) > SPL_MAX)
		r.flags |= FLAG_PLEN;
	if (exact && len < BOOT_HDR_SIZE)
		r.flags |= FLAG_SHORT_HDR;
	if (exact && len < payload_end(h))
		r.flags |= FLAG_SHORT_PAYLOAD;
	r.longer = !hdr_absent(h) && len > check_end(h);
	return r;
}

// A header is consistent when its checksum is right or marked for eMMC
// and nothing about it is out of line; a longer file is no fault.
constexpr bool hdr_consistent(const hdr_report &r)
{
	return (r.verdict == CRC_OK || r.verdict == CRC_EMMC) && r.flags == 0;
}

#endif
