// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_in_use.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli.h"
#include "target_guard.h"
#include "target_use.h"
#include "utf8.h"

namespace {

// A mount point as messages show names: escaped, so that no name can
// make up lines or steer a terminal.
const char *shown_point(const char *point)
{
	// One buffer serves every call, so the returned text lasts only until the next one: a message
	// can show one mount point at a time.
	static char out[MOUNT_POINT_MAX * NAME_PIECE_MAX];
	(void)escape_name(point, out, sizeof out);
	return out;
}

} // namespace

int check_read_only(const target_info &t, const struct stat &st)
{
	read_only_kind ro = RO_WRITABLE;
	const int err = target_read_only(g_conf.target, st, t.fd, ro);
	// An err means that the question could not be answered, which is a failure; a read-only target
	// is an answer, left in ro, and is refused below.
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, nullptr);
	// An eMMC boot partition that force_ro alone makes read-only is
	// written with the guard lifted for the run (write_emmc).
	if (ro == RO_BLOCK_DEVICE && t.emmc.locked)
		ro = RO_WRITABLE;
	if (ro != RO_WRITABLE)
		return refuse(NO_OVERRIDE, "%s is read-only: %s",
		              g_conf.target_shown, read_only_words(ro));
	return 0;
}

int check_folder(const char *name)
{
	read_only_kind ro = RO_WRITABLE;
	const int err = folder_read_only(name, ro);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, nullptr);
	if (ro != RO_WRITABLE)
		return refuse(NO_OVERRIDE, "%s cannot be made: %s",
		              g_conf.target_shown, folder_read_only_words(ro));
	return 0;
}

int refuse_missing(const char *name)
{
	// The name itself decides the case, while the messages print target_shown. The hint about
	// --create is added only where that option was given.
	if (names_dev_folder(name))
		return refuse(HINT_GIVEN, "%s: no such device%s", g_conf.target_shown,
		              g_conf.create ? "; --create makes no file under /dev"
		                            : "");
	return refuse(HINT_GIVEN, "%s does not exist; give --create to make it a file",
	              g_conf.target_shown);
}

int refuse_busy(const struct stat &st)
{
	static mount_found m;
	// A failed search is not reported as a failure: the device is already known to be in use, so
	// the run is refused either way, only without naming a mount point.
	const int err = find_mount(st.st_rdev, m);
	if (err != 0 || !m.found)
		return refuse(NO_OVERRIDE, "%s is in use: held by another program",
		              g_conf.target_shown);
	return refuse(NO_OVERRIDE, "%s is in use: /dev/%s is mounted on %s",
	              g_conf.target_shown, m.name, shown_point(m.point));
}

int check_disk(target_info &t, const struct stat &st)
{
	static block_disk d;
	int err = block_disk_of(st.st_rdev, d);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, "(finding its disk)");
	// The lock is asked for on the whole disk. Where the target is one, its own descriptor serves;
	// for a partition, lock_fd is replaced below by a descriptor of the disk that holds it. With
	// /dev/sda1 as target, d.whole is "sda" and /dev/sda is what gets locked.
	int lock_fd = t.fd;
	if (d.partition != 0) {
		if (!g_conf.overwrite)
			return refuse(BY_OVERWRITE, "%s is partition %u of /dev/%s; "
			                     "offsets count from the start of the "
			                     "partition",
			              g_conf.target_shown, d.partition, d.whole);
		// "/dev/" and the closing null take 6 of the 8 extra bytes.
		char disk[DISK_NAME_MAX + 8];
		snprintf(disk, sizeof disk, "/dev/%s", d.whole);
		// Reading is enough here, as flock does not ask for write access. The descriptor stays
		// open in t when this returns, because a flock lock goes with its open file: closing it
		// here would give up the disk's lock before the copies are written.
		t.disk_fd = open(disk, O_RDONLY | O_CLOEXEC);
		if (t.disk_fd < 0)
			return sys_fail(disk, errno, "(the disk of the partition)");
		lock_fd = t.disk_fd;
	}
	err = lock_disk(lock_fd);
	// EWOULDBLOCK is another holder's lock, and so a refusal; any other error is a failure of the
	// locking itself. For a partition the message names the disk too, since the lock is not on the
	// target.
	if (err == EWOULDBLOCK && d.partition == 0)
		return refuse(NO_OVERRIDE, "%s is in use: another program holds its lock "
		                     "(flock)",
		              g_conf.target_shown);
	if (err == EWOULDBLOCK)
		return refuse(NO_OVERRIDE, "%s is in use: another program holds the lock "
		                     "of /dev/%s (flock)",
		              g_conf.target_shown, d.whole);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, "(locking its disk)");
	return 0;
}

int check_backing(const struct stat &st)
{
	static loop_use u;
	const int err = find_loop_in_use(st, u);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err,
		                "(looking for the loop devices it backs)");
	// A file that backs no loop device in use passes. Otherwise u.name is the loop device, and
	// u.mount.name the device that is mounted.
	if (!u.found)
		return 0;
	if (!u.mount.found)
		return refuse(NO_OVERRIDE, "%s backs /dev/%s, which is in use: held by "
		                     "another program",
		              g_conf.target_shown, u.name);
	return refuse(NO_OVERRIDE, "%s backs /dev/%s, which is in use: /dev/%s is "
	                     "mounted on %s",
	              g_conf.target_shown, u.name, u.mount.name,
	              shown_point(u.mount.point));
}


void reread_table(const target_info &t, const copy_list &copies)
{
	// One written copy is enough, even if others were skipped or failed.
	bool written = false;
	for (std::size_t k = 0; k < copies.n; k++)
		written = written || copies.slot[k].state == COPY_WRITTEN;
	// The order of the tests matters: the ioctl runs only when a copy was written on a target
	// marked over_table, and the lines below are reached only when it failed, so errno is its own.
	// It is kept in err before the calls that print the note can change it. BLKRRPART fails with
	// EBUSY, for one, while a partition of the disk is in use.
	if (!t.over_table || !written || ioctl(t.fd, BLKRRPART) == 0)
		return;
	// The copies are in place; only the kernel's view of the table is
	// old, until it reads the table again.
	const int err = errno;
	fprintf(stderr,
	        "%s: note: the kernel could not read the partition table of %s "
	        "again (%s); run 'partx -u %s', or take the card out and put it "
	        "back\n",
	        prog_name(), g_conf.target_shown, strerror(err),
	        g_conf.target_shown);
}
