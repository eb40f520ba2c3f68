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

// Drops the target's cached pages over each copy, so that what is read
// back comes from the medium (the page cache of a file or of a block
// device); the rest of the target's cache stays. Returns 0, or errno.
int drop_cache(const target_info &t, const image_info &img,
               const copy_list &copies);

// Sets up the reports of the run, before anything can be refused.
void reports_begin(write_run &r);

// Reads back and reports each copy of the run, in order, until standard
// output fails or a read fails (reported as an error, in JSON an object
// with its "error"); sets all_same when every copy read back is the
// image. The JSON array is closed either way. Returns 0, or the status of
// a failed read, said.
int read_back(write_run &r, bool &all_same);

// Reports a run that was refused or failed before any copy was read
// back: in JSON, an array of one object whose "error" is the message
// said last. Nothing in the text report, as the message says it.
void report_refusal(write_run &r);

#endif
