// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "target_use.h"
#include "utf8.h"
#include "write_in_use.h"
#include "write_layout.h"

namespace {

// Sizes the target open at t.fd, whose status was st when it was named:
// a regular file by that status, a block device by its ioctls, with its
// logical sector size. Returns 0, or the status of a failure, said.
int size_target(target_info &t, const struct stat &st)
{
	if (!t.block) {
		t.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size)
		                        : 0;
		return 0;
	}
	int sector = 0;
	if (ioctl(t.fd, BLKGETSIZE64, &t.size) != 0 ||
	    ioctl(t.fd, BLKSSZGET, &sector) != 0)
		return sys_fail(g_conf.target_shown, errno, nullptr);
	t.sector = sector > 0 ? static_cast<unsigned>(sector) : 512;
	return 0;
}

// Refuses the copy at at, which would end past the end of the block
// device t; backup: it is -b's, whose place the image's bofs sets.
int refuse_past_end(std::uint64_t at, const target_info &t, bool backup)
{
	if (backup)
		return refuse(HINT_GIVEN, "the copy at %llu would end past the end "
		                          "of %s (%s); -b's place is the image's "
		                          "bofs, set by quenmark -c -a (or -i -a on "
		                          "an image)",
		              ull(at), g_conf.target_shown,
		              emmc_size_words(t.emmc, t.size));
	return refuse(NO_OVERRIDE, "the copy at %llu would end past the end of "
	                           "%s (%s)",
	              ull(at), g_conf.target_shown,
	              emmc_size_words(t.emmc, t.size));
}

// The checks against a block device: each copy ends before its end and,
// unless --force, starts on a sector boundary.
int check_device(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	for (std::size_t k = 0; k < copies.n; k++)
		if (past_end(copies.slot[k].at, img.len, t.size))
			return refuse_past_end(copies.slot[k].at, t,
			                       g_conf.backup && k == copies.n - 1);
	for (std::size_t k = 0; k < copies.n && !g_conf.force; k++)
		if (!sector_aligned(copies.slot[k].at, t.sector))
			return refuse(BY_FORCE, "the copy at %llu is not on a "
			                    "sector boundary of %s (%u bytes)",
			              ull(copies.slot[k].at), g_conf.target_shown,
			              t.sector);
	return 0;
}

// Says in words, into out, what the extent e of layout is, as a copy
// would overwrite it, and where a GPT's entries can go.
void clash_words(const target_layout &layout, const extent &e, char *out,
                 std::size_t len)
{
	const char *t = g_conf.target_shown;
	const unsigned long long from = ull(e.s.start);
	const unsigned long long to = ull(e.s.end);
	const bool backup = (e.flags & EXTENT_BACKUP) != 0;
	switch (e.kind) {
	case EXTENT_TABLE:
		snprintf(out, len, "the %s partition table of %s (bytes %llu to %llu)",
		         layout.table, t, from, to);
		return;
	case EXTENT_GPT_ENTRIES:
		snprintf(out, len,
		         backup ? "the backup partition entries of the GPT of %s "
		                  "(bytes %llu to %llu): sfdisk can make them fewer "
		                  "(its table-length), or the copy can end at %llu "
		                  "or before"
		                : "the partition entries of the GPT of %s (bytes "
		                  "%llu to %llu): sfdisk can move them (its "
		                  "first-lba and table-length), or the copy can go "
		                  "at %llu or past",
		         t, from, to, backup ? from : to);
		return;
	case EXTENT_PARTITION:
		snprintf(out, len, "%spartition %d of %s%s (bytes %llu to %llu)",
		         e.flags & EXTENT_LOGICAL ? "logical " : "", e.number,
		         e.flags & EXTENT_HYBRID ? "the hybrid MBR of " : "", t,
		         from, to);
		return;
	case EXTENT_FILESYSTEM:
		if (layout.usage[0] == '\0' || strcmp(layout.usage, "filesystem") == 0)
			snprintf(out, len, "the %s file system on %s", layout.fs, t);
		else
			snprintf(out, len, "the %s (usage: %s) on %s", layout.fs,
			         layout.usage, t);
		return;
	case EXTENT_UNREADABLE:
		snprintf(out, len, "%s, whose protective MBR has no GPT behind it "
		                   "that can be read (with sectors of 512 or 4096 "
		                   "bytes): all of it is taken to be in use",
		         t);
		return;
	case EXTENT_AMBIVALENT:
		snprintf(out, len, "%s, which more than one partition table or "
		                   "file system claims: all of it is taken to be in "
		                   "use",
		         t);
		return;
	case EXTENT_CROWDED:
		snprintf(out, len, "%s, which holds more tables and partitions "
		                   "than are kept (%zu): all of it is taken to be in "
		                   "use",
		         t, EXTENTS_MAX);
		return;
	}
}

// Refuses the copy at at, which would overwrite the extent e of layout.
int refuse_clash(std::uint64_t at, const target_layout &layout,
                 const extent &e)
{
	// Room for the longest words with a name as long as any path.
	static char words[4096 * NAME_PIECE_MAX + 512];
	clash_words(layout, e, words, sizeof words);
	return refuse(BY_OVERWRITE, "the copy at %llu would overwrite %s", ull(at), words);
}

// What the target's layout says is in use, as a run reads it once: with
// --overwrite for the tables to read again, else for the checks.
target_layout layout;

// Reads the target's layout into layout. Returns 0, or the status of a
// failure, said.
int load_layout(const target_info &t)
{
	const int err = read_layout(t.fd, t.size, layout);
	return err == 0 ? 0 : sys_fail(g_conf.target_shown, err,
	                               "(reading its partition table)");
}

// The checks against what the target's layout says is in use: none of
// the copies may overwrite it. Returns 0, or the status of a refusal or
// a failure, said.
int check_layout(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	const int status = load_layout(t);
	if (status != 0)
		return status;
	for (std::size_t k = 0; k < copies.n; k++) {
		const span c = copy_span(copies.slot[k].at, img.len);
		const std::size_t x = clash_of(c, layout.extents, layout.count);
		if (x != layout.count)
			return refuse_clash(copies.slot[k].at, layout, layout.extents[x]);
	}
	return 0;
}

// With --overwrite on a whole disk: whether a copy goes over its
// partition table (a table's sector or a GPT's entries), which the kernel
// is to read again after the run. Returns 0, or the status of a failure,
// said.
int find_table_copies(const image_info &img, target_info &t,
                      const copy_list &copies)
{
	const int status = load_layout(t);
	if (status != 0)
		return status;
	for (std::size_t k = 0; k < copies.n; k++)
		for (std::size_t x = 0; x < layout.count; x++) {
			const extent &e = layout.extents[x];
			if ((e.kind == EXTENT_TABLE || e.kind == EXTENT_GPT_ENTRIES) &&
			    spans_overlap(copy_span(copies.slot[k].at, img.len), e.s))
				t.over_table = true;
		}
	return 0;
}

} // namespace

bool same_inode(const struct stat &a, const struct stat &b)
{
	if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode))
		return a.st_rdev == b.st_rdev;
	return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_target(const image_info &img, target_info &t)
{
	const char *name = g_conf.target;
	const char *name_shown = g_conf.target_shown;
	struct stat st;
	t = target_info{-1, false, false, 0, 0};
	if (stat(name, &st) != 0) {
		if (errno != ENOENT)
			return sys_fail(name_shown, errno, nullptr);
		if (!g_conf.create || names_dev_folder(name))
			return refuse_missing(name);
		t.missing = true;
		return check_folder(name);
	}
	if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
		return refuse(NO_OVERRIDE, "%s is neither a regular file nor a block "
		                     "device",
		              name_shown);
	if (same_inode(st, img.st))
		return refuse(NO_OVERRIDE, "%s is the image itself", name_shown);

	t.block = S_ISBLK(st.st_mode);
	int flags = (g_conf.dry_run ? O_RDONLY : O_RDWR) | O_CLOEXEC;
	if (t.block)
		flags |= O_EXCL;
	t.fd = open(name, flags);
	const int open_err = t.fd < 0 ? errno : 0;
	if (t.fd < 0 && t.block && open_err == EBUSY)
		return refuse_busy(st);
	// An eMMC boot partition that force_ro alone makes read-only is
	// written with the guard lifted for the run (write_emmc).
	if (t.fd >= 0 && t.block) {
		const int status = emmc_probe(t.emmc, name, st.st_rdev, t.fd);
		if (status != 0)
			return status;
	}
	// A target that is read-only is refused as such, in a dry run too,
	// and also where the open for writing failed because of it.
	if (t.fd >= 0 || open_err == EACCES || open_err == EROFS ||
	    open_err == EPERM) {
		const int status = check_read_only(t, st);
		if (status != 0)
			return status;
	}
	if (t.fd < 0)
		return sys_fail(name_shown, open_err, nullptr);
	struct stat now;
	if (fstat(t.fd, &now) != 0)
		return sys_fail(name_shown, errno, nullptr);
	if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
	    now.st_ino != st.st_ino || now.st_dev != st.st_dev)
		return refuse(NO_OVERRIDE, "%s changed while it was opened", name_shown);
	const int status = t.block ? check_disk(t, st) : check_backing(st);
	return status != 0 ? status : size_target(t, st);
}

int check_places(const image_info &img, target_info &t,
                 const copy_list &copies)
{
	std::uint64_t at[PLACES_MAX] = {};
	for (std::size_t k = 0; k < copies.n; k++) {
		at[k] = copies.slot[k].at;
		if (!copy_fits(at[k], img.len))
			return refuse(NO_OVERRIDE, "the copy at %llu would end past the "
			                     "largest offset a file can have",
			              ull(at[k]));
	}
	std::size_t i = 0;
	std::size_t j = 0;
	if (find_overlap(at, copies.n, img.len, i, j))
		return refuse(NO_OVERRIDE, "the copies at %llu and %llu overlap: each "
		                     "is %zu bytes",
		              ull(at[i]), ull(at[j]), img.len);
	if (t.block) {
		const int status = check_device(img, t, copies);
		if (status != 0)
			return status;
	}
	if (t.missing)
		return 0;
	if (g_conf.overwrite)
		return t.block && t.disk_fd < 0 ? find_table_copies(img, t, copies)
		                                : 0;
	return check_layout(img, t, copies);
}
