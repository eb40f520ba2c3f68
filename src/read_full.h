// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Reading a file descriptor to the wanted count or to the end of the input.
#ifndef QUENMARK_READ_FULL_H
#define QUENMARK_READ_FULL_H

#include <cstddef>

#include <sys/types.h>

// Reads until len bytes have arrived or the input ends: a pipe or FIFO
// hands its data over in pieces, and an interrupted read is retried. Returns
// the count read, less than len only at the end of the input, or -1 with
// errno set.
ssize_t read_full(int fd, void *buf, std::size_t len);

#endif
