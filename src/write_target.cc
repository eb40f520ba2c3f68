// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_target.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "target_guard.h"
#include "target_use.h"
#include "utf8.h"
#include "write_layout.h"

namespace {

// A mount point as messages show names: escaped, so that no name can
// make up lines or steer a terminal; cut short past any path's length.
const char *shown_point(const char *point)
{
	static char out[MOUNT_POINT_MAX * NAME_PIECE_MAX];
	std::size_t at = 0;
	for (std::string_view rest = point; !rest.empty();) {
		char piece[NAME_PIECE_MAX];
		std::size_t len = 0;
		rest.remove_prefix(name_piece(rest, piece, len));
		if (at + len >= sizeof out)
			break;
		memcpy(out + at, piece, len);
		at += len;
	}
	out[at] = '\0';
	return out;
}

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

// The checks against a block device: each copy ends before its end and,
// unless --force, starts on a sector boundary.
int check_device(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	for (std::size_t k = 0; k < copies.n; k++)
		if (past_end(copies.slot[k].at, img.len, t.size))
			return refuse(false, "the copy at %llu would end past "
			                     "the end of %s (%s)%s",
			              ull(copies.slot[k].at), g_conf.target_shown,
			              emmc_size_words(t.emmc, t.size),
			              g_conf.backup && k == copies.n - 1
			                      ? "; -b's place is the image's bofs, "
			                        "set by quenmark -c -a (or -i -a on "
			                        "an image)"
			                      : "");
	for (std::size_t k = 0; k < copies.n && !g_conf.force; k++)
		if (!sector_aligned(copies.slot[k].at, t.sector))
			return refuse(true, "the copy at %llu is not on a "
			                    "sector boundary of %s (%u bytes)",
			              ull(copies.slot[k].at), g_conf.target_shown,
			              t.sector);
	return 0;
}

// Refuses the copy at at, which would overwrite the extent e of layout.
int refuse_clash(std::uint64_t at, const target_layout &layout,
                 const extent &e)
{
	switch (e.kind) {
	case EXTENT_TABLE:
		return refuse(true, "the copy at %llu would overwrite the %s "
		                    "partition table of %s (bytes %llu to %llu)",
		              ull(at), layout.table, g_conf.target_shown,
		              ull(e.s.start), ull(e.s.end));
	case EXTENT_PARTITION:
		return refuse(true, "the copy at %llu would overwrite partition "
		                    "%d of %s (bytes %llu to %llu)",
		              ull(at), e.number, g_conf.target_shown,
		              ull(e.s.start), ull(e.s.end));
	case EXTENT_FILESYSTEM:
		break;
	}
	return refuse(true, "the copy at %llu would overwrite the %s "
	                    "file system on %s",
	              ull(at), layout.fs, g_conf.target_shown);
}

// The checks against what the target's layout says is in use: none of
// the copies may overwrite it. Returns 0, or the status of a refusal or
// a failure, said.
int check_layout(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	static target_layout layout;
	const int err = read_layout(t.fd, t.size, layout);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err,
		                "(reading its partition table)");
	for (std::size_t k = 0; k < copies.n; k++) {
		const span c = copy_span(copies.slot[k].at, img.len);
		const std::size_t x = first_clash(c, layout.e, layout.n);
		if (x != layout.n)
			return refuse_clash(copies.slot[k].at, layout, layout.e[x]);
	}
	return 0;
}

// Refuses a target that does not exist: a device that is not there,
// under /dev, where --create makes nothing; elsewhere, a file that
// --create makes.
int refuse_missing(const char *name)
{
	if (names_dev_folder(name))
		return refuse(false, "%s: no such device%s", g_conf.target_shown,
		              g_conf.create ? "; --create makes no file under /dev"
		                            : "");
	return refuse(false, "%s does not exist; give --create to make it a file",
	              g_conf.target_shown);
}

// Refuses the block device of status st, which Linux would not open
// exclusively: says where it or a partition of it is mounted, or that
// another program holds it.
int refuse_busy(const struct stat &st)
{
	static mount_found m;
	const int err = find_mount(st.st_rdev, m);
	if (err != 0 || !m.found)
		return refuse(false, "%s is in use: held by another program; no "
		                     "option overrides this",
		              g_conf.target_shown);
	return refuse(false, "%s is in use: /dev/%s is mounted on %s; no option "
	                     "overrides this",
	              g_conf.target_shown, m.name, shown_point(m.point));
}

// The checks of a block device open at t.fd, of status st, against its
// disk: a partition is refused, as its offsets are not the disk's; the
// whole disk's lock is taken for the run, and another holder of it means
// the disk is in use.
int check_disk(target_info &t, const struct stat &st)
{
	static block_disk d;
	int err = block_disk_of(st.st_rdev, d);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, "(finding its disk)");
	int lock_fd = t.fd;
	if (d.partition != 0) {
		if (true)
			return refuse(false, "%s is partition %u of /dev/%s; offsets "
			                     "count from the start of the partition; "
			                     "give --overwrite to write it anyway",
			              g_conf.target_shown, d.partition, d.whole);
		char disk[DISK_NAME_MAX + 8];
		snprintf(disk, sizeof disk, "/dev/%s", d.whole);
		t.disk_fd = open(disk, O_RDONLY | O_CLOEXEC);
		if (t.disk_fd < 0)
			return sys_fail(disk, errno, "(the disk of the partition)");
		lock_fd = t.disk_fd;
	}
	err = lock_disk(lock_fd);
	if (err == EWOULDBLOCK && d.partition == 0)
		return refuse(false, "%s is in use: another program holds its lock "
		                     "(flock); no option overrides this",
		              g_conf.target_shown);
	if (err == EWOULDBLOCK)
		return refuse(false, "%s is in use: another program holds the lock "
		                     "of /dev/%s (flock); no option overrides this",
		              g_conf.target_shown, d.whole);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, "(locking its disk)");
	return 0;
}

// Refuses the regular file of status st where it backs a loop device
// that is in use, as that device itself is refused.
int check_backing(const struct stat &st)
{
	static loop_use u;
	const int err = find_loop_in_use(st, u);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err,
		                "(looking for the loop devices it backs)");
	if (!u.found)
		return 0;
	if (!u.mount.found)
		return refuse(false, "%s backs /dev/%s, which is in use: held by "
		                     "another program; no option overrides this",
		              g_conf.target_shown, u.name);
	return refuse(false, "%s backs /dev/%s, which is in use: /dev/%s is "
	                     "mounted on %s; no option overrides this",
	              g_conf.target_shown, u.name, u.mount.name,
	              shown_point(u.mount.point));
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
		return 0;
	}
	if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
		return refuse(false, "%s is neither a regular file nor a block "
		                     "device",
		              name_shown);
	if (same_inode(st, img.st))
		return refuse(false, "%s is the image itself", name_shown);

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
		read_only_kind ro = RO_WRITABLE;
		const int err = target_read_only(name, st, t.fd, ro);
		if (err != 0)
			return sys_fail(name_shown, err, nullptr);
		if (ro == RO_BLOCK_DEVICE && t.emmc.locked)
			ro = RO_WRITABLE;
		if (ro != RO_WRITABLE)
			return refuse(false, "%s is read-only: %s; no option "
			                     "overrides this",
			              name_shown, read_only_words(ro));
	}
	if (t.fd < 0)
		return sys_fail(name_shown, open_err, nullptr);
	struct stat now;
	if (fstat(t.fd, &now) != 0)
		return sys_fail(name_shown, errno, nullptr);
	if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
	    now.st_ino != st.st_ino || now.st_dev != st.st_dev)
		return refuse(false, "%s changed while it was opened", name_shown);
	const int status = t.block ? check_disk(t, st) : check_backing(st);
	return status != 0 ? status : size_target(t, st);
}

int check_places(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	std::uint64_t at[PLACES_MAX];
	for (std::size_t k = 0; k < copies.n; k++) {
		at[k] = copies.slot[k].at;
		if (!copy_fits(at[k], img.len))
			return refuse(false, "the copy at %llu would end past the "
			                     "largest offset a file can have",
			              ull(at[k]));
	}
	std::size_t i = 0;
	std::size_t j = 0;
	if (find_overlap(at, copies.n, img.len, i, j))
		return refuse(false, "the copies at %llu and %llu overlap: each "
		                     "is %zu bytes",
		              ull(at[i]), ull(at[j]), img.len);
	if (t.block) {
		const int status = check_device(img, t, copies);
		if (status != 0)
			return status;
	}
	if (t.missing || g_conf.force)
		return 0;
	return check_layout(img, t, copies);
}
