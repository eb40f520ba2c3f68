// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "target_guard.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "ending_signals.h"
#include "target_use.h"

namespace {

// The name of the file that the run made, while it holds no copy: a
// signal that ends the run removes it first.
const char *volatile made_name;

void remove_made(int sig)
{
	const char *name = made_name;
	if (name != nullptr)
		(void)unlink(name); // async-signal-safe, as are the others
	end_by_signal(sig);
}

} // namespace

int create_made_file(const char *name)
{
	const int err = catch_ending_signals(remove_made);
	if (err != 0) {
		errno = err;
		return -1;
	}
	// The ending signals wait while the file is made and its name kept,
	// so that none comes between the two.
	sigset_t ending;
	sigset_t was;
	sigemptyset(&ending);
	for (const int sig : ENDING_SIGNALS)
		sigaddset(&ending, sig);
	if (sigprocmask(SIG_BLOCK, &ending, &was) != 0)
		return -1;
	const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	const int open_err = errno;
	if (fd >= 0)
		made_name = name;
	if (sigprocmask(SIG_SETMASK, &was, nullptr) != 0) {
		const int mask_err = errno;
		if (fd >= 0) {
			made_name = nullptr;
			(void)unlink(name);
			(void)close(fd);
		}
		errno = mask_err;
		return -1;
	}
	errno = open_err;
	return fd;
}

void made_file_kept()
{
	made_name = nullptr;
}

namespace {

// Whether this run's user may use path as mode asks, as the kernel
// judges it: why is left as it is where it may, and says what stops it
// where it may not. Returns 0, or errno for any other failure.
int access_judged(const char *path, int mode, read_only_kind &why)
{
	if (faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0)
		return 0;
	if (errno == EACCES || errno == EPERM)
		why = RO_PERMISSION;
	else if (errno == EROFS)
		why = RO_MOUNT;
	else
		return errno;
	return 0;
}

} // namespace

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
	return access_judged(name, W_OK, why);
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

int folder_read_only(const char *name, read_only_kind &why)
{
	why = RO_WRITABLE;
	char dir[PATH_MAX];
	if (!folder_of(name, dir))
		return ENAMETOOLONG;
	struct statvfs vfs{};
	if (statvfs(dir, &vfs) != 0)
		return errno == ENOENT ? 0 : errno; // the create says so
	if ((vfs.f_flag & ST_RDONLY) != 0) {
		why = RO_MOUNT;
		return 0;
	}
	// Making a name in a folder takes the right to write it and to pass
	// through it.
	return access_judged(dir, W_OK | X_OK, why);
}

const char *folder_read_only_words(read_only_kind why)
{
	switch (why) {
	case RO_MOUNT:
		return "its folder's file system is mounted read-only";
	case RO_PERMISSION:
		return "no permission to make a file in its folder";
	case RO_BLOCK_DEVICE:
	case RO_WRITABLE:
		break;
	}
	return "";
}
