// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "layout_parse.h"

#include <algorithm>
#include <iterator>

#include "crc32.h"

namespace {

// Turns partition-table sectors already in memory into byte extents gathered in a target_layout.
// mbr_read and gpt_read check a sector and decode it into plain structs; the add functions convert
// sector numbers to bytes through sectors_span and bytes_span and hand each result to layout_add,
// which alone writes the extents. No state is kept here, so the caller carries the layout from
// call to call, with its size set beforehand, and follows an EBR chain by calling ebr_add again
// with next.
constexpr std::size_t MBR_ENTRY_SIZE = 16;

bool same_extent(const extent &a, const extent &b)
{
	return a.s.start == b.s.start && a.s.end == b.s.end &&
	       a.kind == b.kind && a.number == b.number && a.flags == b.flags;
}

// The bytes from byte from, len of them, cut at OFFSET_MAX.
span bytes_span(std::uint64_t from, std::uint64_t len)
{
	// Past this test OFFSET_MAX - from cannot wrap, and comparing len with it avoids computing a
	// sum that could.
	if (from > OFFSET_MAX)
		return span{OFFSET_MAX, OFFSET_MAX};
	return span{from, len > OFFSET_MAX - from ? OFFSET_MAX : from + len};
}

mbr_entry entry_at(const unsigned char *s, std::size_t k)
{
	// The last entry, k = 3, starts at 446 + 48 = 494 and ends at 510, where the signature begins.
	const unsigned char *p = s + MBR_ENTRIES_OFS + k * MBR_ENTRY_SIZE;
	return mbr_entry{p[4], le32_at(p + 8), le32_at(p + 12)};
}

std::uint32_t gpt_header_crc(const unsigned char *h, std::size_t size)
{
	constexpr unsigned char ZERO[4] = {};
	// Three runs chained through r stand for one pass over the header: for a size of 92, bytes 0
	// to 15, four zeros, then 72 bytes from 20. A size under 20 would wrap the last length;
	// gpt_read rules that out first.
	std::uint32_t r = crc32(CRC32_INIT, CRC32_POLY, h, GPT_HDR_CRC_OFS);
	r = crc32(r, CRC32_POLY, ZERO, sizeof ZERO);
	r = crc32(r, CRC32_POLY, h + GPT_HDR_CRC_OFS + 4,
	          size - GPT_HDR_CRC_OFS - 4);
	return crc32_final(r);
}

} // namespace

void layout_add(target_layout &out, span s, extent_kind kind, int number,
                unsigned flags)
{
	// Callers rely on this to drop entries of no sectors and places cut away at OFFSET_MAX.
	if (s.end <= s.start)
		return;
	// Once crowded, a layout stays so; otherwise later extents would be listed again beside the
	// one that covers them.
	if (out.count == 1 && out.extents[0].kind == EXTENT_CROWDED)
		return;
	const extent e{s, kind, number, flags};
	for (std::size_t k = 0; k < out.count; k++)
		if (same_extent(out.extents[k], e))
			return;
	if (out.count < EXTENTS_MAX) {
		out.extents[out.count++] = e;
		return;
	}
	out.extents[0] = extent{span{0, out.size}, EXTENT_CROWDED, 0, 0};
	out.count = 1;
}

span sectors_span(std::uint64_t lba, std::uint64_t n, unsigned sector)
{
	// With 512-byte sectors this is 2^54 - 1, the last lba whose product stays within OFFSET_MAX.
	// The sector size must not be 0.
	const std::uint64_t most = OFFSET_MAX / sector;
	if (lba > most)
		return span{OFFSET_MAX, OFFSET_MAX};
	// An n of 0 gives an empty span whose start is still the sector's byte, which the GPT
	// functions use to place a sector.
	return bytes_span(lba * sector, n > most ? OFFSET_MAX : n * sector);
}

bool mbr_read(const unsigned char *s, mbr_entry (&out)[4])
{
	if (s[510] != 0x55 || s[511] != 0xAA)
		return false;
	for (std::size_t k = 0; k < 4; k++)
		out[k] = entry_at(s, k);
	return true;
}

bool mbr_protective(const mbr_entry (&e)[4])
{
	return std::any_of(std::begin(e), std::end(e), [](const mbr_entry &x) {
		return x.type == MBR_TYPE_GPT;
	});
}

void mbr_add(const mbr_entry (&e)[4], unsigned sector, unsigned flags,
             target_layout &out)
{
	layout_add(out, sectors_span(0, 1, sector), EXTENT_TABLE, 0);
	// Numbers follow the slot, so with the second slot unused the third is still partition 3. An
	// extended entry is added whole, like the others.
	for (std::size_t k = 0; k < 4; k++)
		if (e[k].type != 0 && e[k].type != MBR_TYPE_GPT)
			layout_add(out, sectors_span(e[k].start, e[k].sectors, sector),
			           EXTENT_PARTITION, static_cast<int>(k) + 1, flags);
}

bool ebr_add(const unsigned char *s, std::uint64_t ebr_lba,
             std::uint64_t ext_lba, unsigned sector, int &number,
             target_layout &out, std::uint64_t &next)
{
	// Set before the signature is checked, so that a failed read also ends the chain.
	next = 0;
	mbr_entry e[4];
	if (!mbr_read(s, e))
		return false;
	layout_add(out, sectors_span(ebr_lba, 1, sector), EXTENT_TABLE, 0);
	for (const mbr_entry &x : e) {
		if (mbr_extended(x.type)) {
			// The link counts from the extended partition's start, while a logical partition
			// counts from its own EBR: with ext_lba 2048 and ebr_lba 10240, a start of 20480 leads
			// to sector 22528, and a logical start of 63 means sector 10303.
			if (next == 0 && x.start != 0)
				next = ext_lba + x.start;
		} else if (x.type != 0 && x.sectors != 0) {
			layout_add(out, sectors_span(ebr_lba + x.start, x.sectors, sector),
			           EXTENT_PARTITION, number++, EXTENT_LOGICAL);
		}
	}
	return true;
}

bool gpt_read(const unsigned char *h, std::size_t len, gpt_fields &out)
{
	constexpr char SIG[] = "EFI PART";
	if (len < GPT_HDR_SIZE)
		return false;
	for (std::size_t k = 0; k < 8; k++)
		if (h[k] != static_cast<unsigned char>(SIG[k]))
			return false;
	const std::uint32_t size = le32_at(h + GPT_HDR_SIZE_OFS);
	// The size is bounded by len before the CRC runs over that many bytes.
	if (size < GPT_HDR_SIZE || size > len ||
	    gpt_header_crc(h, size) != le32_at(h + GPT_HDR_CRC_OFS))
		return false;
	gpt_fields g{};
	g.my_lba = le64_at(h + GPT_MY_LBA_OFS);
	g.alt_lba = le64_at(h + GPT_ALT_LBA_OFS);
	g.first_usable = le64_at(h + GPT_FIRST_USABLE_OFS);
	g.last_usable = le64_at(h + GPT_LAST_USABLE_OFS);
	g.entries_lba = le64_at(h + GPT_ENTRIES_LBA_OFS);
	g.count = le32_at(h + GPT_ENTRY_COUNT_OFS);
	g.entry_size = le32_at(h + GPT_ENTRY_SIZE_OFS);
	// The minimum also keeps the division in gpt_add_entries from being by zero and its reads of
	// both sectors inside the entry.
	if (g.entry_size < GPT_ENTRY_MIN || g.entry_size % 8 != 0)
		return false;
	out = g;
	return true;
}

void gpt_add_tables(const gpt_found &g, target_layout &out)
{
	const unsigned sec = g.sector;
	layout_add(out, sectors_span(0, 1, sec), EXTENT_TABLE, 0);
	layout_add(out, sectors_span(1, 1, sec), EXTENT_TABLE, 0);
	if (g.primary) {
		// Only the start is wanted: the array's length is in bytes and need not fill whole
		// sectors.
		const span a = sectors_span(g.pri.entries_lba, 0, sec);
		layout_add(out, bytes_span(a.start, gpt_entries_bytes(g.pri)),
		           EXTENT_GPT_ENTRIES, 0);
	} else if (g.backup) {
		// The primary's entries by the rules: from sector 2, as many as
		// the backup's.
		const span two = sectors_span(2, 0, sec);
		layout_add(out, bytes_span(two.start, gpt_entries_bytes(g.bak)),
		           EXTENT_GPT_ENTRIES, 0);
		layout_add(out, sectors_span(g.bak.alt_lba, 1, sec), EXTENT_TABLE, 0);
	}
	if (g.backup) {
		layout_add(out, bytes_span(g.backup_at, sec), EXTENT_TABLE, 0);
		const span a = sectors_span(g.bak.entries_lba, 0, sec);
		layout_add(out, bytes_span(a.start, gpt_entries_bytes(g.bak)),
		           EXTENT_GPT_ENTRIES, 0, EXTENT_BACKUP);
	} else if (g.primary) {
		// The backup's entries by the rules: just before its header,
		// from the sector after the last that partitions may use.
		const span alt = sectors_span(g.pri.alt_lba, 1, sec);
		const std::uint64_t bytes = gpt_entries_bytes(g.pri);
		std::uint64_t from = bytes < alt.start ? alt.start - bytes : 0;
		const span past = sectors_span(g.pri.last_usable, 1, sec);
		// The lower of the two starts wins, to cover both. With 512-byte sectors, alt_lba 1000 and
		// 16384 bytes of entries, from is 495616; a last_usable of 900 moves it down to 461312.
		if (past.end < from)
			from = past.end;
		layout_add(out, alt, EXTENT_TABLE, 0);
		layout_add(out, span{from, alt.start}, EXTENT_GPT_ENTRIES, 0,
		           EXTENT_BACKUP);
		// When backup_at is the sector alt_lba names, this equals the extent added above and
		// layout_add drops it.
		layout_add(out, bytes_span(g.backup_at, sec), EXTENT_TABLE, 0);
	}
}

void gpt_add_entries(const unsigned char *arr, std::size_t len,
                     const gpt_fields &g, unsigned sector,
                     target_layout &out)
{
	const std::size_t size = g.entry_size;
	// Whole entries only: 1000 bytes of 128-byte entries give 7, or fewer if the header counts
	// fewer.
	const std::size_t n = len / size < g.count ? len / size : g.count;
	for (std::size_t k = 0; k < n; k++) {
		const unsigned char *entry = &arr[k * size];
		bool used = false;
		for (std::size_t b = 0; b < 16; b++)
			used = used || entry[b] != 0;
		const std::uint64_t first = le64_at(entry + GPT_ENTRY_FIRST_OFS);
		const std::uint64_t last = le64_at(entry + GPT_ENTRY_LAST_OFS);
		if (!used || last < first)
			continue;
		// From its first sector to the end of its last.
		const span s{sectors_span(first, 0, sector).start,
		             sectors_span(last, 1, sector).end};
		layout_add(out, s, EXTENT_PARTITION, static_cast<int>(k) + 1);
	}
}
