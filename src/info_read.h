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

// Most bytes of one place that quenmark-info reads, whatever its header
// says: the largest image and one byte more, to tell whether the file goes
// on.
constexpr std::size_t READ_MAX = IMG_MAX + 1;

// How far to read a file to judge its header, never past READ_MAX: a wanted
// payload and one byte beyond (does the file go on?); else the header alone
// of a sized file (its size tells the rest) or of bytes that hold none,
// and READ_MAX of a stream.
constexpr std::uint64_t read_end(const boot_hdr &h, bool sized)
{
	if (payload_wanted(h))
		return check_end(h) + 1;
	return sized || hdr_absent(h) ? BOOT_HDR_SIZE : READ_MAX;
}

// What one place of a file holds: its header and what it tells.
struct place_result {
	boot_hdr hdr;       // the header's 1024 bytes, zero past a short file's end
	std::uint32_t crc;  // CRC-32 of the payload bytes read
	hdr_report check;   // the verdict, the flags and the note
	std::uint64_t len;  // bytes from the header's place to the file's end,
	bool exact;         // or, when not exact, the count read
	// The payload bytes that were read, where the header puts them (none
	// for bytes that hold no header): in the static buffer they were read
	// into, so valid until the next reading into it.
	const unsigned char *payload;
	std::size_t payload_len;
};

// What is known of the file beyond the bytes of one place.
struct place_extent {
	bool ended;              // the file holds no more than the bytes given
	bool sized;              // its size is known:
	std::uint64_t size_left; // its length from the place on
	bool to_bound = false;   // read to READ_MAX whatever the header, as a
	                         // stream is
};

// How far a file's length is known before it is read.
struct input_size {
	bool seekable;       // a regular file or a block device: read with pread
	bool sized;          // its size is known
	bool holes;          // a regular file with fewer blocks than its size:
	                     // SEEK_DATA may skip its holes
	std::uint64_t size;  // its length in bytes, when sized
};

// What a consumer does with a payload's bytes as a reader that drops them
// reads them: begin is given the place's header, then span each run of the
// place's bytes as it is read, at its offset from the place (the header's
// own bytes first).
struct payload_feed {
	void (*begin)(void *self, const boot_hdr &h);
	void (*span)(void *self, std::uint64_t at, const unsigned char *p,
	             std::size_t n);
	void *self;
};

// The bytes one place is read into, and standard input's result, which
// stays for a second "-": what the reading keeps from one file to the next.
// No default member initializers: in a static record, they would be
// written at start-up, a page fault for nothing.
struct reader {
	// Whether the consumer needs no payload bytes kept whole, only their
	// CRC and what feed makes of them: then they are read in pieces of
	// 64 KiB into one buffer, used again for each (a run that reports one
	// image touches a third of the memory, and pays for a third of the
	// page faults), each piece handed to feed (when its span is set), and
	// the result's payload is null; else read whole into the place's
	// buffer. Standard input's payload is kept whole where there is a feed,
	// for a second "-", which is fed nothing.
	bool drop_payload;
	payload_feed feed;
	// Whether each place is read to READ_MAX whatever its header says, as
	// a stream is, so that a payload out of bounds is had up to where the
	// file ends (--force --extract).
	bool to_bound;
	// The piece buffer before the place: a file's header, read into the
	// place's first bytes, then shares a page with the last piece.
	unsigned char skipped[1 << 16];      // a stream's bytes read and
	                                     // dropped; a payload's pieces
	unsigned char place[READ_MAX];       // the place last read
	unsigned char stdin_place[READ_MAX]; // standard input's place
	bool stdin_read;                     // standard input has been read:
	int stdin_err;                       // errno of its failure, or 0,
	place_result stdin_res;              // else what it held
};

// Sizes the file open at fd: a regular file by its status, a block device
// by BLKGETSIZE64. Returns 0, or errno after a failure.
int size_input(int fd, input_size &in);

// Judges the header at the start of the n bytes at p, the bytes of a file
// from the header's place on, with what is known of the file beyond them.
// Only as many bytes as read_end asks for are looked at, so p may hold
// more; it must hold that many unless the file ends sooner. The same bytes
// get the same result however they were read. The result's payload points
// into p.
//
// The payload's CRC register is run over its bytes, unless crc is given:
// then it is crc's function of the payload bytes (which lie in p), the
// register of CRC32_INIT run over them, had another way.
struct payload_crc {
	std::uint32_t (*reg)(void *self, const unsigned char *payload,
	                     std::size_t len);
	void *self;
};
place_result judge_place(const unsigned char *p, std::size_t n,
                         const place_extent &ext,
                         const payload_crc *crc = nullptr);

// Reads the place at byte pos of the file open at fd, sized as in says,
// into buf (READ_MAX bytes), and judges it: with pread in a file that can
// be sought, whose position stays where it was; in a stream, pos bytes are
// first read and dropped from where it stands, into rd.skipped. Returns 0,
// or errno after a failure.
int read_at(reader &rd, unsigned char *buf, int fd, const input_size &in,
            std::uint64_t pos, place_result &out);

// Reads and drops up to left bytes of a stream into rd.skipped; sets ended
// when it ends first. Returns 0, or errno after a failure.
int skip_stream(reader &rd, int fd, std::uint64_t left, bool &ended);

// Reads the file at name, or standard input for "-", at offset bytes from
// where it starts (where standard input stands). Standard input is read
// once: a second "-" gets what the first found, its payload still in
// rd.stdin_place. Returns 0 or the errno of the failure, which is not
// reported.
int read_file(reader &rd, const char *name, std::uint64_t offset,
              place_result &out);

#endif
