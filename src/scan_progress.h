// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info --scan's progress line on standard error, drawn only when
// that is a terminal, at most four times a second, and taken away before
// a report or a message, so that none runs into it.
#ifndef QUENMARK_SCAN_PROGRESS_H
#define QUENMARK_SCAN_PROGRESS_H

#include <cstdint>

#include <ctime>

// The progress line on standard error, when that is a terminal.
struct progress_line {
	bool on;         // standard error is a terminal
	bool shown;      // a line is on it now
	bool drawn;      // a line has been drawn in this run,
	timespec last;   // last at this time
};

// Sets the line up for a run: drawn when standard error is a terminal.
void progress_init(progress_line &pl);

// Writes the progress line, at most once per 250 ms: bytes scanned, the
// total when sized, and headers found.
void progress(progress_line &pl, std::uint64_t done, bool sized,
              std::uint64_t total, unsigned found);

// Takes the progress line off the terminal.
void progress_clear(progress_line &pl);

#endif
