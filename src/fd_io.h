// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Descriptor I/O that both programs share: reading to the end of the
// input, writing in full, and making sure the standard streams are open
// before any file is.
#ifndef QUENMARK_FD_IO_H
#define QUENMARK_FD_IO_H

#include <cstddef>

#include <sys/types.h>

// Reads until len bytes have arrived or the input ends: a pipe or FIFO
// hands its data over in pieces, and an interrupted read is retried. Returns
// the count read, less than len only at the end of the input, or -1 with
// errno set.
ssize_t read_full(int fd, void *buf, std::size_t len);

// The same at byte pos of a file that can be sought, with pread: the
// file's position stays where it was.
ssize_t pread_full(int fd, void *buf, std::size_t len, off_t pos);

// Writes all len bytes or fails: a short write is followed by another until
// everything is out or the system reports why it cannot go on. Returns
// false with errno set on failure.
bool write_full(int fd, const void *buf, std::size_t len);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later can take a standard stream's number and
// receive text meant for the terminal. Each is opened in the direction its
// stream is not used (standard input for writing, the outputs for reading),
// so that it behaves as the closed stream did: what is written to a closed
// standard output still fails, and reading a closed standard input still
// fails. Returns false with errno set if /dev/null cannot be opened.
bool std_fds_open();

#endif
