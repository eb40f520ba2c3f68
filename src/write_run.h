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
#include "write_plan.h"

// The command line, the run's whole configuration.
struct write_conf {
	std::uint64_t offsets[PLACES_MAX]; // -o, in the order given
	std::size_t noffsets;
	bool backup;  // -b: a copy at the header's bofs too
	bool dry_run; // -n: check and report, write nothing
	bool json;    // -j: the reports as one JSON array
	bool create;  // --create: a missing target becomes a regular file
	bool force;   // --force: past the checks that allow it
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
};

// What became of each copy.
enum copy_state {
	COPY_PLANNED,   // to be written (or, in a dry run, would be)
	COPY_UNCHANGED, // the place held the image already
	COPY_WRITTEN,   // written and synced
};

// One copy: where it goes, whether its place held a header before the
// run (one of its fixed fields, which the copy clears first), and what
// became of it.
struct copy_slot {
	std::uint64_t at;
	bool old_header;
	copy_state state;
};

// The copies of a run: -o's places in the order given, then -b's.
struct copy_list {
	copy_slot slot[PLACES_MAX];
	std::size_t n;
};

// The reports on the copies, the run's consumer of each copy read back:
// compared with the image as quenmark-info --compare compares, then
// reported with the copy's own lines and keys.
struct copy_reports {
	report_out out;
	compare_use compare; // the image as the build
	const image_info *img;
	copy_state state;    // the copy in hand
	bool good;           // it read back as the image
	char note[80];       // the text report's note on the image's rest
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

// The start of a refusal's message, the program's name; and its end, the
// --force hint where the check gives way to it. Returns 2.
void refusal_start();
int refusal_end(bool forceable);

// Says that a check refuses the run, in the words of fmt and its
// arguments; returns the status of a refusal, 2. The --force hint is
// given where the check gives way to it.
template <typename... Args>
int refuse(bool forceable, const char *fmt, Args... args)
{
	refusal_start();
	if constexpr (sizeof...(args) == 0)
		fputs(fmt, stderr);
	else
		fprintf(stderr, fmt, args...);
	return refusal_end(forceable);
}

// Says what went wrong with a file, in the system's style, and what was
// being done (or null); returns 2.
int sys_fail(const char *name, int err, const char *doing);

// Runs the configuration's copies from the image read to the reports.
// Returns the exit status.
int write_main(write_run &r);

#endif
