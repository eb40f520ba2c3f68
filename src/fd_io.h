// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Descriptor I/O that both programs share: reading to the end of the
// input, writing in full, and making sure the standard streams are open
// before any file is.
#ifndef QUENMARK_FD_IO_H
#define QUENMARK_FD_IO_H

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

// Reads until len bytes have arrived or the input ends, retrying an
// interrupted read, so that a pipe that delivers in pieces is read whole.
// Returns the count read, less than len only at the end of the input, or -1
// with errno set.
ssize_t read_full(int fd, void *buf, std::size_t len);

// Reads as read_full does, and sets got to the count read also when a read
// fails after some bytes have arrived, so that they are not lost with the
// failure. Returns 0, or the errno of the failure.
int read_most(int fd, void *buf, std::size_t len, std::size_t &got);

// Reads and drops up to limit bytes of a stream, through the len bytes at
// buf, from where it stands; sets count to the bytes read and ended when
// the stream ended first. Returns 0, or the errno of the failure.
int drain(int fd, void *buf, std::size_t len, std::uint64_t limit,
          std::uint64_t &count, bool &ended);

// Reads the start of a file whole: opens the file at path (standard input
// when path is null), refuses a directory (EISDIR), sets st to its status
// and reads up to len bytes into buf, their count into got. The file is
// closed again, unless fd is given: then its descriptor is left open
// there, for the caller to read on and close. Standard input is never
// closed. Returns 0, or the errno of the failure.
int read_head(const char *path, void *buf, std::size_t len, std::size_t &got,
              struct stat &st, int *fd = nullptr);

// The same at byte pos of a file that can be sought, with pread: the
// file's position stays where it was.
ssize_t pread_full(int fd, void *buf, std::size_t len, off_t pos);

// Writes all len bytes or fails with errno set: a short write is continued
// and an interrupted one retried; a write that takes nothing and gives no
// reason fails as a full device would, with ENOSPC.
bool write_full(int fd, const void *buf, std::size_t len);

// The same at byte pos of a file that can be sought, with pwrite: the
// file's position stays where it was.
bool pwrite_full(int fd, const void *buf, std::size_t len, off_t pos);

// Opens /dev/null on each closed descriptor 0, 1 and 2, for the direction
// its stream is not used, so that no later file takes a standard stream's
// number and using a closed stream still fails. Returns false with errno set
// if /dev/null cannot be opened.
bool std_fds_open();

#endif
