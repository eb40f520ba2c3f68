// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What quenmark-write's rooms share: the configuration record that the
// command line fills, the run record that the run passes down (the image,
// the target, the copies, the reading back and its reports), and the
// messages that refuse a run or say what failed.
#ifndef QUENMARK_WRITE_RUN_H
#define QUENMARK_WRITE_RUN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include "compare_consumer.h"
#include "info_compare.h"
#include "info_read.h"
#include "info_report.h"
#include "utf8.h"
#include "write_emmc.h"
#include "write_order.h"
#include "write_plan.h"

// The command line, the run's whole configuration.
struct write_conf {
	std::uint64_t offsets[PLACES_MAX]; // -o, in the order given
	std::size_t noffsets;
	bool backup;  // -b: a copy at the header's bofs too
	bool dry_run; // -n: check and report, write nothing
	bool json;    // -j: the reports as one JSON array
	bool create;  // --create: a missing target becomes a regular file
	bool force;   // --force: an image without a consistent header, a
	              // place off a sector boundary
	bool overwrite; // --overwrite: over what the target holds (a
	                // partition table, a partition, a file system)
	const char *image;
	const char *target;
	// The two names as messages show them, as quenmark-info's reports
	// do, so that no name can make up lines or steer a terminal.
	const char *image_shown;
	const char *target_shown;
};

extern write_conf g_conf;

// The image: how much of it is a copy, and what it is.
struct image_info {
	const unsigned char *bytes; // its first READ_MAX bytes, as read
	std::size_t len;        // bytes of each copy: header and payload
	std::uint64_t left_out; // bytes of the image after them
	bool unread;            // and more of a stream, not read
	place_result judged;    // its header, judged as quenmark-info does
	build_ref build;        // the copy's bytes, as each copy is compared
	struct stat st;         // the file read, to tell it from the target
};

// The target, once opened.
struct target_info {
	int fd;
	bool block;          // a block device; else a regular file
	bool missing;        // --create: not there yet, made when written
	std::uint64_t size;  // its length in bytes
	unsigned sector;     // a block device's logical sector size
	// The whole disk, open for its lock where the target is a partition
	// of it; else -1, and the target's own descriptor holds the lock.
	int disk_fd = -1;
	// --overwrite: a copy goes over the whole disk's partition table,
	// which the kernel is asked to read again once it is written.
	bool over_table = false;
	emmc_target emmc{};  // a block device: what it is as a boot partition
};

// What became of each copy.
enum copy_state {
	COPY_PLANNED,   // to be written (or, in a dry run, would be)
	COPY_UNCHANGED, // the place held the image already
	COPY_WRITTEN,   // written and synced
};

// One copy: where it goes and what became of it.
struct copy_slot {
	std::uint64_t at;
	copy_state state;
};

// The copies of a run: -o's places in the order given, then -b's; what
// each place held before the run, the headers standing near them (some
// cleared first), and the order in which they are written.
struct copy_list {
	copy_slot slot[PLACES_MAX];
	std::size_t n;
	std::uint64_t at[PLACES_MAX];    // each slot's place
	place_before before[PLACES_MAX]; // what its place holds when its
	                                 // copy comes
	old_hdr *old;                    // the headers near the copies, in
	std::size_t nold;                // order of place
	copy_order order;
};

// The reports on the copies, the run's consumer of each copy read back:
// compared with the image as quenmark-info --compare compares, then
// reported with the copy's own lines and keys.
struct copy_reports {
	report_out out;
	compare_use compare; // the image as the build
	const image_info *img;
	emmc_target *emmc;   // the target as a boot partition
	copy_state state;    // the copy in hand
	std::size_t k;       // its index among the copies
	bool good;           // it read back as the image
	char note[80];       // the text report's note on the image's rest
	char cleared[160];   // and on the old headers cleared first
	std::uint64_t cleared_at[OLD_MAX]; // their places, for the JSON key
	std::size_t ncleared;
};

// Everything one run holds, passed down to the rooms. Static, as the
// reader's buffers are large.
struct write_run {
	image_info img;
	target_info target;
	copy_list copies;
	reader rd;            // the copies read back, as quenmark-info reads
	copy_reports reports;
};

inline unsigned long long ull(std::uint64_t v)
{
	return static_cast<unsigned long long>(v);
}

// What gives way to a refusal, which its message names.
enum refusal_override {
	NO_OVERRIDE,  // nothing: "; no option overrides this"
	BY_FORCE,     // "; give --force to write it anyway"
	BY_OVERWRITE, // "; give --overwrite to write it anyway"
	HINT_GIVEN,   // the message says itself what to give
};

// The message said last: room for two names as shown and the words
// around them; where a refusal's words are put.
constexpr std::size_t MESSAGE_MAX = NAME_PIECE_MAX * 2 * 4096 + 512;
char *message_buffer();

// The end of a refusal whose words are in message_buffer(): what
// overrides it added, and the whole said. Returns 2.
int refusal_end(refusal_override by);

// Says that a check refuses the run, in the words of fmt and its
// arguments, and what overrides it; returns the status of a refusal, 2.
template <typename... Args>
int refuse(refusal_override by, const char *fmt, Args... args)
{
	if constexpr (sizeof...(args) == 0)
		snprintf(message_buffer(), MESSAGE_MAX, "%s", fmt);
	else
		snprintf(message_buffer(), MESSAGE_MAX, fmt, args...);
	return refusal_end(by);
}

// Says what went wrong with a file, in the system's style, and what was
// being done (or null); returns 2.
int sys_fail(const char *name, int err, const char *doing);

// The last message that refuse or sys_fail said, without the program's
// name and the line's end, for the JSON report.
const char *last_message();

// Runs the configuration's copies from the image read to the reports.
// Returns the exit status.
int write_main(write_run &r);

#endif
