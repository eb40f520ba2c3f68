// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Comparing each result with a build, as one piece of a run's consumer:
// quenmark-info --compare takes it for each place read, quenmark-write for
// each copy read back. It compares (info_compare.h) and says what the
// report adds, a line and two keys; it prints nothing itself.
#ifndef QUENMARK_COMPARE_CONSUMER_H
#define QUENMARK_COMPARE_CONSUMER_H

#include "compare_line.h"
#include "info_compare.h"
#include "info_consumer.h"
#include "info_report.h"

// The build, and what was made of the result in hand.
struct compare_use {
	const build_ref *build; // the build, or null: nothing is compared
	bool compared;          // the result holds a header, compared
	compare_result cmp;     // then: the answer
	char line[256];         // then: the text report's line
	compare_state fed;      // the place being read, compared as its
	bool feeding;           // pieces arrive (compare_feed), when feeding
};

// The comparison as a reader's feed: each place that it reads in pieces is
// compared as they arrive, so that its payload need not be kept whole. The
// next compare_take of a result without payload bytes ends it.
payload_feed compare_feed(compare_use &c);

// Compares the header of f, where it holds one, and the payload bytes read
// (or fed) with the build.
void compare_take(compare_use &c, const found_place &f);

// Adds what the report shows of the comparison to m: its line, when a
// header was compared, and the keys "compare" and "first_difference",
// always (null where nothing was compared).
void compare_more(const compare_use &c, report_more &m);

// Whether the header compared differs from the build, which makes the
// result's status 1.
bool compare_differs(const compare_use &c);

#endif
