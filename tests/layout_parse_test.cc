// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The partition tables read by hand: MBR and EBR entries, GPT headers
// trusted by their CRC, the places of both headers and both arrays when
// one header is lost, and the partitions of an array of entries.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "crc32_reference.h"
#include "layout_parse.h"

namespace {

constexpr std::uint64_t S4 = 4096; // a sector of 4096 bytes

using bytes = std::vector<unsigned char>;

void put(bytes &b, std::size_t off, std::uint64_t v, int n)
{
	for (int k = 0; k < n; k++)
		b[off + k] = static_cast<unsigned char>(v >> (8 * k));
}

// The IEEE CRC-32 by the plainest register, to seal the headers made
// here without the code under test.
std::uint32_t ieee_crc(const unsigned char *p, std::size_t n)
{
	const std::uint32_t reg = ~reference_crc32(0xFFFFFFFF, 0x04C11DB7, p, n);
	std::uint32_t out = 0;
	for (int k = 0; k < 32; k++)
		if (reg & (1u << k))
			out |= 0x80000000u >> k;
	return out;
}

// A GPT header in a sector of len bytes, its CRC sealed over hdr_size.
struct gpt_hdr {
	std::uint64_t my = 1, alt = 16383, first_usable = 34, last_usable = 16350;
	std::uint64_t entries = 2;
	std::uint32_t count = 128, size = 128, hdr_size = 92;

	bytes make(std::size_t len = 512) const
	{
		bytes h(len, 0);
		memcpy(h.data(), "EFI PART", 8);
		put(h, 8, 0x00010000, 4);
		put(h, GPT_HDR_SIZE_OFS, hdr_size, 4);
		put(h, GPT_MY_LBA_OFS, my, 8);
		put(h, GPT_ALT_LBA_OFS, alt, 8);
		put(h, GPT_FIRST_USABLE_OFS, first_usable, 8);
		put(h, GPT_LAST_USABLE_OFS, last_usable, 8);
		put(h, GPT_ENTRIES_LBA_OFS, entries, 8);
		put(h, GPT_ENTRY_COUNT_OFS, count, 4);
		put(h, GPT_ENTRY_SIZE_OFS, size, 4);
		put(h, GPT_HDR_CRC_OFS, ieee_crc(h.data(), hdr_size < len ? hdr_size : len), 4);
		return h;
	}
};

target_layout empty_layout(std::uint64_t size = 8 << 20)
{
	target_layout t{};
	t.size = size;
	return t;
}

// The extents of a layout as {start, end, kind, number, flags}, in order.
struct ext {
	std::uint64_t start, end;
	extent_kind kind;
	int number;
	unsigned flags;
	bool operator==(const ext &o) const
	{
		return start == o.start && end == o.end && kind == o.kind &&
		       number == o.number && flags == o.flags;
	}
};

std::ostream &operator<<(std::ostream &o, const ext &e)
{
	return o << "{" << e.start << ", " << e.end << ", kind " << e.kind
	         << ", " << e.number << ", flags " << e.flags << "}";
}

std::vector<ext> extents_of(const target_layout &t)
{
	std::vector<ext> v;
	for (std::size_t k = 0; k < t.count; k++) {
		const extent &e = t.extents[k];
		v.push_back({e.s.start, e.s.end, e.kind, e.number, e.flags});
	}
	return v;
}

bytes mbr(std::initializer_list<mbr_entry> entries)
{
	bytes s(512, 0);
	std::size_t k = 0;
	for (const mbr_entry &e : entries) {
		const std::size_t at = MBR_ENTRIES_OFS + 16 * k++;
		s[at + 4] = e.type;
		put(s, at + 8, e.start, 4);
		put(s, at + 12, e.sectors, 4);
	}
	s[510] = 0x55;
	s[511] = 0xAA;
	return s;
}

TEST(Mbr, EntriesSignatureAndProtectiveEntry)
{
	bytes s = mbr({{0x83, 2048, 8192}, {0, 0, 0}, {0x0C, 64, 1984}});
	mbr_entry e[4];
	ASSERT_TRUE(mbr_read(s.data(), e));
	EXPECT_EQ(0x83, e[0].type);
	EXPECT_EQ(2048u, e[0].start);
	EXPECT_EQ(8192u, e[0].sectors);
	EXPECT_EQ(0x0C, e[2].type);
	EXPECT_FALSE(mbr_protective(e));
	for (const std::size_t k : {510, 511}) {
		bytes bad = s;
		bad[k] ^= 1;
		EXPECT_FALSE(mbr_read(bad.data(), e)) << k;
	}

	// A hybrid MBR: the protective entry is not a partition, the others
	// are, in sectors of the GPT's size.
	s = mbr({{0xEE, 1, 63}, {0x0C, 64, 1984}});
	ASSERT_TRUE(mbr_read(s.data(), e));
	EXPECT_TRUE(mbr_protective(e));
	target_layout t = empty_layout();
	mbr_add(e, 4096, EXTENT_HYBRID, t);
	EXPECT_EQ((std::vector<ext>{{0, 4096, EXTENT_TABLE, 0, 0},
	                            {64 * S4, 2048 * S4, EXTENT_PARTITION, 2,
	                             EXTENT_HYBRID}}),
	          extents_of(t));
}

TEST(Mbr, ChainOfEbrs)
{
	// The extended partition at sector 2048; its first EBR holds logical
	// 5 at 2048 sectors past it and the next EBR at 8192 past the
	// extended's start, which holds logical 6 (two entries of data in one
	// EBR are each taken, numbered in turn).
	const bytes first = mbr({{0x83, 2048, 4096}, {0x05, 8192, 6144}});
	const bytes second = mbr({{0x83, 2048, 2048}, {0x07, 4096, 10}});
	target_layout t = empty_layout();
	int number = 5;
	std::uint64_t next = 1;
	ASSERT_TRUE(ebr_add(first.data(), 2048, 2048, 512, number, t, next));
	EXPECT_EQ(10240u, next);
	ASSERT_TRUE(ebr_add(second.data(), next, 2048, 512, number, t, next));
	EXPECT_EQ(0u, next);
	EXPECT_EQ(8, number);
	const std::uint64_t S = 512;
	EXPECT_EQ((std::vector<ext>{
	                  {2048 * S, 2049 * S, EXTENT_TABLE, 0, 0},
	                  {4096 * S, 8192 * S, EXTENT_PARTITION, 5, EXTENT_LOGICAL},
	                  {10240 * S, 10241 * S, EXTENT_TABLE, 0, 0},
	                  {12288 * S, 14336 * S, EXTENT_PARTITION, 6, EXTENT_LOGICAL},
	                  {14336 * S, 14346 * S, EXTENT_PARTITION, 7, EXTENT_LOGICAL},
	          }),
	          extents_of(t));
	bytes bad = first;
	bad[511] = 0;
	EXPECT_FALSE(ebr_add(bad.data(), 2048, 2048, 512, number, t, next));
	EXPECT_EQ(0u, next);
	EXPECT_EQ(5u, t.count);
}

TEST(Gpt, AHeaderIsTrustedOnlyWhenItsCrcHolds)
{
	gpt_hdr g;
	g.count = 256; // unlike the entry size, so that one is not the other
	gpt_fields f{};
	bytes h = g.make();
	ASSERT_TRUE(gpt_read(h.data(), h.size(), f));
	EXPECT_EQ(1u, f.my_lba);
	EXPECT_EQ(16383u, f.alt_lba);
	EXPECT_EQ(34u, f.first_usable);
	EXPECT_EQ(16350u, f.last_usable);
	EXPECT_EQ(2u, f.entries_lba);
	EXPECT_EQ(256u, f.count);
	EXPECT_EQ(128u, f.entry_size);
	EXPECT_EQ(256u * 128, gpt_entries_bytes(f));

	// Any byte of the header changed, the CRC's own included: not trusted.
	// Bytes past the header's size are not part of it.
	for (std::size_t k = 0; k < 92; k++) {
		bytes bad = h;
		bad[k] ^= 0x01;
		EXPECT_FALSE(gpt_read(bad.data(), bad.size(), f)) << k;
	}
	bytes tail = h;
	tail[92] = 0xFF;
	EXPECT_TRUE(gpt_read(tail.data(), tail.size(), f));

	// The header's size: from 92 to the sector, its CRC over that much.
	struct Case {
		std::uint32_t hdr_size, size;
		std::size_t len;
		bool ok;
	} const cases[] = {
		{92, 128, 512, true},    {91, 128, 512, false},
		{512, 128, 512, true},   {513, 128, 512, false},
		{4096, 128, 4096, true}, {92, 120, 512, false},
		{92, 256, 512, true},    {92, 132, 512, false},
		{92, 0, 512, false},
	};
	for (const auto &c : cases) {
		g.hdr_size = c.hdr_size;
		g.size = c.size;
		h = g.make(c.len);
		EXPECT_EQ(c.ok, gpt_read(h.data(), c.len, f))
		        << c.hdr_size << " " << c.size;
	}
	g = gpt_hdr{};
	h = g.make();
	EXPECT_FALSE(gpt_read(h.data(), 91, f));
}

// The places of a GPT on a disk of 16384 sectors of 512 bytes with the
// usual layout, and the 4096-byte one, when one header or the other is
// lost; each header guarded where it was read.
TEST(Gpt, BothHeadersAndArraysWhateverIsLost)
{
	gpt_fields pri{1, 16383, 34, 16350, 2, 128, 128};
	gpt_fields bak{16383, 1, 34, 16350, 16351, 128, 128};
	const std::uint64_t S = 512;
	struct Case {
		const char *what;
		gpt_found g;
		std::vector<ext> want;
	} const cases[] = {
		{"both",
		 {512, true, pri, true, bak, 16383 * S},
		 {{0, S, EXTENT_TABLE, 0, 0},
		  {S, 2 * S, EXTENT_TABLE, 0, 0},
		  {2 * S, 34 * S, EXTENT_GPT_ENTRIES, 0, 0},
		  {16383 * S, 16384 * S, EXTENT_TABLE, 0, 0},
		  {16351 * S, 16383 * S, EXTENT_GPT_ENTRIES, 0, EXTENT_BACKUP}}},
		// The backup alone: the primary's array from sector 2, as long as
		// the backup's, wherever the backup's own lies and whatever its
		// first usable sector.
		{"backup alone",
		 {512, false, pri, true, gpt_fields{16383, 1, 2048, 16350, 16351, 256, 128},
		  16383 * S},
		 {{0, S, EXTENT_TABLE, 0, 0},
		  {S, 2 * S, EXTENT_TABLE, 0, 0},
		  {2 * S, 66 * S, EXTENT_GPT_ENTRIES, 0, 0},
		  {16383 * S, 16384 * S, EXTENT_TABLE, 0, 0},
		  {16351 * S, 16415 * S, EXTENT_GPT_ENTRIES, 0, EXTENT_BACKUP}}},
		// A backup whose my_lba lies: guarded where it was read.
		{"backup read elsewhere than its my_lba",
		 {512, false, pri, true, gpt_fields{99, 1, 34, 16350, 16351, 128, 128},
		  16383 * S},
		 {{0, S, EXTENT_TABLE, 0, 0},
		  {S, 2 * S, EXTENT_TABLE, 0, 0},
		  {2 * S, 34 * S, EXTENT_GPT_ENTRIES, 0, 0},
		  {16383 * S, 16384 * S, EXTENT_TABLE, 0, 0},
		  {16351 * S, 16383 * S, EXTENT_GPT_ENTRIES, 0, EXTENT_BACKUP}}},
		// The primary alone: the backup's array just before the sector it
		// names, from the sector after the last usable one.
		{"primary alone",
		 {512, true, gpt_fields{1, 16383, 34, 16350, 2, 256, 128}, false, bak,
		  16383 * S},
		 {{0, S, EXTENT_TABLE, 0, 0},
		  {S, 2 * S, EXTENT_TABLE, 0, 0},
		  {2 * S, 66 * S, EXTENT_GPT_ENTRIES, 0, 0},
		  {16383 * S, 16384 * S, EXTENT_TABLE, 0, 0},
		  {16319 * S, 16383 * S, EXTENT_GPT_ENTRIES, 0, EXTENT_BACKUP}}},
		{"primary alone, last usable well before",
		 {512, true, gpt_fields{1, 16383, 34, 8000, 2, 128, 128}, false, bak,
		  16383 * S},
		 {{0, S, EXTENT_TABLE, 0, 0},
		  {S, 2 * S, EXTENT_TABLE, 0, 0},
		  {2 * S, 34 * S, EXTENT_GPT_ENTRIES, 0, 0},
		  {16383 * S, 16384 * S, EXTENT_TABLE, 0, 0},
		  {8001 * S, 16383 * S, EXTENT_GPT_ENTRIES, 0, EXTENT_BACKUP}}},
		{"sectors of 4096 bytes",
		 {4096, true, gpt_fields{1, 4095, 6, 4090, 2, 128, 128}, true,
		  gpt_fields{4095, 1, 6, 4090, 4091, 128, 128}, 4095 * S4},
		 {{0, 4096, EXTENT_TABLE, 0, 0},
		  {4096, 8192, EXTENT_TABLE, 0, 0},
		  {8192, 8192 + 16384, EXTENT_GPT_ENTRIES, 0, 0},
		  {4095 * S4, 4096 * S4, EXTENT_TABLE, 0, 0},
		  {4091 * S4, 4091 * S4 + 16384, EXTENT_GPT_ENTRIES, 0,
		   EXTENT_BACKUP}}},
	};
	for (const auto &c : cases) {
		target_layout t = empty_layout();
		gpt_add_tables(c.g, t);
		EXPECT_EQ(c.want, extents_of(t)) << c.what;
	}

	// Fields past any file's reach are cut at its largest offset.
	target_layout t = empty_layout();
	gpt_add_tables({512, true, gpt_fields{1, ~0ULL, 34, ~0ULL, ~0ULL / 2, ~0U, ~0U},
	                false, bak, 16383 * S},
	               t);
	for (const ext &e : extents_of(t)) {
		EXPECT_LE(e.start, e.end);
		EXPECT_LE(e.end, OFFSET_MAX);
	}
}

TEST(Gpt, PartitionsOfAnArrayOfEntries)
{
	const std::uint32_t size = 256; // entries of twice the usual bytes
	bytes arr(std::size_t{4} * size, 0);
	const auto entry = [&](std::size_t k, std::uint64_t first,
	                       std::uint64_t last) {
		arr[k * size] = 0xAF; // any type that is not all zeros
		put(arr, k * size + GPT_ENTRY_FIRST_OFS, first, 8);
		put(arr, k * size + GPT_ENTRY_LAST_OFS, last, 8);
	};
	entry(0, 2048, 6143);
	entry(2, 8192, 8192); // one sector
	entry(3, 100, 99);    // ends before it starts: not a partition
	put(arr, std::size_t{size} + GPT_ENTRY_FIRST_OFS, 10000, 8); // unused: no type
	put(arr, std::size_t{size} + GPT_ENTRY_LAST_OFS, 20000, 8);
	arr[3 * size + 15] = 1;
	gpt_fields g{1, 16383, 34, 16350, 2, 4, size};
	target_layout t = empty_layout();
	gpt_add_entries(arr.data(), arr.size(), g, 512, t);
	EXPECT_EQ((std::vector<ext>{{2048 * S4 / 8, 6144 * S4 / 8, EXTENT_PARTITION, 1, 0},
	                            {8192 * S4 / 8, 8193 * S4 / 8, EXTENT_PARTITION, 3, 0}}),
	          extents_of(t));
	// The count bounds the entries read, and so do the bytes there are.
	for (const auto &[count, len, n] :
	     {std::tuple<std::uint32_t, std::size_t, std::size_t>{2, 4 * size, 1},
	      {3, 4 * size, 2},
	      {4, 3 * size - 1, 1},
	      {4, 3 * size, 2}}) {
		g.count = count;
		t = empty_layout();
		gpt_add_entries(arr.data(), len, g, 4096, t);
		EXPECT_EQ(n, t.count) << count << " " << len;
	}
	EXPECT_EQ(2048u * 4096, t.extents[0].s.start);
}

TEST(Layout, SameExtentsOnceAndTooManyTakeTheWholeTarget)
{
	target_layout t = empty_layout(1 << 30);
	layout_add(t, {0, 512}, EXTENT_TABLE, 0);
	layout_add(t, {0, 512}, EXTENT_TABLE, 0);
	layout_add(t, {512, 512}, EXTENT_TABLE, 0); // empty
	layout_add(t, {0, 512}, EXTENT_PARTITION, 1);
	EXPECT_EQ(2u, t.count);
	for (std::uint64_t k = 2; k < EXTENTS_MAX; k++)
		layout_add(t, {k * 4096, k * 4096 + 512}, EXTENT_PARTITION,
		           static_cast<int>(k));
	ASSERT_EQ(EXTENTS_MAX, t.count);
	layout_add(t, {1 << 29, (1 << 29) + 512}, EXTENT_PARTITION, 999);
	EXPECT_EQ((std::vector<ext>{{0, 1 << 30, EXTENT_CROWDED, 0, 0}}),
	          extents_of(t));
	layout_add(t, {0, 512}, EXTENT_TABLE, 0);
	EXPECT_EQ(1u, t.count);

	// Sectors past any file's reach are cut there.
	const span s = sectors_span(OFFSET_MAX / 512, 10, 512);
	EXPECT_EQ(OFFSET_MAX, s.end);
	EXPECT_LE(s.start, s.end);
}

} // namespace
