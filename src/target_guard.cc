// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "target_guard.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

int target_read_only(const char *name, const struct stat &st, int fd,
                     read_only_kind &why)
{
	why = RO_WRITABLE;
	if (S_ISBLK(st.st_mode)) {
		int ro = 0;
		if (fd < 0)
			return 0;
		if (ioctl(fd, BLKROGET, &ro) != 0)
			return errno;
		if (ro != 0)
			why = RO_BLOCK_DEVICE;
		return 0;
	}
	struct statvfs vfs{};
	if ((fd >= 0 ? fstatvfs(fd, &vfs) : statvfs(name, &vfs)) != 0)
		return errno;
	if ((vfs.f_flag & ST_RDONLY) != 0) {
		why = RO_MOUNT;
		return 0;
	}
	// The right to write, as the kernel grants it to this run's user
	// (root passes where the file system lets it).
	if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0)
		return 0;
	if (errno == EACCES || errno == EPERM)
		why = RO_PERMISSION;
	else if (errno == EROFS)
		why = RO_MOUNT;
	else
		return errno;
	return 0;
}

const char *read_only_words(read_only_kind why)
{
	switch (why) {
	case RO_BLOCK_DEVICE:
		return "the block device is set read-only";
	case RO_MOUNT:
		return "its file system is mounted read-only";
	case RO_PERMISSION:
		return "no permission to write it";
	case RO_WRITABLE:
		break;
	}
	return "";
}
