// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The fault shim's emulation of an eMMC (emmc_shim.cc), as fault_shim.cc
// calls it from its open, read, pread, write and close: device names
// mapped to the test's loop devices, and force_ro attributes that stand
// for a loop device's read-only flag. Its own entry points (ioctl and the
// stat family) are in emmc_shim.cc.
#ifndef QUENMARK_TESTS_EMMC_SHIM_H
#define QUENMARK_TESTS_EMMC_SHIM_H

#include <cstddef>

#include <sys/types.h>

// The path that an open or a stat of path reaches: the device that
// QUENMARK_EMMC_DEVICES maps the name to, else path itself.
const char *emmc_device(const char *path);

// Whether path is one of QUENMARK_EMMC_FORCE_RO's attributes; if so, opens
// it as flags ask and sets fd to the descriptor, or to -1 with errno set.
bool emmc_attr_open(const char *path, int flags, int *fd);

// Whether fd is an attribute that emmc_attr_open opened.
bool emmc_attr_fd(int fd);

// Reading the attribute gives its device's read-only flag, "0\n" or
// "1\n", from byte pos (at the descriptor's own position when pos is -1);
// writing "0" or "1" sets the flag.
ssize_t emmc_attr_read(int fd, void *buf, std::size_t count, off_t pos);
ssize_t emmc_attr_write(int fd, const void *buf, std::size_t count);

// Forgets fd, once it is closed.
void emmc_attr_close(int fd);

#endif
