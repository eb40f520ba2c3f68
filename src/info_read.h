// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info's reading: the header at one place of a file, the payload
// it points at as far as that is wanted, and what the bytes say of it.
// It is meant for files of unknown origin: whatever a header says, no more
// than READ_MAX bytes are read from the header's place.
#ifndef QUENMARK_INFO_READ_H
#define QUENMARK_INFO_READ_H

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "boot_hdr.h"
#include "hdr_check.h"

// What one place of a file holds: its header and what it tells.
struct place_result {
	boot_hdr hdr;       // the header, zero past the end of a short file
	std::uint32_t crc;  // CRC-32 of the payload bytes read
	hdr_report r;       // the verdict, the flags and the note
	std::uint64_t len;  // bytes from the header's place to the file's end,
	bool exact;         // or, when not exact, the count read
};

// What was found in one file at the place asked for, or why it could not
// be read.
struct file_result {
	int err;            // errno of the failed open or read, or 0
	place_result at;    // when err is 0
};

// How far a file's length is known before it is read.
struct input_size {
	bool seekable;       // a regular file or a block device
	bool sized;          // its size is known
	bool holes;          // a regular file: SEEK_DATA may skip its holes
	std::uint64_t size;  // its length in bytes, when sized
};

// Sizes the file open at fd: a regular file by its status, a block device
// by BLKGETSIZE64. Returns 0, or errno after a failure.
int size_input(int fd, input_size &in);

// Judges the header at the start of the n bytes at p, the bytes of a file
// from the header's place on: ended says that the file holds no more, and
// size_left, when sized, is its length from that place. Only as many bytes
// as read_end asks for are looked at, so p may hold more; it must hold that
// many unless the file ends sooner. The same bytes get the same result
// however they were read.
place_result judge_place(const unsigned char *p, std::size_t n, bool ended,
                         bool sized, std::uint64_t size_left);

// Reads the header at byte pos of a sized file with pread, leaving the
// file's position alone, and judges it. Returns 0, or errno after a failure.
int read_place_at(int fd, std::uint64_t pos, const input_size &in,
                  place_result &out);

// Reads and drops up to left bytes of a stream; sets ended when it ends
// first. Returns 0, or errno after a failure.
int skip_stream(int fd, std::uint64_t left, bool &ended);

// Reads the file at name, or standard input for "-", at offset bytes from
// where it starts. Standard input is read once: a second "-" gets what the
// first found. A failure is returned in the result, not reported.
file_result inspect(const char *name, std::uint64_t offset);

#endif
