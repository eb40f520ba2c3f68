// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What of a target is in use, as libblkid (util-linux) finds it: its
// partition table (an MBR's sector; a GPT's protective MBR, both headers
// and both arrays of entries), each partition, or a file system on a
// target without partitions. The layout is read, never parsed here:
// libblkid finds and checks the table, and only the places of a GPT's
// entries are taken from the header it found.
#ifndef QUENMARK_WRITE_LAYOUT_H
#define QUENMARK_WRITE_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "write_plan.h"

struct target_layout {
	extent e[EXTENTS_MAX]; // the extents in use
	std::size_t n;         // how many of e hold one
	char table[16];        // the table's type ("dos", "gpt"), or empty
	char fs[32];           // a file system's type ("ext4"), or empty
};

// Reads the layout of the target open at fd, of size bytes. Returns 0,
// or an errno after a failure (EIO where libblkid gives no reason).
int read_layout(int fd, std::uint64_t size, target_layout &out);

#endif
