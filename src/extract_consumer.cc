// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "extract_consumer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "cli.h"
#include "fd_io.h"
#include "hdr_check.h"

namespace {

// OUT, or OUT.OFFSET: the name of the result in hand. Kept apart from
// extract_use, so that the run's actions fit in the page a run that only
// reports touches.
char g_out_name[PATH_MAX + 24];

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
extract_outcome judge_extract(const extract_use &x, const found_place &f)
{
	if (f.kind != FOUND_HEADER)
		return EXTRACT_NONE;
	if (hdr_absent(f.result.hdr))
		return EXTRACT_NO_HEADER;
	if (!x.force && !hdr_consistent(f.result.check))
		return EXTRACT_INCONSISTENT;
	if (!payload_whole(f.result))
		return EXTRACT_NOT_READ;
	return EXTRACT_WRITTEN;
}

} // namespace

bool extract_take(extract_use &x, const found_place &f)
{
	x.outcome = judge_extract(x, f);
	if (x.outcome != EXTRACT_WRITTEN)
		return true;
	const place_result &res = f.result;
	if (strcmp(x.out, "-") == 0) {
		if (write_full(STDOUT_FILENO, res.payload, res.payload_len))
			return true;
		x.err = errno;
		x.outcome = EXTRACT_FAILED;
		perror("standard output");
		return false;
	}
	const int len =
	        x.per_place
	                ? snprintf(g_out_name, sizeof g_out_name, "%s.%llu",
	                           x.out,
	                           static_cast<unsigned long long>(f.offset))
	                : snprintf(g_out_name, sizeof g_out_name, "%s", x.out);
	// A name cut to fit would be another file's.
	if (len < 0 || static_cast<std::size_t>(len) >= sizeof g_out_name) {
		x.err = ENAMETOOLONG;
		x.outcome = EXTRACT_FAILED;
		print_error(x.out, x.err);
		return true;
	}
	x.outcome = extract_file(g_out_name, res.payload, res.payload_len,
	                         x.force, x.mode, f.name);
	x.err = errno;
	x.written = res.payload_len;
	return true;
}

const char *extract_why_not(const extract_use &x)
{
	switch (x.outcome) {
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
		return strerror(x.err);
	case EXTRACT_NONE:
	case EXTRACT_WRITTEN:
		break;
	}
	return "";
}

void extract_more(extract_use &x, const found_place &f, report_more &m)
{
	if (f.kind != FOUND_HEADER)
		return;
	if (x.outcome == EXTRACT_WRITTEN) {
		snprintf(x.after, sizeof x.after, ", %zu bytes", x.written);
		more_line(m, "extract: ", g_out_name, x.after);
	} else {
		more_line(m, "extract: not written, ", nullptr, extract_why_not(x));
	}
}

bool extract_untold(const extract_use &x)
{
	return x.outcome == EXTRACT_NO_HEADER ||
	       x.outcome == EXTRACT_INCONSISTENT || x.outcome == EXTRACT_NOT_READ;
}

bool extract_failed(const extract_use &x)
{
	return x.outcome == EXTRACT_FAILED || x.outcome == EXTRACT_EXISTS ||
	       x.outcome == EXTRACT_IS_INPUT;
}
