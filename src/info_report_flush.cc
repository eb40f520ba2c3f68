// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// When the reports go out to standard output: at once, or, for a scan,
// at most once per REPORT_FLUSH_NS and whenever the scan may wait.

#include "info_report.h"

#include <cstdio>
#include <ctime>

namespace {

long long now_ns()
{
	timespec t{};
	(void)clock_gettime(CLOCK_MONOTONIC, &t); // cannot fail for this clock
	return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

bool report_flush(report_out &out, bool force)
{
	if (out.held && !force) {
		const long long now = now_ns();
		if (now - out.flushed_ns < REPORT_FLUSH_NS) {
			out.waiting = true;
			return !ferror(stdout);
		}
		out.flushed_ns = now;
	} else if (out.held) {
		out.flushed_ns = now_ns();
	}
	out.waiting = false;
	return fflush(stdout) == 0 && !ferror(stdout);
}

void report_idle(report_out &out, bool may_wait)
{
	if (out.waiting)
		(void)report_flush(out, may_wait); // a failure stops the next report
}

