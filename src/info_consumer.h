// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What quenmark-info's reading hands on: each place read, at -o or found by
// a scan, each file that could not be read, and each scan that found
// nothing, as one value given to one consumer that main sets up. Reporting
// it as text or JSON is one thing a consumer does with it; the reading
// itself neither prints nor decides the exit status.
#ifndef QUENMARK_INFO_CONSUMER_H
#define QUENMARK_INFO_CONSUMER_H

#include <cstdint>

#include "info_read.h"

// What one result is.
enum found_kind {
	FOUND_HEADER, // the bytes at one place were read and judged
	FOUND_ERROR,  // the file could not be opened or read (further)
	FOUND_NONE,   // a scan looked at the whole file and found no header
};

// One result, as it is found. Everything it points at stays valid only
// during the call that hands it on.
struct found_place {
	found_kind kind;
	const char *name;      // the file, as named on the command line
	std::uint64_t offset;  // the place, in bytes from where the file
	                       // starts; for an error or none, the offset asked
	bool show_offset;      // a scan's find, or -o other than 0: the text
	                       // report names the offset
	int err;               // FOUND_ERROR: the errno
	const char *why;       // FOUND_ERROR: or null; else what the JSON
	                       // report says in place of err's text, whose
	                       // message is on standard error already
	std::uint64_t scanned; // FOUND_NONE: the bytes looked at, to the end
	place_result result;   // FOUND_HEADER: the header's 1024 bytes, the
	                       // verdict and flags, the length, and the
	                       // payload bytes read (result.payload and
	                       // result.payload_len, in the reader's buffer or
	                       // the scan's window)
};

// What a consumer made of one result.
struct consume_result {
	int status; // the exit status it earns: 0, 1 or 2
	bool stop;  // nothing more can be done: the output failed
};

// The consumer: a function and the state it owns, which main sets up;
// and, where what it takes may be held back for a while (the reports of a
// scan, put out a few times a second), what a scan calls before each read:
// what is held goes out once it is due, and at once when the read may
// wait for its input.
struct consumer {
	consume_result (*take)(void *self, const found_place &f);
	void *self;
	// Null for none. No default member initializer: in a static
	// record, one would be written at start-up, a page fault for nothing.
	void (*idle)(void *self, bool may_wait);
};

inline consume_result hand_on(const consumer &c, const found_place &f)
{
	return c.take(c.self, f);
}

inline void idle_now(const consumer &c, bool may_wait)
{
	if (c.idle != nullptr)
		c.idle(c.self, may_wait);
}

// The exit status that a result earns by itself: 0 or 1 by its header's
// consistency, 1 for a scan that found none, 2 for a file that could not
// be read.
inline int exit_status(const found_place &f)
{
	switch (f.kind) {
	case FOUND_HEADER:
		return hdr_consistent(f.result.check) ? 0 : 1;
	case FOUND_NONE:
		return 1;
	case FOUND_ERROR:
		break;
	}
	return 2;
}

#endif
