// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write on an eMMC boot partition (/dev/mmcblkNbootM): the
// guard that Linux keeps on it, force_ro, cleared for the run's writes and
// set back to what it was after them, after a failure and when SIGINT,
// SIGTERM or SIGHUP ends the run; a partition that the card protects
// refused; and the card's boot configuration, read from EXT_CSD through
// the user area /dev/mmcblkN, reported with each copy. EXT_CSD is only
// read, never written: enabling a boot partition and its protection are
// left to mmc-utils, as some of their settings cannot be undone.
#ifndef QUENMARK_WRITE_EMMC_H
#define QUENMARK_WRITE_EMMC_H

#include <cstdint>

#include <sys/types.h>

#include "emmc_csd.h"
#include "info_report.h"

// What a run knows of its target as a boot partition.
struct emmc_target {
	bool boot;               // the target is an eMMC boot partition
	unsigned card, part;     // mmcblk<card>boot<part>
	char force_ro[EMMC_TEXT_MAX]; // its force_ro attribute
	char user[EMMC_TEXT_MAX];     // the card's user area
	int csd_err;             // 0 when EXT_CSD was read, else errno
	boot_config cfg;         // what EXT_CSD says, when it was read
	bool has_force_ro;       // the attribute is there
	bool locked;             // force_ro is 1 and makes the device read-only
	int attr_fd = -1;        // force_ro, open for writing, while locked
	bool cleared;            // this run cleared force_ro
	bool restored;           // and set it back to 1
	char text[3][EMMC_TEXT_MAX * 3]; // the report's lines and key
};

// Finds whether the block device that name names, of numbers rdev and
// open at fd, is an eMMC boot partition; if so, reads EXT_CSD (a failure
// is kept for the report, and the run goes on) and force_ro. Refuses a
// partition that EXT_CSD says is write-protected, and one that force_ro
// makes read-only while the run may not change it. Returns 0, or the
// status of a refusal or a failure, said.
int emmc_probe(emmc_target &e, const char *name, dev_t rdev, int fd);

// Clears force_ro where it makes the target read-only, before the first
// write, once a signal that ends the run would set it back; the device
// open at fd is then writable. Returns 0, or the status of a failure,
// said.
int emmc_unlock(emmc_target &e, int fd);

// Sets force_ro back to 1 where this run cleared it, and closes it.
// Returns 0, or the status of a failure, said with the command that sets
// it by hand.
int emmc_relock(emmc_target &e);

// Closes force_ro where the run opened it and did not clear it (a dry
// run, a refusal after it was opened).
void emmc_done(emmc_target &e);

// The lines and keys that a copy's report gets: force_ro, as the run
// left it or a dry run would, and the boot configuration ("emmc", null
// where the target is no boot partition).
void emmc_more(emmc_target &e, bool dry_run, report_more &m);

// The words that give the size of the target in a refusal of a copy
// past its end: "N bytes", or "a boot partition of N bytes".
const char *emmc_size_words(const emmc_target &e, std::uint64_t size);

#endif
