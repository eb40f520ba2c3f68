// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_actions.h"

#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

// What standard error says of f when no report does: why its payload was
// not extracted, where the report is JSON or there is none; with no
// report, a file that could not be read and a header that differs from
// the build.
void say_untold(const actions &a, const found_place &f, bool reported)
{
	if (extract_untold(a.extract) && (!reported || a.out->json)) {
		put_name(stderr, f.name);
		fprintf(stderr, ": not extracted: %s\n", extract_why_not(a.extract));
	}
	if (reported)
		return;
	if (f.kind == FOUND_ERROR)
		print_error(f.name, f.err);
	if (compare_differs(a.compare)) {
		put_name(stderr, f.name);
		fprintf(stderr, ": %s\n", a.compare.line);
	}
}

} // namespace

// The consumer's idle slot hands every callback its context as void *.
// cppcheck-suppress constParameterPointer
void actions_idle(void *self, bool may_wait)
{
	const actions &a = *static_cast<const actions *>(self);
	if (a.out != nullptr)
		report_idle(*a.out, may_wait);
}

consume_result actions_take(void *self, const found_place &f)
{
	actions &a = *static_cast<actions *>(self);
	compare_take(a.compare, f);
	a.extract.outcome = EXTRACT_NONE;
	const bool reported = !a.extracting || strcmp(a.extract.out, "-") != 0;
	// What the extraction says on standard error comes before the JSON
	// object it is about, on a line of its own.
	if (reported)
		report_open(*a.out);
	consume_result t{exit_status(f), false};
	if (a.extracting)
		t.stop = !extract_take(a.extract, f);
	if (!reported) {
		say_untold(a, f, false);
	} else {
		report_more more{};
		compare_more(a.compare, more);
		if (a.extracting)
			extract_more(a.extract, f, more);
		say_untold(a, f, true);
		const consume_result r = report_found(*a.out, f, &more);
		t.status = r.status;
		t.stop = t.stop || r.stop;
	}
	if (compare_differs(a.compare) && t.status < 1)
		t.status = 1;
	if (extract_failed(a.extract) && t.status < 2)
		t.status = 2;
	return t;
}
