// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The yardstick for the scan of a sparse file: finds each stretch of data
// with SEEK_DATA and SEEK_HOLE and reads it, and nothing else, in reads of
// up to 256 KiB into one buffer; what a scan of its data cannot do with
// less.
//
//   read_extents FILE
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

unsigned char buf[1 << 18];

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		fputs("usage: read_extents FILE\n", stderr);
		return 2;
	}
	const int fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		perror(argv[1]);
		return 1;
	}
	off_t at = 0;
	for (;;) {
		const off_t data = lseek(fd, at, SEEK_DATA);
		if (data < 0 && errno == ENXIO)
			break;
		const off_t hole = data < 0 ? -1 : lseek(fd, data, SEEK_HOLE);
		if (hole < 0) {
			perror(argv[1]);
			return 1;
		}
		for (at = data; at < hole;) {
			const off_t left = hole - at;
			const size_t want = left < static_cast<off_t>(sizeof buf)
			                            ? static_cast<size_t>(left)
			                            : sizeof buf;
			const ssize_t n = pread(fd, buf, want, at);
			if (n <= 0) {
				if (n < 0)
					perror(argv[1]);
				return n < 0 ? 1 : 0;
			}
			at += n;
		}
	}
	return close(fd) == 0 ? 0 : 1;
}
