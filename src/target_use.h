// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Who else uses a target, as the kernel tells it: the whole disk that a
// partition lies on (sysfs), where a device or one of its partitions is
// mounted (/proc/self/mountinfo), the loop device that a file backs and
// whether that device is in use, the lock that util-linux and udev take
// on a whole disk (flock), and whether a missing name lies under /dev.
// The text of those files is read by target_sysfs.h's pure functions.
#ifndef QUENMARK_TARGET_USE_H
#define QUENMARK_TARGET_USE_H

#include <climits>
#include <cstddef>

#include <sys/stat.h>
#include <sys/types.h>

#include "target_sysfs.h"

// The longest kernel name of a block device kept ("mmcblk0p1").
constexpr std::size_t DISK_NAME_MAX = 64;

// The disk that a block device is, or lies on.
struct block_disk {
	unsigned partition;        // its partition number, or 0 for a disk
	char name[DISK_NAME_MAX];  // its own kernel name, or empty
	char whole[DISK_NAME_MAX]; // the whole disk's kernel name, or empty
	dev_t whole_dev;           // the whole disk's numbers
};

// Finds the disk of the block device numbered dev through sysfs. Where
// sysfs does not know it, it is taken for a whole disk without a name.
// Returns 0, or an errno after a failure.
int block_disk_of(dev_t dev, block_disk &out);

// A mount of a device or of one of its partitions.
struct mount_found {
	bool found;
	char name[DISK_NAME_MAX];     // the kernel name of the device mounted
	char point[MOUNT_POINT_MAX];  // where
};

// Finds the first mount of the block device dev, or of a partition on it,
// in /proc/self/mountinfo. Returns 0, or an errno after a failure.
int find_mount(dev_t dev, mount_found &out);

// A loop device that a file backs, and what uses it.
struct loop_use {
	bool found;               // an attached loop device that is in use
	char name[DISK_NAME_MAX]; // its kernel name ("loop3")
	mount_found mount;        // where it or a partition of it is mounted
};

// Finds an attached loop device whose backing file is the regular file of
// status st and which is in use: mounted (it or a partition of it), held
// by another device (sysfs holders), or open exclusively. Returns 0, or an
// errno after a failure.
int find_loop_in_use(const struct stat &st, loop_use &out);

// Takes the lock on the whole disk open at fd that util-linux's tools and
// udev take (flock, exclusive), trying for a moment while another holds
// it. Returns 0, EWOULDBLOCK while another still holds it, or an errno.
int lock_disk(int fd);

// The folder that the file name lies in, in dir: the part before its last
// slash, "." for a bare name, "/" for a name in the root. False where it
// does not fit.
bool folder_of(const char *name, char (&dir)[PATH_MAX]);

// Whether the missing file name would lie in /dev or a folder under it,
// where a missing name is a device that is not there.
bool names_dev_folder(const char *name);

#endif
