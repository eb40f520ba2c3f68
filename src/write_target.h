// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's target: opened as the run needs it, sized, and the
// copies' places checked against one another, against its end and its
// sectors, and against what its layout says is in use (write_layout).
#ifndef QUENMARK_WRITE_TARGET_H
#define QUENMARK_WRITE_TARGET_H

#include <sys/stat.h>

#include "write_run.h"

// Whether the two files of status a and b are one: the same device, or
// the same regular file.
bool same_inode(const struct stat &a, const struct stat &b);

// Opens the target as the run needs it, after the checks that its name
// allows: it exists (or --create), it is a regular file or a block
// device, it is not the image; a block device is opened exclusively, which
// Linux refuses while it or one of its partitions is mounted. Returns 0,
// or the status of a refusal or a failure, said.
int open_target(const image_info &img, target_info &t);

// The checks of the places against one another and against the target:
// each fits, no two overlap, on a block device each ends before its end
// and starts on a sector boundary, and none overwrites what the target's
// layout says is in use. Returns 0, or the status of a refusal, said.
int check_places(const image_info &img, const target_info &t,
                 const copy_list &copies);

#endif
