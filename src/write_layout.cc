// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <blkid/blkid.h>

#include "fd_io.h"

namespace {

// Adds an extent, as long as there is room; a layout with more than
// EXTENTS_MAX extents keeps the whole target as one, so that nothing in
// use is left out.
void add(target_layout &out, span s, extent_kind kind, int number,
         std::uint64_t size)
{
	if (out.n < EXTENTS_MAX) {
		out.e[out.n++] = extent{s, kind, number};
		return;
	}
	out.e[0] = extent{span{0, size}, EXTENT_TABLE, 0};
	out.n = 1;
}

// The sector that holds byte at.
span sector_of(std::uint64_t at, unsigned sector)
{
	const std::uint64_t from = at - at % sector;
	return span{from, from + sector};
}

// Adds a GPT header at byte at and its entries; returns false when no
// GPT header is there, or its fields place nothing a file can hold.
bool add_gpt(int fd, std::uint64_t at, unsigned sector, std::uint64_t size,
             target_layout &out, gpt_fields &g)
{
	unsigned char h[GPT_HDR_SIZE];
	const ssize_t n = pread_full(fd, h, sizeof h, static_cast<off_t>(at));
	span hdr{};
	span entries{};
	if (n != static_cast<ssize_t>(sizeof h) || !gpt_read(h, g) ||
	    !gpt_spans(g, sector, hdr, entries))
		return false;
	add(out, hdr, EXTENT_TABLE, 0, size);
	if (entries.end > entries.start)
		add(out, entries, EXTENT_TABLE, 0, size);
	return true;
}

// The GPT's protective MBR, its header at byte at, the backup header at
// the sector the first names and both arrays of entries. Where the
// backup header cannot be read, the primary's count of entries is taken
// to lie just before the sector it names, where it lies on every disk
// that follows the rules.
void add_gpt_tables(int fd, std::uint64_t at, unsigned sector,
                    std::uint64_t size, target_layout &out)
{
	add(out, sector_of(0, sector), EXTENT_TABLE, 0, size);
	gpt_fields g{};
	if (!add_gpt(fd, at, sector, size, out, g)) {
		add(out, sector_of(at, sector), EXTENT_TABLE, 0, size);
		return;
	}
	gpt_fields alt{};
	if (g.alt_lba >= OFFSET_MAX / sector)
		return;
	const std::uint64_t alt_at = g.alt_lba * sector;
	if (add_gpt(fd, alt_at, sector, size, out, alt))
		return;
	const std::uint64_t bytes =
	        std::uint64_t{g.count} * std::uint64_t{g.entry_size};
	const std::uint64_t from = bytes < alt_at ? alt_at - bytes : 0;
	add(out, span{from, alt_at + sector}, EXTENT_TABLE, 0, size);
}

int read_probe(blkid_probe pr, int fd, std::uint64_t size, target_layout &out)
{
	if (blkid_probe_set_device(pr, fd, 0, 0) != 0)
		return errno != 0 ? errno : EIO;
	if (blkid_probe_enable_partitions(pr, 1) != 0 ||
	    blkid_probe_enable_superblocks(pr, 1) != 0 ||
	    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE) != 0)
		return EIO;
	errno = 0;
	const int rc = blkid_do_safeprobe(pr);
	if (rc == -1)
		return errno != 0 ? errno : EIO;
	if (rc == -2) {
		// More than one table or file system claims the target: all of
		// it is taken to be in use.
		snprintf(out.fs, sizeof out.fs, "%s", "ambivalent");
		add(out, span{0, size}, EXTENT_FILESYSTEM, 0, size);
		return 0;
	}
	if (rc == 1)
		return 0;

	const char *type = nullptr;
	if (blkid_probe_lookup_value(pr, "TYPE", &type, nullptr) == 0 && type) {
		snprintf(out.fs, sizeof out.fs, "%s", type);
		add(out, span{0, size}, EXTENT_FILESYSTEM, 0, size);
	}
	blkid_partlist ls = blkid_probe_get_partitions(pr);
	if (!ls)
		return 0;
	const unsigned sector = blkid_probe_get_sectorsize(pr);
	if (sector == 0)
		return EIO;
	blkid_parttable tab = blkid_partlist_get_table(ls);
	if (tab) {
		const char *tt = blkid_parttable_get_type(tab);
		snprintf(out.table, sizeof out.table, "%s", tt ? tt : "unknown");
		const blkid_loff_t at = blkid_parttable_get_offset(tab);
		if (at >= 0 && strcmp(out.table, "gpt") == 0)
			add_gpt_tables(fd, static_cast<std::uint64_t>(at), sector,
			               size, out);
		else if (at >= 0)
			add(out, sector_of(static_cast<std::uint64_t>(at), sector),
			    EXTENT_TABLE, 0, size);
	}
	const int count = blkid_partlist_numof_partitions(ls);
	for (int k = 0; k < count; k++) {
		blkid_partition par = blkid_partlist_get_partition(ls, k);
		if (!par)
			continue;
		// In 512-byte sectors, whatever the device's own.
		const blkid_loff_t start = blkid_partition_get_start(par);
		const blkid_loff_t len = blkid_partition_get_size(par);
		if (start < 0 || len < 0)
			continue;
		const auto from = static_cast<std::uint64_t>(start) * 512;
		const auto bytes = static_cast<std::uint64_t>(len) * 512;
		add(out, span{from, from + bytes}, EXTENT_PARTITION,
		    blkid_partition_get_partno(par), size);
		// A table inside a partition (an EBR): its sector.
		blkid_parttable inner = blkid_partition_get_table(par);
		const blkid_loff_t inner_at =
		        inner && inner != tab ? blkid_parttable_get_offset(inner) : -1;
		if (inner_at >= 0)
			add(out, sector_of(static_cast<std::uint64_t>(inner_at), sector),
			    EXTENT_TABLE, 0, size);
	}
	return 0;
}

} // namespace

int read_layout(int fd, std::uint64_t size, target_layout &out)
{
	out = target_layout{};
	blkid_probe pr = blkid_new_probe();
	if (!pr)
		return ENOMEM;
	const int err = read_probe(pr, fd, size, out);
	blkid_free_probe(pr);
	return err;
}
