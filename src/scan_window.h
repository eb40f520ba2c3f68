// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The scan's window, as the two ways of reading a file share it (a stream
// in info_scan.cc, a sized file with its holes in scan_sized.cc): one
// scan's state, the places judged as far as the window holds their bytes,
// and the window filled.
#ifndef QUENMARK_SCAN_WINDOW_H
#define QUENMARK_SCAN_WINDOW_H

#include <cstddef>
#include <cstdint>

#include "info_scan.h"

// The file's bytes are read into the window this much at a time, or less
// where its data ends sooner: a 4 KiB extent of a sparse file costs a
// read of 4 KiB.
constexpr std::size_t PIECE = 1 << 18;
static_assert(PIECE + READ_MAX <= SCAN_WINDOW);

// One scan: the file, where it started, what it has found and what was
// made of it.
struct scan_state {
	scanner &sc;
	reader &rd;
	const consumer &use;
	const char *name;
	std::uint64_t start;   // the first place, from where the file starts
	unsigned found;        // headers found so far
	int status;            // the highest status that use gave
	bool stop;             // use said to stop
	// What is known of the file, in bytes from where it starts on disk
	// (standard input's start is where it stood).
	std::uint64_t file_base;
	bool sized;
	std::uint64_t size;    // sized: where the file ends
	// The window holds the file's bytes from base on, len of them; the
	// prefix registers, once prefix_on, were run over some of them.
	std::uint64_t base;
	std::size_t len;
	bool prefix_on;
};

// What the window holds when its places are judged.
enum window_state {
	MORE_TO_COME, // the file goes on past the window
	FILE_ENDED,   // the file holds no more than the window
	READ_FAILED,  // the read for more failed: the file may go on
};

// Judges the places from at on, short of places_end, as far as the window
// holds what each needs, and hands each header found on; leaves at at the
// first place not judged and need at where the window must reach for it.
// Returns false when the scan must stop.
bool judge_ready(scan_state &s, std::uint64_t &at, std::uint64_t places_end,
                 window_state w, std::uint64_t &need);

// Makes room in the window for at least want more bytes, dropping those
// before at.
void make_room(scan_state &s, std::uint64_t at, std::size_t want);

// Reads up to len bytes into the window's end; sets ended when the file
// gave fewer. Returns 0, or errno.
int fill(scan_state &s, int fd, std::size_t len, bool &ended);

// Looks at every place of a sized file from s.start to its end. Returns 0,
// or errno after a failure; sets scanned to the bytes looked at.
int scan_sized(int fd, const input_size &in, scan_state &s,
               std::uint64_t &scanned);

#endif
