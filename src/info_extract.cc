// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_extract.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "info_report.h"

namespace {

// The temporary file's name, beside the file it becomes: ".NAME.XXXXXX".
char tmp_path[PATH_MAX];

// Says on standard error what went wrong with path, the name shown as the
// reports show names.
void say(const char *path, const char *what)
{
	print_shown(stderr, *path ? path : "''");
	fprintf(stderr, ": %s\n", what);
}

// Sets tmp_path for path; false (ENAMETOOLONG) when it does not fit.
bool make_names(const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *base = slash ? slash + 1 : path;
	const auto dir_len = static_cast<int>(slash ? slash - path + 1 : 0);
	const int n = snprintf(tmp_path, sizeof tmp_path, "%.*s.%s.XXXXXX",
	                       dir_len, path, base);
	if (n < 0 || static_cast<std::size_t>(n) >= sizeof tmp_path) {
		errno = ENAMETOOLONG;
		return false;
	}
	return true;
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

bool same_file(const char *path, const char *input)
{
	struct stat a;
	struct stat b;
	return input != nullptr && stat(path, &a) == 0 && stat(input, &b) == 0 &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
	if (same_file(path, input)) {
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
	if (!make_names(path)) {
		say(path, strerror(errno));
		return EXTRACT_FAILED;
	}
	const int fd = mkstemp(tmp_path);
	if (fd < 0) {
		say(path, strerror(errno));
		return EXTRACT_FAILED;
	}
	int err = 0;
	if (fchmod(fd, mode) != 0 || !write_full(fd, p, n) || fsync(fd) != 0)
		err = errno;
	if (close(fd) != 0 && err == 0)
		err = errno;
	if (err == 0)
		err = put_in_place(path, force);
	if (err != 0) {
		(void)unlink(tmp_path); // gone, or never to be used
		say(path, err == EEXIST ? "exists: not overwritten without --force"
		                        : strerror(err));
		return err == EEXIST ? EXTRACT_EXISTS : EXTRACT_FAILED;
	}
	return EXTRACT_WRITTEN;
}
