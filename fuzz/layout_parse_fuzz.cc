// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The partition tables that quenmark-write reads by hand, whatever the
// medium holds:
//  - mbr_read takes the entries exactly when bytes 510 and 511 are 0x55
//    0xAA, and each entry is the bytes at its place, read here plainly;
//  - gpt_read trusts a header exactly when a check written here holds:
//    the signature, a header size from 92 to the sector, the CRC of that
//    many bytes by a plain register (its own field as zeros), entries of
//    at least 128 bytes and a multiple of 8; and its fields are the bytes;
//  - whatever the fields, every extent that mbr_add, ebr_add,
//    gpt_add_tables and gpt_add_entries make is a non-empty span within
//    OFFSET_MAX, never more than EXTENTS_MAX of them;
//  - a header that was read is guarded where it was read, and the
//    primary's entries from sector 2 when only the backup is trusted;
//  - gpt_add_entries makes one partition for each entry in the bytes
//    given and within the count whose type is not all zeros and whose
//    last sector is not before its first, numbered by its place.
//
// Input: a byte choosing 512- or 4096-byte sectors, two sectors' places
// (8 bytes each), then the sector read (512 or 4096 bytes), then the
// bytes of an array of entries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "layout_parse.h"

namespace {

// The IEEE CRC-32, one bit at a time, reflected.
std::uint32_t plain_crc(const unsigned char *p, std::size_t n, std::size_t skip)
{
	std::uint32_t r = 0xFFFFFFFF;
	for (std::size_t i = 0; i < n; i++) {
		r ^= i >= skip && i < skip + 4 ? 0 : p[i];
		for (int b = 0; b < 8; b++)
			r = r & 1 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
	}
	return ~r;
}

std::uint64_t le(const unsigned char *p, int n)
{
	std::uint64_t v = 0;
	for (int k = n - 1; k >= 0; k--)
		v = v << 8 | p[k];
	return v;
}

bool plain_gpt_ok(const unsigned char *h, std::size_t len)
{
	if (len < 92 || memcmp(h, "EFI PART", 8) != 0)
		return false;
	const std::uint64_t size = le(h + 12, 4);
	if (size < 92 || size > len || plain_crc(h, size, 16) != le(h + 16, 4))
		return false;
	const std::uint64_t esize = le(h + 84, 4);
	return esize >= 128 && esize % 8 == 0;
}

void check_extents(const target_layout &t)
{
	FUZZ_CHECK(t.count <= EXTENTS_MAX, "%zu extents", t.count);
	for (std::size_t k = 0; k < t.count; k++) {
		const span s = t.extents[k].s;
		FUZZ_CHECK(s.start < s.end && s.end <= OFFSET_MAX,
		           "extent %zu: %llu to %llu", k,
		           static_cast<unsigned long long>(s.start),
		           static_cast<unsigned long long>(s.end));
	}
}

bool covered(const target_layout &t, std::uint64_t at)
{
	for (std::size_t k = 0; k < t.count; k++)
		if (t.extents[k].s.start <= at && at < t.extents[k].s.end)
			return true;
	return false;
}

void fuzz_mbr(const unsigned char *s, unsigned sector, std::uint64_t lba)
{
	mbr_entry e[4];
	const bool sig = s[510] == 0x55 && s[511] == 0xAA;
	FUZZ_CHECK(mbr_read(s, e) == sig, "signature %d", sig);
	if (!sig)
		return;
	for (std::size_t k = 0; k < 4; k++) {
		const unsigned char *p = s + 446 + 16 * k;
		FUZZ_CHECK(e[k].type == p[4] && e[k].start == le(p + 8, 4) &&
		                   e[k].sectors == le(p + 12, 4),
		           "entry %zu", k);
	}
	target_layout t{};
	t.size = OFFSET_MAX;
	mbr_add(e, sector, 0, t);
	check_extents(t);
	int number = 5;
	std::uint64_t next = 0;
	FUZZ_CHECK(ebr_add(s, lba >> 30, lba >> 34, sector, number, t, next),
	           "an EBR with its signature");
	FUZZ_CHECK(next == 0 || next >= lba >> 34, "next EBR before the extended");
	FUZZ_CHECK(number >= 5 && number <= 9, "number %d", number);
	check_extents(t);
}

void fuzz_gpt(const unsigned char *h, unsigned sector, std::uint64_t at,
              const unsigned char *arr, std::size_t alen)
{
	gpt_fields g{};
	const bool ok = plain_gpt_ok(h, sector);
	FUZZ_CHECK(gpt_read(h, sector, g) == ok, "trusted %d", ok);
	if (!ok)
		return;
	FUZZ_CHECK(g.my_lba == le(h + 24, 8) && g.alt_lba == le(h + 32, 8) &&
	                   g.first_usable == le(h + 40, 8) &&
	                   g.last_usable == le(h + 48, 8) &&
	                   g.entries_lba == le(h + 72, 8) &&
	                   g.count == le(h + 80, 4) && g.entry_size == le(h + 84, 4),
	           "fields");
	for (int which = 0; which < 3; which++) {
		// The header as the primary, as the backup, or as both.
		target_layout t{};
		t.size = OFFSET_MAX;
		const gpt_found f{sector, which != 1, g, which != 0, g, at};
		gpt_add_tables(f, t);
		check_extents(t);
		FUZZ_CHECK(covered(t, sector) && covered(t, 0), "sectors 0 and 1");
		if (f.backup && at < OFFSET_MAX - sector)
			FUZZ_CHECK(covered(t, at) && covered(t, at + sector - 1),
			           "the backup header where it was read");
		const std::uint64_t bytes = gpt_entries_bytes(g);
		if (!f.primary && bytes != 0 && bytes < OFFSET_MAX / 2)
			FUZZ_CHECK(covered(t, 2 * std::uint64_t{sector}) &&
			                   covered(t, 2 * std::uint64_t{sector} + bytes - 1),
			           "the primary's entries from sector 2");
	}
	target_layout t{};
	t.size = OFFSET_MAX;
	gpt_add_entries(arr, alen, g, sector, t);
	check_extents(t);
	static int want[EXTENTS_MAX + 1];
	std::size_t n = 0;
	for (std::uint64_t k = 0; k < g.count && (k + 1) * g.entry_size <= alen; k++) {
		const unsigned char *e = arr + k * g.entry_size;
		bool used = false;
		for (int b = 0; b < 16; b++)
			used = used || e[b] != 0;
		// Partitions wholly past any file's reach are empty, left out.
		if (!used || le(e + 40, 8) < le(e + 32, 8) ||
		    le(e + 32, 8) > OFFSET_MAX / sector)
			continue;
		if (n <= EXTENTS_MAX)
			want[n] = static_cast<int>(k) + 1;
		n++;
	}
	if (n > EXTENTS_MAX) {
		FUZZ_CHECK(t.count == 1 && t.extents[0].kind == EXTENT_CROWDED,
		           "%zu partitions, not crowded", n);
		return;
	}
	FUZZ_CHECK(n == t.count, "%zu partitions, %zu made", n, t.count);
	for (std::size_t k = 0; k < n; k++)
		FUZZ_CHECK(t.extents[k].kind == EXTENT_PARTITION &&
		                   t.extents[k].number == want[k],
		           "partition %zu: number %d, not %d", k, t.extents[k].number,
		           want[k]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 17)
		return 0;
	const unsigned sector = data[0] & 1 ? 4096 : 512;
	std::uint64_t lba = 0;
	std::uint64_t at = 0;
	memcpy(&lba, data + 1, 8);
	memcpy(&at, data + 9, 8);
	data += 17;
	size -= 17;
	if (size < sector)
		return 0;
	static unsigned char sec[GPT_SECTOR_MAX];
	memcpy(sec, data, sector);
	fuzz_mbr(sec, sector, lba);
	fuzz_gpt(sec, sector, at, data + sector, size - sector);
	return 0;
}
