// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What quenmark-info does with each result besides reporting it: compares
// the header read with a build (--compare) and writes its payload out
// (--extract). It is the run's consumer: it compares and extracts, then
// hands the result to the reports with its own lines and keys added, or,
// when the payload goes to standard output, reports nothing.
#ifndef QUENMARK_INFO_ACTIONS_H
#define QUENMARK_INFO_ACTIONS_H

#include <climits>
#include <cstddef>

#include <sys/types.h>

#include "info_compare.h"
#include "info_consumer.h"
#include "info_extract.h"
#include "info_report.h"

// The run's actions and what they made of the result in hand.
struct actions {
	const build_ref *build; // --compare's build, or null
	const char *extract;    // --extract's file, "-" for standard output,
	                        // or null
	bool force;             // --force
	bool per_place;         // a scan: each payload to OUT.OFFSET
	mode_t mode;            // the mode of a new file
	report_out *out;        // the reports, unless the payload goes to
	                        // standard output

	// The result in hand, for the report's lines and keys.
	bool compared;
	compare_result cmp;
	extract_outcome outcome;
	int err;
	std::size_t written;
	char name[PATH_MAX + 24]; // OUT, or OUT.OFFSET
};

// Sets up a and the reports out to go with it: the reports take the
// actions' lines and keys.
void actions_init(actions &a, report_out &out);

// The actions as the run's consumer, whose self is an actions.
consume_result actions_take(void *self, const found_place &f);

#endif
