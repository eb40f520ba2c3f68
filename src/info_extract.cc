// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_extract.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "ending_signals.h"
#include "fd_io.h"

namespace {

// The temporary file's name, in the folder of the file it becomes:
// ".quenmark-info.PID.N", whose length does not grow with the name's, so
// that any name that the folder can hold can be written.
char tmp_path[PATH_MAX];

// How many names a run tries before it gives up on a folder where each is
// taken.
constexpr unsigned TMP_TRIES = 100;

// The temporary file is there and not yet renamed: a signal that ends the
// run takes it away first.
volatile sig_atomic_t tmp_live;

void drop_tmp(int sig)
{
	if (tmp_live)
		(void)unlink(tmp_path); // async-signal-safe, as are the others
	end_by_signal(sig);
}

// Has each ending signal take the temporary file away before it ends the
// run, unless the signal was ignored when the run started. Returns 0 or
// errno.
int catch_ending()
{
	static bool caught;
	if (caught)
		return 0;
	const int err = catch_ending_signals(drop_tmp);
	caught = err == 0;
	return err;
}

// The length of path's folder, its last slash included: 0 for a name in
// the working folder.
int folder_len(const char *path)
{
	const char *slash = strrchr(path, '/');
	return static_cast<int>(slash ? slash - path + 1 : 0);
}

// Syncs the folder of path, so that a name just put there survives a
// crash. Returns 0 or errno.
int sync_folder(const char *path)
{
	char dir[PATH_MAX];
	const int len = folder_len(path);
	const int n = len == 0 ? snprintf(dir, sizeof dir, ".")
	                       : snprintf(dir, sizeof dir, "%.*s", len, path);
	if (n < 0 || static_cast<std::size_t>(n) >= sizeof dir)
		return ENAMETOOLONG;
	const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	int err = fsync(fd) == 0 ? 0 : errno;
	if (close(fd) != 0 && err == 0)
		err = errno;
	return err;
}

// Says on standard error what went wrong with path, the name shown as the
// reports show names.
void say(const char *path, const char *what)
{
	put_name(stderr, path);
	fprintf(stderr, ": %s\n", what);
}

// Creates the temporary file for path, named into tmp_path, with mode
// (less the umask, as for any new file; no chmod, which some file systems
// refuse). Returns its descriptor, or -1 with errno set.
int create_tmp(const char *path, mode_t mode)
{
	const auto dir_len = folder_len(path);
	for (unsigned i = 0; i < TMP_TRIES; i++) {
		const int n = snprintf(tmp_path, sizeof tmp_path,
		                       "%.*s.quenmark-info.%ld.%u", dir_len, path,
		                       static_cast<long>(getpid()), i);
		if (n < 0 || static_cast<std::size_t>(n) >= sizeof tmp_path) {
			errno = ENAMETOOLONG;
			return -1;
		}
		const int fd = open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
		                    mode);
		tmp_live = fd >= 0;
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1; // EEXIST
}

// Puts the temporary file at path: over what is there when force is set,
// else only where nothing is (EEXIST otherwise). Returns 0 or errno.
int put_in_place(const char *path, bool force)
{
	if (!force) {
		if (renameat2(AT_FDCWD, tmp_path, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
			return 0;
		// A file system that cannot refuse to replace: the check made
		// before the writing stands.
		if (errno != EINVAL && errno != ENOSYS)
			return errno;
	}
	return rename(tmp_path, path) == 0 ? 0 : errno;
}

} // namespace

bool names_input(const char *path, const char *input)
{
	struct stat a;
	struct stat b;
	if (input == nullptr || stat(path, &a) != 0)
		return false;
	// Standard input is whatever it was opened on, a file among them.
	const int got = strcmp(input, "-") == 0 ? fstat(STDIN_FILENO, &b)
	                                        : stat(input, &b);
	return got == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

mode_t new_file_mode()
{
	const mode_t mask = umask(0);
	(void)umask(mask); // umask cannot fail
	return 0666 & ~mask;
}

extract_outcome extract_check(const char *path, bool force,
                              const char *input)
{
	if (names_input(path, input)) {
		say(path, "is the file read: not overwritten");
		return EXTRACT_IS_INPUT;
	}
	struct stat st;
	if (lstat(path, &st) == 0 && !force) {
		say(path, "exists: not overwritten without --force");
		return EXTRACT_EXISTS;
	}
	return EXTRACT_WRITTEN;
}

extract_outcome extract_file(const char *path, const void *p, std::size_t n,
                             bool force, mode_t mode, const char *input)
{
	const extract_outcome o = extract_check(path, force, input);
	if (o != EXTRACT_WRITTEN)
		return o;
	const int caught = catch_ending();
	if (caught != 0) {
		say(path, strerror(caught));
		return EXTRACT_FAILED;
	}
	const int fd = create_tmp(path, mode);
	if (fd < 0) {
		say(path, strerror(errno));
		return EXTRACT_FAILED;
	}
	int err = 0;
	if (!write_full(fd, p, n) || fsync(fd) != 0)
		err = errno;
	if (close(fd) != 0 && err == 0)
		err = errno;
	if (err == 0)
		err = put_in_place(path, force);
	if (err == 0) {
		tmp_live = 0;
		// In place: a failure now leaves the file, and says so.
		err = sync_folder(path);
		if (err != 0) {
			say(path, strerror(err));
			errno = err;
			return EXTRACT_FAILED;
		}
	}
	if (err != 0) {
		(void)unlink(tmp_path); // gone, or never to be used
		tmp_live = 0;
		say(path, err == EEXIST ? "exists: not overwritten without --force"
		                        : strerror(err));
		return err == EEXIST ? EXTRACT_EXISTS : EXTRACT_FAILED;
	}
	return EXTRACT_WRITTEN;
}
