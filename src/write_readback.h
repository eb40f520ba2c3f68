// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's reading back: the target's cached pages dropped, then
// each copy read from the medium as quenmark-info reads a place, compared
// with the image and reported as quenmark-info --compare reports, with
// the copy's own lines and keys.
#ifndef QUENMARK_WRITE_READBACK_H
#define QUENMARK_WRITE_READBACK_H

#include "write_run.h"

// Drops the target's cached pages, so that what is read next comes from
// the medium: the kernel's page cache of the file, and a block device's
// buffers (which needs the right to administer it; without that, the
// pages dropped are what is read again). Returns 0, or errno.
int drop_cache(const target_info &t);

// Reads back and reports each copy of the run, in order, until standard
// output fails; sets all_same when every copy read back is the image.
// Returns 0, or the status of a failed read, said.
int read_back(write_run &r, bool &all_same);

#endif
