// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What keeps a target from being written, asked of the system before the
// first byte is: a target that is read-only (a block device the kernel
// has set read-only, a file on a file system mounted read-only, a file
// that the run may not write). No option of the writer gives way to it.
// And the file that --create makes, taken away again by a signal that
// ends the run before a copy is in it.
#ifndef QUENMARK_TARGET_GUARD_H
#define QUENMARK_TARGET_GUARD_H

#include <sys/stat.h>

// Why a target cannot be written.
enum read_only_kind {
	RO_WRITABLE,     // nothing found that stands in the way
	RO_BLOCK_DEVICE, // a block device set read-only (BLKROGET)
	RO_MOUNT,        // a file on a file system mounted read-only
	RO_PERMISSION,   // a file that the run has no right to write
};

// Whether the target name, a regular file or a block device of status st,
// is read-only, in why. fd is the target open (read-only in a dry run), or
// -1 where opening it for writing failed; a block device is asked through
// fd, so one that could not be opened says RO_WRITABLE. Returns 0, or an
// errno after a failure.
int target_read_only(const char *name, const struct stat &st, int fd,
                     read_only_kind &why);

// The words that say why, after "TARGET is read-only: ".
const char *read_only_words(read_only_kind why);

// Whether the missing file name could be made in its folder, as --create
// makes it: RO_MOUNT where the folder's file system is mounted read-only,
// RO_PERMISSION where the run may not make a file in it; in why. Returns
// 0, or an errno after a failure.
int folder_read_only(const char *name, read_only_kind &why);

// The words that say why, after "TARGET cannot be made: ".
const char *folder_read_only_words(read_only_kind why);

// Creates the target name, a new regular file, for a run with --create;
// until made_file_kept is called, a signal that ends the run (SIGHUP,
// SIGINT, SIGTERM, unless ignored when the run started) removes it first,
// as a failure does. Returns the descriptor, or -1 with errno set.
int create_made_file(const char *name);

// The file that create_made_file made holds a copy now: it stays.
void made_file_kept();

#endif
