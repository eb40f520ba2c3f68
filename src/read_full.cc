// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "read_full.h"

#include <cerrno>

#include <unistd.h>

ssize_t read_full(int fd, void *buf, std::size_t len)
{
	auto *p = static_cast<unsigned char *>(buf);
	std::size_t got = 0;

	// A len of 0 returns 0 without calling read.
	while (got < len) {
		const ssize_t n = read(fd, p + got, len - got);
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			// Bytes that arrived before the failure stay in buf, but their count is lost.
			return -1;
		}
		got += static_cast<std::size_t>(n);
	}
	return static_cast<ssize_t>(got);
}
