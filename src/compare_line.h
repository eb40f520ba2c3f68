// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The text report's line on a comparison with a build ("compare: ..."),
// made into a fixed buffer without the C library's formatting; pure.
#ifndef QUENMARK_COMPARE_LINE_H
#define QUENMARK_COMPARE_LINE_H

#include <cstddef>
#include <cstdint>

#include "info_compare.h"

// The names of the cmp_field bits, lowest bit first.
constexpr const char *CMP_FIELD_NAMES[CMP_FIELD_COUNT] = {
	"sofs", "bofs", "reserved bytes", "vers", "plen", "pofs", "pcrc",
};
static_assert(CMP_PCRC == 1u << (CMP_FIELD_COUNT - 1), "one name per field");

// The text report's line as it is made: as much of it as fits in out, of
// cap bytes, and its whole length.
struct line_buf {
	char *out;
	std::size_t cap;
	std::size_t len;
};

// Adds the text s to the line.
inline void line_add(line_buf &l, const char *s)
{
	for (; *s; s++, l.len++)
		if (l.len + 1 < l.cap)
			l.out[l.len] = *s;
}

// Adds the decimal digits of v to the line.
inline void line_num(line_buf &l, std::uint64_t v)
{
	char digits[21];
	char *p = digits + sizeof digits - 1;
	*p = '\0';
	do {
		*--p = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v != 0);
	line_add(l, p);
}

// Writes the text report's line on r, without its line feed, into out of
// cap bytes (cut to fit, always ended by a NUL when cap is not 0); returns
// its whole length, as snprintf does. It begins "compare: " and the
// answer's word; a difference says where and how much: the lengths where
// they differ, the first payload byte unlike the build's and how many
// are; where the payload is the build's or was not read, the header fields
// unlike the build's.
inline std::size_t compare_line(const compare_result &r, char *out,
                                std::size_t cap)
{
	// out is only written to (cppcheck 2.17 takes it for read).
	// cppcheck-suppress uninitvar
	line_buf l{out, cap, 0};
	line_add(l, "compare: ");
	line_add(l, compare_word(r.answer));
	if (r.answer == CMP_DIFFERS && !r.payload_read) {
		line_add(l, ", payload not read (out of bounds)");
	} else if (r.answer == CMP_DIFFERS && !r.payload_equal) {
		if (r.plen != r.build_len) {
			line_add(l, ", plen ");
			line_num(l, r.plen);
			line_add(l, ", the build's ");
			line_num(l, r.build_len);
		} else if (r.place_len != r.build_len) {
			line_add(l, ", payload ends after ");
			line_num(l, r.place_len);
			line_add(l, " of ");
			line_num(l, r.plen);
			line_add(l, " bytes");
		}
		line_add(l, ", first difference at payload byte ");
		line_num(l, r.first_diff);
		line_add(l, ", ");
		line_num(l, r.diff_bytes);
		line_add(l, r.diff_bytes == 1 ? " byte differs" : " bytes differ");
	}
	if (r.answer == CMP_DIFFERS && (r.payload_equal || !r.payload_read)) {
		const char *sep = ", header differs in ";
		for (unsigned bit = 0; bit < CMP_FIELD_COUNT; bit++)
			if (r.fields & 1u << bit) {
				line_add(l, sep);
				line_add(l, CMP_FIELD_NAMES[bit]);
				sep = ", ";
			}
	}
	if (cap != 0)
		out[l.len < cap ? l.len : cap - 1] = '\0';
	return l.len;
}

#endif
