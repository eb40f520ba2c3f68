// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The partition tables that quenmark-write reads by hand, bytes in and
// extents out, apart from any I/O so that unit tests and a fuzz target
// reach every branch: an MBR's four entries (a hybrid MBR's too, which
// libblkid does not report beside its GPT), an EBR of the chain of
// logical partitions, a GPT header (trusted only when its CRC holds, at
// sectors of 512 or 4096 bytes whatever the device says) and its array
// of entries. What libblkid reports is added to the same layout.
//
// On-disk fields are little-endian; every place and length is a byte
// count kept within OFFSET_MAX, and a span that reaches past it is cut
// there, since no file has bytes beyond it.
#ifndef QUENMARK_LAYOUT_PARSE_H
#define QUENMARK_LAYOUT_PARSE_H

#include <cstddef>
#include <cstdint>

#include "write_plan.h"

// What of a target is in use: its extents, and the names its messages use.
struct target_layout {
	extent extents[EXTENTS_MAX];
	std::size_t count;  // how many of extents hold one
	std::uint64_t size; // the target's bytes: the span of all of it
	char table[16];     // the table's type ("dos", "gpt", "bsd"), or empty
	char fs[32];        // what libblkid finds on the whole target ("ext4")
	char usage[16];     // and its usage ("filesystem", "other"), or empty
};

// Adds an extent, unless the same one is there already. A layout with
// more than EXTENTS_MAX extents becomes one extent over the whole target
// (EXTENT_CROWDED), so that nothing in use is left out.
void layout_add(target_layout &out, span s, extent_kind kind, int number,
                unsigned flags = 0);

// The bytes of n sectors from sector lba, cut at OFFSET_MAX.
span sectors_span(std::uint64_t lba, std::uint64_t n, unsigned sector);

// An MBR or an EBR: the signature 0x55 0xAA at bytes 510 and 511, and
// four entries of 16 bytes from byte 446.
constexpr std::size_t MBR_SIZE = 512;
constexpr std::size_t MBR_ENTRIES_OFS = 446;
constexpr std::uint8_t MBR_TYPE_GPT = 0xEE; // a protective MBR's entry

struct mbr_entry {
	std::uint8_t type;     // 0: unused
	std::uint32_t start;   // first sector (in an EBR, relative)
	std::uint32_t sectors; // how many
};

constexpr bool mbr_extended(std::uint8_t type)
{
	return type == 0x05 || type == 0x0F || type == 0x85;
}

// Reads the four entries of the MBR_SIZE bytes at s; false without the
// signature.
bool mbr_read(const unsigned char *s, mbr_entry (&out)[4]);

// Whether one of the entries is a GPT's protective entry.
bool mbr_protective(const mbr_entry (&e)[4]);

// Adds the MBR's own entries, in sectors of sector bytes, as partitions
// 1 to 4 (a protective entry and unused ones left out) with flags, and
// its first sector as a table.
void mbr_add(const mbr_entry (&e)[4], unsigned sector, unsigned flags,
             target_layout &out);

// Adds the EBR read from sector ebr_lba, in the extended partition that
// starts at sector ext_lba: its sector as a table, and each entry that
// is neither unused nor extended as a logical partition, numbered from
// number on (number is moved past them). Sets next to the sector of the
// next EBR (its first extended entry's), or 0 at the end of the chain.
// Returns false, adding nothing, without the signature.
bool ebr_add(const unsigned char *s, std::uint64_t ebr_lba,
             std::uint64_t ext_lba, unsigned sector, int &number,
             target_layout &out, std::uint64_t &next);

// A GPT header's fields, at their places in the header.
constexpr std::size_t GPT_HDR_SIZE = 92;
constexpr std::size_t GPT_HDR_SIZE_OFS = 12;
constexpr std::size_t GPT_HDR_CRC_OFS = 16;
constexpr std::size_t GPT_MY_LBA_OFS = 24;
constexpr std::size_t GPT_ALT_LBA_OFS = 32;
constexpr std::size_t GPT_FIRST_USABLE_OFS = 40;
constexpr std::size_t GPT_LAST_USABLE_OFS = 48;
constexpr std::size_t GPT_ENTRIES_LBA_OFS = 72;
constexpr std::size_t GPT_ENTRY_COUNT_OFS = 80;
constexpr std::size_t GPT_ENTRY_SIZE_OFS = 84;
// An entry: its type (all zeros when unused), first and last sector.
constexpr std::size_t GPT_ENTRY_MIN = 128;
constexpr std::size_t GPT_ENTRY_FIRST_OFS = 32;
constexpr std::size_t GPT_ENTRY_LAST_OFS = 40;
// The largest sector a GPT is looked for with.
constexpr unsigned GPT_SECTOR_MAX = 4096;

struct gpt_fields {
	std::uint64_t my_lba;       // the sector of this header, as it says
	std::uint64_t alt_lba;      // the sector of the other header
	std::uint64_t first_usable; // the first sector a partition may use
	std::uint64_t last_usable;  // the last one
	std::uint64_t entries_lba;  // the first sector of its entries
	std::uint32_t count;        // the number of entries
	std::uint32_t entry_size;   // the bytes of each
};

constexpr std::uint64_t le64_at(const unsigned char *p)
{
	std::uint64_t v = 0;
	for (int k = 7; k >= 0; k--)
		v = v << 8 | p[k];
	return v;
}

constexpr std::uint32_t le32_at(const unsigned char *p)
{
	return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
	       std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads the GPT header in the len bytes at h (a sector). Returns false
// unless it is one to trust: the signature "EFI PART", a header size
// from GPT_HDR_SIZE to len, the CRC of that many bytes (its own field
// taken as zeros) as the header says, and entries of at least
// GPT_ENTRY_MIN bytes, a multiple of 8.
bool gpt_read(const unsigned char *h, std::size_t len, gpt_fields &out);

// The bytes of a header's array of entries: count times entry_size.
constexpr std::uint64_t gpt_entries_bytes(const gpt_fields &g)
{
	return std::uint64_t{g.count} * std::uint64_t{g.entry_size};
}

// What was found of a GPT at sectors of sector bytes: the primary header
// read at sector 1, the backup read at byte backup_at (where the
// primary's alt_lba says, else the last sector).
struct gpt_found {
	unsigned sector;
	bool primary;
	gpt_fields pri;
	bool backup;
	gpt_fields bak;
	std::uint64_t backup_at;
};

// Adds what a GPT of which one header at least is trusted takes: the
// protective MBR's sector, both headers' sectors and both arrays of
// entries. A header that cannot be trusted is guarded where the other
// one and the rules place it: the primary at sector 1 and (where the
// backup's alt_lba says), with as many bytes of entries as the backup's
// from sector 2; the backup at the primary's alt_lba (and at the sector
// where it was looked for), its entries just before it and from the
// sector after the primary's last usable one. A header is guarded where it was read, whatever its
// my_lba says.
void gpt_add_tables(const gpt_found &g, target_layout &out);

// Adds each partition of the array of entries of the header g whose
// first len bytes are at arr: an entry whose type is not all zeros and
// whose last sector is not before its first, as partition k + 1. The
// array's CRC is not asked: an array that fails it still says where
// partitions were, and keeping them is the safe side.
void gpt_add_entries(const unsigned char *arr, std::size_t len,
                     const gpt_fields &g, unsigned sector,
                     target_layout &out);

#endif
