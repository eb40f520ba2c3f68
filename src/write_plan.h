// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's checks and order of work, before and apart from any
// I/O: where the copies go, whether they overlap one another, a sector
// boundary, the end of a device or what the target's partition table says
// is in use; and the steps that write one copy so that a run cut short
// never leaves a header over a payload that it does not describe.
//
// Every place and length is a byte count in 64-bit arithmetic; a place
// comes from the command line or from a header's bofs, so any sum is
// checked against the largest offset a file can have before it is used.
#ifndef QUENMARK_WRITE_PLAN_H
#define QUENMARK_WRITE_PLAN_H

#include <cstddef>
#include <cstdint>

#include "boot_hdr.h"
#include "offset_arg.h"

// The most copies one run writes: -o as often as this, -b included.
constexpr std::size_t PLACES_MAX = 16;

// The bytes [start, end) of the target.
struct span {
	std::uint64_t start;
	std::uint64_t end;
};

constexpr bool spans_overlap(span a, span b)
{
	return a.start < b.end && b.start < a.end;
}

// Whether a copy of len bytes at place at ends where a file can reach:
// no byte past the largest offset (OFFSET_MAX).
constexpr bool copy_fits(std::uint64_t at, std::uint64_t len)
{
	return at <= OFFSET_MAX && len <= OFFSET_MAX - at;
}

// The bytes a copy of len bytes at place at covers; copy_fits must hold.
constexpr span copy_span(std::uint64_t at, std::uint64_t len)
{
	return span{at, at + len};
}

// Finds the first two copies of len bytes, at places at[0..n), that
// share a byte: sets i < j to them and returns true, or returns false
// when no two do. A place given twice overlaps itself.
constexpr bool find_overlap(const std::uint64_t *at, std::size_t n,
                            std::uint64_t len, std::size_t &i, std::size_t &j)
{
	for (std::size_t a = 0; a < n; a++)
		for (std::size_t b = a + 1; b < n; b++)
			if (spans_overlap(copy_span(at[a], len), copy_span(at[b], len))) {
				i = a;
				j = b;
				return true;
			}
	return false;
}

// Whether a copy of len bytes at at ends past a device of size bytes.
constexpr bool past_end(std::uint64_t at, std::uint64_t len,
                        std::uint64_t size)
{
	return at > size || len > size - at;
}

// Whether at lies on a boundary of the device's logical sectors.
constexpr bool sector_aligned(std::uint64_t at, unsigned sector)
{
	return sector == 0 || at % sector == 0;
}

// What of the target is in use, as its partition tables and libblkid say.
enum extent_kind {
	EXTENT_TABLE,       // a partition table: an MBR or EBR sector, a GPT
	                    // header, a BSD label, an Apple map
	EXTENT_GPT_ENTRIES, // a GPT's array of partition entries
	EXTENT_PARTITION,   // a partition
	EXTENT_FILESYSTEM,  // what libblkid finds on a target without
	                    // partitions: a file system, swap, a RAID member
	EXTENT_UNREADABLE,  // all of a target whose protective MBR has no
	                    // GPT behind it that can be read
	EXTENT_AMBIVALENT,  // all of a target that more than one table or
	                    // file system claims
	EXTENT_CROWDED,     // all of a target with more extents than are kept
};

// An extent_kind's flags.
constexpr unsigned EXTENT_LOGICAL = 1; // a logical partition, in an EBR
constexpr unsigned EXTENT_HYBRID = 2;  // an entry of a hybrid MBR
constexpr unsigned EXTENT_BACKUP = 4;  // the GPT's backup array of entries

struct extent {
	span s;
	extent_kind kind;
	int number; // a partition's number, else 0
	unsigned flags;
};

// The most extents that the target's reading keeps: the tables, and
// every partition of a full GPT.
constexpr std::size_t EXTENTS_MAX = 160;

// How an extent ranks as the one to name when a copy overwrites more
// than one: a table first (an EBR before the extended partition that
// holds it), then a partition, then what libblkid finds on the whole
// target, and last what takes all of it for want of a reading.
constexpr int clash_rank(extent_kind k)
{
	return k == EXTENT_TABLE || k == EXTENT_GPT_ENTRIES ? 0
	       : k == EXTENT_PARTITION                      ? 1
	       : k == EXTENT_FILESYSTEM                     ? 2
	                                                    : 3;
}

// Whether extent a is to be named before b: the lower clash_rank, then
// of partitions the smaller, then the one that starts first.
constexpr bool names_before(const extent &a, const extent &b)
{
	const int ra = clash_rank(a.kind);
	const int rb = clash_rank(b.kind);
	if (ra != rb)
		return ra < rb;
	if (a.kind == EXTENT_PARTITION && b.kind == EXTENT_PARTITION &&
	    a.s.end - a.s.start != b.s.end - b.s.start)
		return a.s.end - a.s.start < b.s.end - b.s.start;
	return a.s.start < b.s.start;
}

// The extent among the n at e that the copy c would overwrite and that
// its refusal names (the first by names_before; of equals, the first
// listed), or n when it overwrites none.
constexpr std::size_t clash_of(span c, const extent *e, std::size_t n)
{
	std::size_t best = n;
	for (std::size_t k = 0; k < n; k++)
		if (spans_overlap(c, e[k].s) &&
		    (best == n || names_before(e[k], e[best])))
			best = k;
	return best;
}

// One step of writing a copy: bytes [from, from + len) of the image,
// or len zeros, at byte at of the target; each is followed by a sync.
enum step_kind {
	STEP_CLEAR_HEADER, // zeros over the header's 1024 bytes
	STEP_PAYLOAD,      // the image after its header
	STEP_HEADER,       // the image's header
};

struct write_step {
	step_kind kind;
	std::uint64_t at;
	std::size_t from;
	std::size_t len;
};

// The steps that write a copy of the len bytes of an image at place at,
// in order: the old header goes first, so that what follows is never
// taken for what an old header describes; the header comes last, so that
// a payload written only in part is never described. Where the place
// holds no header (old_header is false: neither fixed field is there),
// there is nothing to clear, and that step and its sync are left out. A
// copy no longer than a header needs no payload step. Returns the number
// of steps.
constexpr std::size_t plan_copy(std::uint64_t at, std::size_t len,
                                bool old_header, write_step (&out)[3])
{
	std::size_t n = 0;
	if (old_header)
		out[n++] = write_step{STEP_CLEAR_HEADER, at, 0, BOOT_HDR_SIZE};
	if (len > BOOT_HDR_SIZE)
		out[n++] = write_step{STEP_PAYLOAD, at + BOOT_HDR_SIZE,
		                      BOOT_HDR_SIZE, len - BOOT_HDR_SIZE};
	out[n++] = write_step{STEP_HEADER, at, 0, BOOT_HDR_SIZE};
	return n;
}

#endif
