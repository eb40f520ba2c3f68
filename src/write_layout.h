// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What of a target is in use: its partition tables as read by hand
// (layout_parse: an MBR, a hybrid MBR's entries, the chain of EBRs, a
// GPT at sectors of 512 or 4096 bytes, both headers and both arrays of
// entries, all of the target where a protective MBR has no GPT that can
// be read behind it), and what libblkid (util-linux) finds: any other
// partition table and its partitions, or a file system, swap or the like
// on a target without partitions.
#ifndef QUENMARK_WRITE_LAYOUT_H
#define QUENMARK_WRITE_LAYOUT_H

#include <cstdint>

#include "layout_parse.h"

// Reads the layout of the target open at fd, of size bytes. Returns 0,
// or an errno after a failure (EIO where libblkid gives no reason).
int read_layout(int fd, std::uint64_t size, target_layout &out);

#endif
