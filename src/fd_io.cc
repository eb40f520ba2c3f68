// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "fd_io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads until len bytes have arrived or the input ends, retrying an
// interrupted read: with pread at pos, or with read where pos is negative.
// Sets got to the count read, also when a read fails after some bytes
// have arrived; returns 0, or the errno of the failure.
int read_loop(int fd, void *buf, std::size_t len, off_t pos, std::size_t &got)
{
	auto *p = static_cast<unsigned char *>(buf);
	got = 0;

	while (got < len) {
		const ssize_t n =
		        pos < 0 ? read(fd, p + got, len - got)
		                : pread(fd, p + got, len - got,
		                        pos + static_cast<off_t>(got));
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return errno;
		}
		got += static_cast<std::size_t>(n);
	}
	return 0;
}

ssize_t count_or_fail(int err, std::size_t got)
{
	if (err == 0)
		return static_cast<ssize_t>(got);
	errno = err;
	return -1;
}

// Writes all len bytes, continuing a short write and retrying an
// interrupted one: with pwrite at pos, or with write where pos is
// negative. A write that takes nothing fails with ENOSPC.
bool write_loop(int fd, const void *buf, std::size_t len, off_t pos)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	std::size_t done = 0;

	while (done < len) {
		const ssize_t n =
		        pos < 0 ? write(fd, p + done, len - done)
		                : pwrite(fd, p + done, len - done,
		                         pos + static_cast<off_t>(done));
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		if (n == 0) {
			errno = ENOSPC;
			return false;
		}
		done += static_cast<std::size_t>(n);
	}
	return true;
}

} // namespace

ssize_t read_full(int fd, void *buf, std::size_t len)
{
	std::size_t got = 0;
	const int err = read_loop(fd, buf, len, -1, got);
	return count_or_fail(err, got);
}

int read_most(int fd, void *buf, std::size_t len, std::size_t &got)
{
	return read_loop(fd, buf, len, -1, got);
}

ssize_t pread_full(int fd, void *buf, std::size_t len, off_t pos)
{
	std::size_t got = 0;
	const int err = read_loop(fd, buf, len, pos, got);
	return count_or_fail(err, got);
}

bool write_full(int fd, const void *buf, std::size_t len)
{
	return write_loop(fd, buf, len, -1);
}

bool pwrite_full(int fd, const void *buf, std::size_t len, off_t pos)
{
	return write_loop(fd, buf, len, pos);
}

bool std_fds_open()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lower descriptors are open by now, so open takes fd
		// itself, the lowest free number.
		if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0)
			return false;
	}
	return true;
}

int drain(int fd, void *buf, std::size_t len, std::uint64_t limit,
          std::uint64_t &count, bool &ended)
{
	count = 0;
	ended = false;
	while (count < limit && !ended) {
		const std::uint64_t left = limit - count;
		const std::size_t want =
		        left < len ? static_cast<std::size_t>(left) : len;
		std::size_t got = 0;
		const int err = read_loop(fd, buf, want, -1, got);
		count += got;
		if (err != 0)
			return err;
		ended = got < want;
	}
	return 0;
}

int read_head(const char *path, void *buf, std::size_t len, std::size_t &got,
              struct stat &st, int *fd)
{
	got = 0;
	const int in = path ? open(path, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
	if (in < 0)
		return errno;
	int err = fstat(in, &st) != 0 ? errno : 0;
	if (err == 0 && S_ISDIR(st.st_mode))
		err = EISDIR;
	if (err == 0)
		err = read_loop(in, buf, len, -1, got);
	if (fd != nullptr && err == 0) {
		*fd = in;
		return 0;
	}
	// Only read: a failing close loses nothing.
	if (path)
		(void)close(in);
	return err;
}
