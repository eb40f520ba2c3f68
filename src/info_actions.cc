// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_actions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "fd_io.h"
#include "hdr_check.h"

namespace {

// Whether the payload bytes read are all that the header places, up to
// where the file ends: a payload cut by the bounds of the reading, not by
// the file, is not.
bool payload_whole(const place_result &res)
{
	const std::uint64_t pofs = le32_get(res.hdr.pofs);
	std::uint64_t end = payload_end(res.hdr);
	if (res.exact && res.len < end)
		end = res.len;
	const std::uint64_t want = end > pofs ? end - pofs : 0;
	return res.payload_len >= want;
}

// Decides whether the payload of f is to be written, and why not.
extract_outcome judge_extract(const actions &a, const found_place &f)
{
	if (f.kind != FOUND_HEADER)
		return EXTRACT_NONE;
	if (hdr_absent(f.result.hdr))
		return EXTRACT_NO_HEADER;
	if (!a.force && !hdr_consistent(f.result.check))
		return EXTRACT_INCONSISTENT;
	if (!payload_whole(f.result))
		return EXTRACT_NOT_READ;
	return EXTRACT_WRITTEN;
}

// Writes the payload of f where --extract says. Returns false when
// nothing more can be written (standard output failed).
bool extract(actions &a, const found_place &f)
{
	a.outcome = judge_extract(a, f);
	if (a.outcome != EXTRACT_WRITTEN)
		return true;
	const place_result &res = f.result;
	if (strcmp(a.extract, "-") == 0) {
		if (write_full(STDOUT_FILENO, res.payload, res.payload_len))
			return true;
		a.err = errno;
		a.outcome = EXTRACT_FAILED;
		perror("standard output");
		return false;
	}
	const int len =
	        a.per_place
	                ? snprintf(a.name, sizeof a.name, "%s.%llu", a.extract,
	                           static_cast<unsigned long long>(f.offset))
	                : snprintf(a.name, sizeof a.name, "%s", a.extract);
	// A name cut to fit would be another file's.
	if (len < 0 || static_cast<std::size_t>(len) >= sizeof a.name) {
		a.err = ENAMETOOLONG;
		a.outcome = EXTRACT_FAILED;
		print_error(a.extract, a.err);
		return true;
	}
	const char *input = strcmp(f.name, "-") == 0 ? nullptr : f.name;
	a.outcome = extract_file(a.name, res.payload, res.payload_len, a.force,
	                         a.mode, input);
	a.err = errno;
	a.written = res.payload_len;
	return true;
}

// Why a payload was not written, in the report's words.
const char *not_written(const actions &a)
{
	switch (a.outcome) {
	case EXTRACT_NO_HEADER:
		return "no header";
	case EXTRACT_INCONSISTENT:
		return "the header is not consistent (--force writes it)";
	case EXTRACT_NOT_READ:
		return "the payload lies past the bytes read";
	case EXTRACT_EXISTS:
		return "the file is there";
	case EXTRACT_IS_INPUT:
		return "it is the file read";
	case EXTRACT_FAILED:
		return strerror(a.err);
	case EXTRACT_NONE:
	case EXTRACT_WRITTEN:
		break;
	}
	return "";
}

// The text report's lines: the comparison, then the extraction.
void more_text(void *ctx, const found_place &f)
{
	const actions &a = *static_cast<const actions *>(ctx);
	if (a.compared) {
		char line[256];
		(void)compare_line(a.cmp, line, sizeof line);
		puts(line);
	}
	if (a.extract == nullptr || f.kind != FOUND_HEADER)
		return;
	if (a.outcome == EXTRACT_WRITTEN) {
		fputs("extract: ", stdout);
		print_shown(stdout, a.name);
		printf(", %zu bytes\n", a.written);
	} else {
		printf("extract: not written, %s\n", not_written(a));
	}
}

// The JSON object's keys: "compare" and "first_difference", always.
void more_json(void *ctx, const found_place & /*f*/)
{
	const actions &a = *static_cast<const actions *>(ctx);
	json_key("compare");
	if (a.compared)
		json_string(compare_word(a.cmp.answer));
	else
		json_null();
	json_key("first_difference");
	if (a.compared && a.cmp.has_first)
		json_uint(a.cmp.first_diff);
	else
		json_null();
}

} // namespace

void actions_init(actions &a, report_out &out)
{
	a.out = &out;
	out.more_text = more_text;
	out.more_json = more_json;
	out.more_ctx = &a;
}

consume_result actions_take(void *self, const found_place &f)
{
	actions &a = *static_cast<actions *>(self);
	a.compared = a.build != nullptr && f.kind == FOUND_HEADER &&
	             !hdr_absent(f.result.hdr);
	if (a.compared) {
		compare_state s{};
		compare_begin(s, *a.build, f.result.hdr);
		compare_payload(s, f.result.payload, f.result.payload_len);
		a.cmp = compare_end(s);
	}
	a.outcome = EXTRACT_NONE;
	const bool to_stdout = a.extract != nullptr && strcmp(a.extract, "-") == 0;
	// What the extraction says on standard error comes before the JSON
	// object it is about, on a line of its own.
	if (!to_stdout)
		report_open(*a.out);
	bool more = true;
	if (a.extract != nullptr)
		more = extract(a, f);

	consume_result t{exit_status(f), !more};
	// Why nothing was written, where no report says it.
	const bool untold = a.outcome == EXTRACT_NO_HEADER ||
	                    a.outcome == EXTRACT_INCONSISTENT ||
	                    a.outcome == EXTRACT_NOT_READ;
	if (untold && (to_stdout || a.out->json)) {
		print_shown(stderr, *f.name ? f.name : "''");
		fprintf(stderr, ": not extracted: %s\n", not_written(a));
	}
	if (to_stdout) {
		// No report: a failure says itself on standard error.
		if (f.kind == FOUND_ERROR)
			print_error(f.name, f.err);
	} else {
		const consume_result r = report_found(*a.out, f);
		t.status = r.status;
		t.stop = t.stop || r.stop;
	}
	// With no report, a header that differs says so where the status is
	// read.
	if (to_stdout && a.compared && a.cmp.answer == CMP_DIFFERS) {
		char line[256];
		(void)compare_line(a.cmp, line, sizeof line);
		print_shown(stderr, *f.name ? f.name : "''");
		fprintf(stderr, ": %s\n", line);
	}
	if (a.compared && a.cmp.answer == CMP_DIFFERS && t.status < 1)
		t.status = 1;
	if ((a.outcome == EXTRACT_FAILED || a.outcome == EXTRACT_EXISTS ||
	     a.outcome == EXTRACT_IS_INPUT) &&
	    t.status < 2)
		t.status = 2;
	return t;
}
