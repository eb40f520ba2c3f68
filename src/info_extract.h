// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info --extract: a payload written to a file of its own, whole or
// not at all. The bytes go to a temporary file in the folder of the file
// named, are synced, and the temporary file is renamed into place; after
// any failure neither is left. The new file gets the mode that a newly
// created file gets, 0666 less the umask.
#ifndef QUENMARK_INFO_EXTRACT_H
#define QUENMARK_INFO_EXTRACT_H

#include <cstddef>

#include <sys/types.h>

// How an extraction went.
enum extract_outcome {
	EXTRACT_WRITTEN, // the file holds the bytes
	EXTRACT_EXISTS,  // a file (or a link) is there, and force was not given
	EXTRACT_IS_INPUT, // the name is that of the file read
	EXTRACT_FAILED,  // it could not be written; nothing is left
};

// Writes the n bytes at p to a new file at path with mode mode (the
// umask applied by the caller): an existing path, a symbolic link
// included, is replaced only when force is set, and never when it is the
// file input (null for none, as for standard input). Says on standard
// error what went wrong, naming path.
extract_outcome extract_file(const char *path, const void *p, std::size_t n,
                             bool force, mode_t mode, const char *input);

// The checks that extract_file makes before it writes: EXTRACT_WRITTEN
// when path may be written, else why not, said on standard error.
extract_outcome extract_check(const char *path, bool force,
                              const char *input);

// Whether path names the same file as input (both exist and are one).
bool same_file(const char *path, const char *input);

// The mode of a newly created file, 0666 less the process's umask, which
// is left as it was.
mode_t new_file_mode();

#endif
