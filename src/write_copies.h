// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's copies: what each place holds before the run, and the
// copies written in the order and the steps of the plan (write_plan), each
// step synced, so that a run cut short leaves each place with its old
// image, no header, or the new image.
#ifndef QUENMARK_WRITE_COPIES_H
#define QUENMARK_WRITE_COPIES_H

#include "write_run.h"

// Looks at what each place holds now: a copy whose place holds the image
// already is left alone, and one whose place holds a header clears it
// first. Returns 0, or the status of a failure, said.
int plan_copies(const image_info &img, const target_info &t,
                copy_list &copies);

// Writes every copy that is not in place yet; a target that --create
// makes is created here, once the checks have passed, and removed again
// when the run fails before any copy is in place. Returns 0, or the
// status of a failure, said with the copies in place and not.
int write_copies(const image_info &img, target_info &t, copy_list &copies);

#endif
