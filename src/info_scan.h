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

// Scans the file at name, or standard input for "-", for headers at every
// SCAN_STEP from offset on, and reports each one found, in order of place,
// as a reading at its place would; or that none was found. A failure is
// reported after the headers found before it. Returns the file's exit
// status: 0 when at least one header was found and all are consistent, 1
// when any is not or none was found, 2 when the file cannot be read.
int scan_file(const char *name, std::uint64_t offset, bool json);

#endif
