// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Reading a byte offset from the command line, as dd and head -c take a
// count: decimal digits, or hexadecimal ones after 0x or 0X, then
// optionally K, M or G for 1024, 1024^2 or 1024^3 times that.
#ifndef QUENMARK_OFFSET_ARG_H
#define QUENMARK_OFFSET_ARG_H

#include <cstdint>
#include <string_view>

// The largest offset taken: the furthest a file can be sought (off_t).
constexpr std::uint64_t OFFSET_MAX = INT64_MAX;

enum offset_parse {
	OFFSET_OK,
	OFFSET_MALFORMED, // not a number of that form (a sign, a blank, ...)
	OFFSET_TOO_LARGE, // over OFFSET_MAX
};

// Reads s whole into out. Leading zeros are no octal prefix; nothing but
// the digits and the one suffix is taken, so "-1", " 1", "1k" and "1KB"
// are all malformed.
constexpr offset_parse parse_offset(std::string_view s, std::uint64_t &out)
{
	unsigned base = 10;
	if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s.remove_prefix(2);
	}
	unsigned shift = 0;
	if (!s.empty()) {
		if (s.back() == 'K')
			shift = 10;
		else if (s.back() == 'M')
			shift = 20;
		else if (s.back() == 'G')
			shift = 30;
	}
	if (shift != 0)
		s.remove_suffix(1);
	if (s.empty())
		return OFFSET_MALFORMED;

	std::uint64_t v = 0;
	bool over = false;
	for (const char c : s) {
		unsigned d = 0;
		if (c >= '0' && c <= '9')
			d = static_cast<unsigned>(c - '0');
		else if (base == 16 && c >= 'a' && c <= 'f')
			d = static_cast<unsigned>(c - 'a') + 10;
		else if (base == 16 && c >= 'A' && c <= 'F')
			d = static_cast<unsigned>(c - 'A') + 10;
		else
			return OFFSET_MALFORMED;
		// Carry on to the end after an overflow: a later bad digit
		// still makes the whole malformed.
		if (over || v > (OFFSET_MAX - d) / base)
			over = true;
		else
			v = v * base + d;
	}
	if (over || v > OFFSET_MAX >> shift)
		return OFFSET_TOO_LARGE;
	out = v << shift;
	return OFFSET_OK;
}

#endif
