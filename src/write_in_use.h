// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's target against what the system says of it, with the
// refusals that no option overrides (but a partition as TARGET, which
// --overwrite writes): a read-only target, a device in use (where it is
// mounted, or held), the whole disk's lock, a file behind a loop device in
// use, a missing name under /dev; and the partition table re-read once a
// copy has written over it.
#ifndef QUENMARK_WRITE_IN_USE_H
#define QUENMARK_WRITE_IN_USE_H

#include <sys/stat.h>

#include "write_run.h"

// Refuses a target that does not exist: under /dev a device that is not
// there, where --create makes nothing; elsewhere a file that --create
// makes. Returns the status of the refusal.
int refuse_missing(const char *name);

// Refuses the block device of status st, which Linux would not open
// exclusively: says where it or a partition of it is mounted, or that
// another program holds it. Returns the status of the refusal.
int refuse_busy(const struct stat &st);

// Refuses the missing target that --create would make where its folder
// is read-only, in a dry run too. Returns 0, or the status of a refusal
// or a failure, said.
int check_folder(const char *name);

// Refuses the target of status st, open at t.fd (or -1, where opening it
// for writing failed), where it is read-only. Returns 0, or the status of
// a refusal or a failure, said.
int check_read_only(const target_info &t, const struct stat &st);

// The checks of a block device open at t.fd, of status st, against its
// disk: a partition is refused unless --overwrite, as its offsets are not
// the disk's; the whole disk's lock is taken for the run, and another
// holder of it means the disk is in use. Returns 0, or the status of a
// refusal or a failure, said.
int check_disk(target_info &t, const struct stat &st);

// Refuses the regular file of status st where it backs a loop device
// that is in use, as that device itself is refused. Returns 0, or the
// status of a refusal or a failure, said.
int check_backing(const struct stat &st);

// After the copies are written: where one of them went over the whole
// disk's partition table, has the kernel read the table again, or says
// how to make it. Returns nothing: the copies are in place either way.
void reread_table(const target_info &t, const copy_list &copies);

#endif
