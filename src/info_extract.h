// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info --extract: a payload written to a file of its own, whole or
// not at all. The bytes go to a temporary file in the folder of the file
// named, are synced, and the temporary file is renamed into place, and the
// folder synced; after any failure before the rename neither is left. The
// new file gets the mode that a newly created file gets, 0666 less the
// umask.
#ifndef QUENMARK_INFO_EXTRACT_H
#define QUENMARK_INFO_EXTRACT_H

#include <cstddef>

#include <sys/types.h>

// How an extraction went: written, or why not.
enum extract_outcome {
	EXTRACT_NONE,         // no extraction asked, or nothing to extract from
	EXTRACT_WRITTEN,      // the file holds the bytes
	EXTRACT_NO_HEADER,    // the bytes hold no header
	EXTRACT_INCONSISTENT, // the header is not consistent, and no --force
	EXTRACT_NOT_READ,     // the payload lies past the bytes read at the place
	EXTRACT_EXISTS,       // a file (or a link) is there, and no --force
	EXTRACT_IS_INPUT,     // the name is that of the file read
	EXTRACT_FAILED,       // it could not be written (errno); nothing is left
};

// Writes the n bytes at p to a new file at path with mode mode (the
// umask applied by the caller): an existing path, a symbolic link
// included, is replaced only when force is set, and never when it is the
// file input ("-" for standard input, null for none). Says on standard
// error what went wrong, naming path. Returns EXTRACT_WRITTEN,
// EXTRACT_EXISTS, EXTRACT_IS_INPUT or EXTRACT_FAILED.
extract_outcome extract_file(const char *path, const void *p, std::size_t n,
                             bool force, mode_t mode, const char *input);

// The checks that extract_file makes before it writes: EXTRACT_WRITTEN
// when path may be written, else why not, said on standard error.
extract_outcome extract_check(const char *path, bool force,
                              const char *input);

// Whether path names the same file as input (both exist and are one);
// input "-" is standard input, whatever it is open on.
bool names_input(const char *path, const char *input);

// The mode of a newly created file, 0666 less the process's umask, which
// is left as it was.
mode_t new_file_mode();

#endif
