// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info's consumer: each result compared with a build (--compare,
// compare_consumer) and its payload written out (--extract,
// extract_consumer), then handed to the reports with the lines and keys
// that those add, or, when the payload goes to standard output, reported
// by no more than what standard error must say.
#ifndef QUENMARK_INFO_ACTIONS_H
#define QUENMARK_INFO_ACTIONS_H

#include "compare_consumer.h"
#include "extract_consumer.h"
#include "info_consumer.h"
#include "info_report.h"

// The run's actions. What a run that only reports reads of them comes
// first: the reports, whether it extracts, and the comparison's build.
struct actions {
	report_out *out;     // the reports, unless the payload goes to
	                     // standard output
	bool extracting;     // --extract given
	compare_use compare; // its build null without --compare
	extract_use extract;
};

// The actions as the run's consumer, whose self is an actions.
consume_result actions_take(void *self, const found_place &f);

// Between a scan's reads: the reports held back go out when due.
void actions_idle(void *self, bool may_wait);

#endif
