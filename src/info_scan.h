// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info --scan: every header in a whole file, such as the dump of a
// card or an eMMC, the device itself or a stream of it.
#ifndef QUENMARK_INFO_SCAN_H
#define QUENMARK_INFO_SCAN_H

#include <cstddef>
#include <cstdint>

#include "boot_hdr.h"
#include "crc32_prefix.h"
#include "info_consumer.h"
#include "info_read.h"
#include "scan_progress.h"

// Headers are looked for at every step of this many bytes: a sector.
constexpr std::size_t SCAN_STEP = 512;
// The bytes a place must have to be looked at: up to the end of pofs.
constexpr std::size_t SCAN_NEED = POFS_OFS + 4;

// Whether the bytes at p, at least SCAN_NEED of them, hold a header: both
// fixed fields, sofs and pofs, hold their values. Asking for both keeps
// random data from passing for a header.
constexpr bool fixed_fields_hold(const unsigned char *p)
{
	return p[SOFS_OFS] == (SOFS_VALUE & 0xFF) &&
	       p[SOFS_OFS + 1] == SOFS_VALUE >> 8 && p[SOFS_OFS + 2] == 0 &&
	       p[SOFS_OFS + 3] == 0 && p[POFS_OFS] == (POFS_VALUE & 0xFF) &&
	       p[POFS_OFS + 1] == POFS_VALUE >> 8 && p[POFS_OFS + 2] == 0 &&
	       p[POFS_OFS + 3] == 0;
}

// A file is read into a window that keeps, for every place not yet
// judged, the bytes that judging a header there may take (up to
// READ_MAX).
constexpr std::size_t SCAN_WINDOW = 1 << 21;

// What the scans of one run keep: the window that a sized file's pieces
// and a stream's bytes are read into, the prefix registers over the
// payloads found in it, and the progress line.
struct scanner {
	unsigned char window[SCAN_WINDOW];
	crc32_prefix prefix;
	progress_line progress;
};

// Sets up the scans of a run: the progress line is drawn when standard
// error is a terminal.
void scanner_init(scanner &sc);

// Scans the file at name, or standard input for "-", for headers at every
// SCAN_STEP from offset on, and hands each one found to use, in order of
// place, as a reading at its place would, as soon as it is found; then
// the failure that ended the scan, or that none was found. The payload of
// a header found lies in sc.window. Standard input is scanned from where it stands, and left
// there. Returns the highest status that use gave, and sets stop when use
// said to stop.
int scan_file(scanner &sc, reader &rd, const char *name, std::uint64_t offset,
              const consumer &use, bool &stop);

#endif
