// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Writing each result's payload out, as one piece of quenmark-info's
// consumer (--extract): to a file, whole or not at all (info_extract), to
// OUT.OFFSET for each header a scan finds, or to standard output. It says
// what the text report adds, a line; a failure says itself on standard
// error.
#ifndef QUENMARK_EXTRACT_CONSUMER_H
#define QUENMARK_EXTRACT_CONSUMER_H

#include <cstddef>

#include <sys/types.h>

#include "info_consumer.h"
#include "info_extract.h"
#include "info_report.h"

// Where payloads go, and what became of the result in hand.
struct extract_use {
	const char *out; // --extract's file, "-" for standard output
	bool force;      // --force
	bool per_place;  // a scan: each payload to OUT.OFFSET
	mode_t mode;     // the mode of a new file

	extract_outcome outcome;
	int err;                  // EXTRACT_FAILED: the errno
	std::size_t written;      // EXTRACT_WRITTEN: the bytes
	char after[32];           // the report line's end: the bytes
};

// Writes the payload of f where out says, when f holds a header whose
// payload may be written. Returns false when nothing more can be written
// (standard output failed).
bool extract_take(extract_use &x, const found_place &f);

// Adds the text report's line on the extraction of f's payload to m.
void extract_more(extract_use &x, const found_place &f, report_more &m);

// Why the payload was not written, in the report's words ("" when it
// was, or nothing was asked).
const char *extract_why_not(const extract_use &x);

// Whether the payload was not written for a reason that no report shows:
// no header, not consistent, or not read whole.
bool extract_untold(const extract_use &x);

// Whether the extraction failed, or was refused for its file: status 2.
bool extract_failed(const extract_use &x);

#endif
