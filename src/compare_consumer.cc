// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "compare_consumer.h"

namespace {

void feed_begin(void *self, const boot_hdr &h)
{
	auto &c = *static_cast<compare_use *>(self);
	// Set afresh for each place: without a build it is false, and feed_span drops the pieces.
	c.feeding = c.build != nullptr;
	if (c.feeding)
		compare_begin(c.fed, *c.build, h);
}

void feed_span(void *self, std::uint64_t at, const unsigned char *p,
               std::size_t n)
{
	auto &c = *static_cast<compare_use *>(self);
	if (c.feeding)
		compare_span(c.fed, at, p, n);
}

} // namespace

payload_feed compare_feed(compare_use &c)
{
	// The feed holds the address of c, so c must outlive it and stay in place.
	return payload_feed{feed_begin, feed_span, &c};
}

void compare_take(compare_use &c, const found_place &f)
{
	// What was fed belongs to this result alone.
	const bool fed = c.feeding && f.result.payload == nullptr;
	// Cleared ahead of the early return, so that no later result takes this one's fed state for
	// its own.
	c.feeding = false;
	c.compared = c.build != nullptr && f.kind == FOUND_HEADER &&
	             !hdr_absent(f.result.hdr);
	// On this return cmp and line keep their old values, so compare_more and compare_differs test
	// compared first.
	if (!c.compared)
		return;
	if (fed) {
		c.cmp = compare_end(c.fed);
	} else {
		// The payload goes through a fresh state in one piece, leaving c.fed unused.
		compare_state s{};
		compare_begin(s, *c.build, f.result.hdr);
		compare_payload(s, f.result.payload, f.result.payload_len);
		c.cmp = compare_end(s);
	}
	(void)compare_line(c.cmp, c.line, sizeof c.line);
}

void compare_more(const compare_use &c, report_more &m)
{
	if (c.compared) {
		more_line(m, c.line);
		more_string(m, "compare", compare_word(c.cmp.answer));
	} else {
		more_null(m, "compare");
	}
	if (c.compared && c.cmp.has_first)
		more_uint(m, "first_difference", c.cmp.first_diff);
	else
		more_null(m, "first_difference");
}

bool compare_differs(const compare_use &c)
{
	return c.compared && c.cmp.answer == CMP_DIFFERS;
}
