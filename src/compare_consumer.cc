// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "compare_consumer.h"

void compare_take(compare_use &c, const found_place &f)
{
	c.compared = c.build != nullptr && f.kind == FOUND_HEADER &&
	             !hdr_absent(f.result.hdr);
	if (!c.compared)
		return;
	compare_state s{};
	compare_begin(s, *c.build, f.result.hdr);
	compare_payload(s, f.result.payload, f.result.payload_len);
	c.cmp = compare_end(s);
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
