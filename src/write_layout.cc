// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <blkid/blkid.h>

#include "fd_io.h"

namespace {

// The most EBRs of a chain that are followed; a chain that goes on, or
// goes back, ends there.
constexpr int EBRS_MAX = 128;
// The largest array of GPT entries read: 8192 entries of 128 bytes. A
// larger one takes the whole target.
constexpr std::size_t GPT_ARRAY_MAX = std::size_t{1} << 20;

// A sector of the target as read, and a GPT's array of entries.
unsigned char g_sector[GPT_SECTOR_MAX];
unsigned char g_array[GPT_ARRAY_MAX];

// Reads len bytes at byte at into g_sector; false on a failure or at the
// end of the target.
bool read_sector(int fd, std::uint64_t at, std::size_t len)
{
	if (at > OFFSET_MAX - len)
		return false;
	return pread_full(fd, g_sector, len, static_cast<off_t>(at)) ==
	       static_cast<ssize_t>(len);
}

bool read_gpt_header(int fd, std::uint64_t at, unsigned sector, gpt_fields &g)
{
	return read_sector(fd, at, sector) && gpt_read(g_sector, sector, g);
}

// Adds the partitions of a trusted header's array of entries.
void read_gpt_entries(int fd, const gpt_fields &g, unsigned sector,
                      target_layout &out)
{
	const std::uint64_t bytes = gpt_entries_bytes(g);
	const span at = sectors_span(g.entries_lba, 0, sector);
	if (bytes > GPT_ARRAY_MAX) {
		layout_add(out, span{0, out.size}, EXTENT_CROWDED, 0);
		return;
	}
	const ssize_t n = pread_full(fd, g_array, bytes,
	                             static_cast<off_t>(at.start));
	if (n > 0)
		gpt_add_entries(g_array, static_cast<std::size_t>(n), g, sector, out);
}

// Looks for a GPT at sectors of sector bytes: the primary header at
// sector 1, the backup where the primary says or else at the last sector.
// Adds what it takes and returns true when one header is to be trusted.
bool read_gpt(int fd, unsigned sector, target_layout &out)
{
	if (out.size / sector < 3)
		return false;
	const std::uint64_t last = out.size / sector - 1;
	gpt_found g{};
	g.sector = sector;
	g.primary = read_gpt_header(fd, sector, sector, g.pri);
	g.backup_at = (g.primary && g.pri.alt_lba <= last ? g.pri.alt_lba : last) *
	              sector;
	g.backup = read_gpt_header(fd, g.backup_at, sector, g.bak);
	if (!g.primary && !g.backup)
		return false;
	gpt_add_tables(g, out);
	if (g.primary)
		read_gpt_entries(fd, g.pri, sector, out);
	if (g.backup)
		read_gpt_entries(fd, g.bak, sector, out);
	return true;
}

// Follows the chain of EBRs of the extended partition at sector ext.
void read_ebrs(int fd, std::uint64_t ext, unsigned sector, target_layout &out)
{
	int number = 5;
	std::uint64_t at = ext;
	for (int k = 0; k < EBRS_MAX && at != 0; k++) {
		const span s = sectors_span(at, 1, sector);
		std::uint64_t next = 0;
		if (!read_sector(fd, s.start, MBR_SIZE) ||
		    !ebr_add(g_sector, at, ext, sector, number, out, next) ||
		    next <= at)
			return;
		at = next;
	}
}

// The tables read by hand: an MBR and its EBRs, or a protective MBR (a
// hybrid one too) and its GPT, looked for at sectors of 512 and 4096
// bytes and the device's own, with all of the target in use where none
// can be read.
void read_tables(int fd, unsigned sector, target_layout &out)
{
	mbr_entry e[4];
	if (!read_sector(fd, 0, MBR_SIZE) || !mbr_read(g_sector, e))
		return;
	const bool dos = strcmp(out.table, "dos") == 0;
	if (!mbr_protective(e)) {
		if (!dos)
			return;
		mbr_add(e, sector, 0, out);
		for (const mbr_entry &x : e)
			if (mbr_extended(x.type) && x.start != 0)
				read_ebrs(fd, x.start, sector, out);
		return;
	}
	// 512 and 4096 bytes, and the device's own where it is another that
	// a sector read here can hold.
	const unsigned sizes[] = {512, GPT_SECTOR_MAX, sector};
	const std::size_t tried = sector == 512 || sector >= GPT_SECTOR_MAX ? 2 : 3;
	unsigned found = 0;
	for (std::size_t k = 0; k < tried; k++)
		if (read_gpt(fd, sizes[k], out) && found == 0)
			found = sizes[k];
	if (found == 0) {
		layout_add(out, span{0, out.size}, EXTENT_UNREADABLE, 0);
		return;
	}
	snprintf(out.table, sizeof out.table, "%s", "gpt");
	// A hybrid MBR's own entries, whatever the GPT says.
	mbr_add(e, found, EXTENT_HYBRID, out);
}

void copy_value(blkid_probe pr, const char *name, char *to, std::size_t len)
{
	const char *v = nullptr;
	if (blkid_probe_lookup_value(pr, name, &v, nullptr) == 0 && v)
		snprintf(to, len, "%s", v);
}

// Adds the partitions libblkid lists, each table inside one (an EBR, a
// BSD label in a slice) as a table; an Apple map's own entry is a table
// and its free entries are not in use.
void add_partitions(blkid_partlist ls, blkid_parttable tab, unsigned sector,
                    target_layout &out)
{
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
		const span s = sectors_span(static_cast<std::uint64_t>(start),
		                            static_cast<std::uint64_t>(len), 512);
		const char *type = blkid_partition_get_type_string(par);
		if (type && strcmp(type, "Apple_Free") == 0)
			continue;
		if (type && strcmp(type, "Apple_partition_map") == 0)
			layout_add(out, s, EXTENT_TABLE, 0);
		else
			layout_add(out, s, EXTENT_PARTITION,
			           blkid_partition_get_partno(par),
			           blkid_partition_is_logical(par) ? EXTENT_LOGICAL : 0);
		blkid_parttable inner = blkid_partition_get_table(par);
		const blkid_loff_t inner_at =
		        inner && inner != tab ? blkid_parttable_get_offset(inner) : -1;
		if (inner_at >= 0)
			layout_add(out, sectors_span(static_cast<std::uint64_t>(inner_at) / sector,
			                             1, sector),
			           EXTENT_TABLE, 0);
	}
}

// What libblkid finds: a file system or the like on the whole target,
// more than one claim to it, a partition table and its partitions. The
// partitions are asked for even where the safe probe finds nothing, as
// a BSD label is found only by the partitions' own probe.
int read_probe(blkid_probe pr, int fd, target_layout &out)
{
	if (blkid_probe_set_device(pr, fd, 0, 0) != 0)
		return errno != 0 ? errno : EIO;
	if (blkid_probe_enable_partitions(pr, 1) != 0 ||
	    blkid_probe_enable_superblocks(pr, 1) != 0 ||
	    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE |
	                                                  BLKID_SUBLKS_USAGE) != 0)
		return EIO;
	errno = 0;
	const int rc = blkid_do_safeprobe(pr);
	if (rc == -1)
		return errno != 0 ? errno : EIO;
	if (rc == -2)
		layout_add(out, span{0, out.size}, EXTENT_AMBIVALENT, 0);
	if (rc == 0) {
		copy_value(pr, "TYPE", out.fs, sizeof out.fs);
		copy_value(pr, "USAGE", out.usage, sizeof out.usage);
		if (out.fs[0] != '\0')
			layout_add(out, span{0, out.size}, EXTENT_FILESYSTEM, 0);
	}
	const unsigned sector = blkid_probe_get_sectorsize(pr);
	if (sector == 0)
		return EIO;
	blkid_partlist ls = blkid_probe_get_partitions(pr);
	blkid_parttable tab = ls ? blkid_partlist_get_table(ls) : nullptr;
	if (tab) {
		const char *tt = blkid_parttable_get_type(tab);
		snprintf(out.table, sizeof out.table, "%s", tt ? tt : "unknown");
		const blkid_loff_t at = blkid_parttable_get_offset(tab);
		if (at >= 0)
			layout_add(out, sectors_span(static_cast<std::uint64_t>(at) / sector,
			                             1, sector),
			           EXTENT_TABLE, 0);
		add_partitions(ls, tab, sector, out);
	}
	read_tables(fd, sector, out);
	return 0;
}

} // namespace

int read_layout(int fd, std::uint64_t size, target_layout &out)
{
	out = target_layout{};
	out.size = size;
	blkid_probe pr = blkid_new_probe();
	if (!pr)
		return ENOMEM;
	const int err = read_probe(pr, fd, out);
	blkid_free_probe(pr);
	return err;
}
