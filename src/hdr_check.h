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

// The part of the n bytes at file offset at that belongs to the payload:
// returns its length, and sets skip to where it starts within those bytes
// (0 when the length is 0).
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
	CRC_OK,        // pcrc is the CRC-32 of the payload
	CRC_EMMC,      // pcrc is the eMMC marker: nothing to check
	CRC_MISMATCH,  // pcrc is neither the CRC-32 nor the marker
	CRC_UNCHECKED, // the file ends before the header or the payload does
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
	                    // fault)
};

// Judges header h of a file, given got, the count of the file's bytes that
// were read, and crc, the CRC-32 of the payload bytes among them. The file
// must have been read to its end or to one byte past check_end(h): then got
// tells each length condition as well as the file's full length would.
// The checksum is checked only when the file holds the whole header and
// the whole payload, whatever plen says.
constexpr hdr_report hdr_check(const boot_hdr &h, std::uint64_t got,
                               std::uint32_t crc)
{
	hdr_report r{CRC_OK, 0, false};
	const std::uint32_t pcrc = le32_get(h.pcrc);
	if (pcrc == EMMC_MARKER)
		r.verdict = CRC_EMMC;
	else if (got < check_end(h))
		r.verdict = CRC_UNCHECKED;
	else if (crc != pcrc)
		r.verdict = CRC_MISMATCH;

	if (le32_get(h.sofs) != SOFS_VALUE)
		r.flags |= FLAG_SOFS;
	if (le32_get(h.pofs) != POFS_VALUE)
		r.flags |= FLAG_POFS;
	if (le32_get(h.plen) > SPL_MAX)
		r.flags |= FLAG_PLEN;
	if (got < BOOT_HDR_SIZE)
		r.flags |= FLAG_SHORT_HDR;
	if (got < payload_end(h))
		r.flags |= FLAG_SHORT_PAYLOAD;
	r.longer = got > check_end(h);
	return r;
}

// A header is consistent when its checksum is right or marked for eMMC
// and nothing about it is out of line; a longer file is no fault.
constexpr bool hdr_consistent(const hdr_report &r)
{
	return (r.verdict == CRC_OK || r.verdict == CRC_EMMC) && r.flags == 0;
}

#endif
