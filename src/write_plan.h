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

// What of the target is in use, as its partition table says.
enum extent_kind {
	EXTENT_TABLE,      // a partition table: an MBR or EBR sector, a GPT
	                   // header or its array of entries
	EXTENT_PARTITION,  // a partition
	EXTENT_FILESYSTEM, // a file system on a target without partitions
};

struct extent {
	span s;
	extent_kind kind;
	int number; // a partition's number, else 0
};

// The most extents that the target's reading keeps: the tables, and
// every partition of a full GPT.
constexpr std::size_t EXTENTS_MAX = 160;

// The first of the n extents that the copy c would overwrite, or n.
constexpr std::size_t first_clash(span c, const extent *e, std::size_t n)
{
	for (std::size_t k = 0; k < n; k++)
		if (spans_overlap(c, e[k].s))
			return k;
	return n;
}

// The fields of a GPT header that place its array of entries, at their
// places in the header; all little-endian.
constexpr std::size_t GPT_HDR_SIZE = 92;
constexpr std::size_t GPT_MY_LBA_OFS = 24;
constexpr std::size_t GPT_ALT_LBA_OFS = 32;
constexpr std::size_t GPT_ENTRIES_LBA_OFS = 72;
constexpr std::size_t GPT_ENTRY_COUNT_OFS = 80;
constexpr std::size_t GPT_ENTRY_SIZE_OFS = 84;

constexpr std::uint64_t le64_at(const unsigned char *p)
{
	std::uint64_t v = 0;
	for (int k = 7; k >= 0; k--)
		v = v << 8 | p[k];
	return v;
}

constexpr std::uint32_t le32_at(const unsigned char *p)
{
	return le32_get(le32{{p[0], p[1], p[2], p[3]}});
}

struct gpt_fields {
	std::uint64_t my_lba;      // the sector of this header
	std::uint64_t alt_lba;     // the sector of the other header
	std::uint64_t entries_lba; // the first sector of its entries
	std::uint32_t count;       // the number of entries
	std::uint32_t entry_size;  // the bytes of each
};

// Reads the fields of the GPT header in the GPT_HDR_SIZE bytes at h.
// Returns false unless they begin with the signature "EFI PART".
constexpr bool gpt_read(const unsigned char *h, gpt_fields &out)
{
	constexpr char SIG[] = "EFI PART";
	for (std::size_t k = 0; k < 8; k++)
		if (h[k] != static_cast<unsigned char>(SIG[k]))
			return false;
	out.my_lba = le64_at(h + GPT_MY_LBA_OFS);
	out.alt_lba = le64_at(h + GPT_ALT_LBA_OFS);
	out.entries_lba = le64_at(h + GPT_ENTRIES_LBA_OFS);
	out.count = le32_at(h + GPT_ENTRY_COUNT_OFS);
	out.entry_size = le32_at(h + GPT_ENTRY_SIZE_OFS);
	return true;
}

// The bytes a GPT header and its entries take with sectors of sector
// bytes: the header's sector and the entries' sectors, as two spans.
// Returns false when they lie past any file's reach.
constexpr bool gpt_spans(const gpt_fields &g, unsigned sector, span &hdr,
                         span &entries)
{
	const std::uint64_t bytes =
	        std::uint64_t{g.count} * std::uint64_t{g.entry_size};
	const std::uint64_t most = OFFSET_MAX / sector;
	if (g.my_lba >= most || g.entries_lba >= most)
		return false;
	hdr = span{g.my_lba * sector, (g.my_lba + 1) * sector};
	const std::uint64_t from = g.entries_lba * sector;
	if (bytes > OFFSET_MAX - from)
		return false;
	entries = span{from, from + bytes};
	return true;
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
