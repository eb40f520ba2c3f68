// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// A byte offset on the command line: decimal digits, or hexadecimal ones
// after 0x or 0X, then optionally K, M or G for 1024, 1024^2 or 1024^3
// times that.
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

// Reads s whole into out, which is left alone unless the result is
// OFFSET_OK. Leading zeros make no octal; "-1", " 1", "1k", "1KB" and "0x"
// are malformed.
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
		// A bad digit after an overflow still makes it malformed.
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
