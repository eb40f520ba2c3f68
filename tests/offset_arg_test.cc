// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "offset_arg.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs parse_offset over two tables, one of strings that must parse to a given value and one of
// strings that must be refused for a given reason. A new case needs only a new row. Together the
// tables fix the upper limit at 2^63 - 1, counted after the suffix: 8589934591G passes, while
// 8589934592G is exactly 2^63 and too large.
TEST(ParseOffset, NumbersAndSuffixes)
{
	struct Case {
		const char *arg;
		std::uint64_t want;
	} const cases[] = {
		{"0", 0},
		{"1048576", 1048576},
		{"010", 10}, // no octal
		{"0x100000", 0x100000},
		{"0X1fF", 0x1FF},
		{"0x5", 5}, // one digit after 0x
		{"0xA", 10},
		{"0xF", 15},
		{"0xa", 10},
		{"0xf", 15},
		{"0x9", 9},
		{"0x0", 0},
		{"0xFK", 15 << 10},
		{"1K", 1024},
		{"1M", 1 << 20},
		{"4G", 4ull << 30},
		{"0x10K", 0x4000},
		{"0M", 0},
		{"9223372036854775807", 9223372036854775807ull},
		{"0x7fffffffffffffff", 0x7FFFFFFFFFFFFFFFull},
		{"8589934591G", 8589934591ull << 30}, // the most that G allows
	};
	for (const auto &c : cases) {
		// Preset to a value no row wants, so a success that stores nothing fails even where 0 is
		// wanted.
		std::uint64_t got = 12345;
		EXPECT_EQ(OFFSET_OK, parse_offset(c.arg, got)) << c.arg;
		EXPECT_EQ(c.want, got) << c.arg;
	}
}

TEST(ParseOffset, RefusalsLeaveTheValueAlone)
{
	struct Case {
		const char *arg;
		// Malformed takes precedence over too large: 99999999999999999999999x is out of range
		// before its last character, yet must count as malformed.
		offset_parse want;
	} const cases[] = {
		{"", OFFSET_MALFORMED},
		{"-1", OFFSET_MALFORMED},
		{"+1", OFFSET_MALFORMED},
		{" 1", OFFSET_MALFORMED},
		{"1 ", OFFSET_MALFORMED},
		{"1k", OFFSET_MALFORMED},
		{"1KB", OFFSET_MALFORMED},
		{"1KK", OFFSET_MALFORMED},
		{"K", OFFSET_MALFORMED},
		{"0x", OFFSET_MALFORMED},
		{"0xK", OFFSET_MALFORMED},
		{"0x-1", OFFSET_MALFORMED},
		{"12ab", OFFSET_MALFORMED}, // hexadecimal digits need 0x
		{"0x1g", OFFSET_MALFORMED},
		{"0xG", OFFSET_MALFORMED}, // a suffix alone
		{"0xg", OFFSET_MALFORMED}, // the neighbours of 0-9, A-F and a-f
		{"0x:", OFFSET_MALFORMED},
		{"0x@", OFFSET_MALFORMED},
		{"0x`", OFFSET_MALFORMED},
		{"/", OFFSET_MALFORMED},
		{":", OFFSET_MALFORMED},
		{"0x0x1", OFFSET_MALFORMED},
		{"1.5M", OFFSET_MALFORMED},
		{"99999999999999999999999x", OFFSET_MALFORMED},
		{"9223372036854775808", OFFSET_TOO_LARGE},
		{"0x8000000000000000", OFFSET_TOO_LARGE},
		{"99999999999999999999999", OFFSET_TOO_LARGE},
		{"8589934592G", OFFSET_TOO_LARGE},
		{"9007199254740992K", OFFSET_TOO_LARGE},
	};
	for (const auto &c : cases) {
		std::uint64_t got = 12345;
		// The quotes make an empty argument or an outer space visible in a failure message.
		EXPECT_EQ(c.want, parse_offset(c.arg, got)) << '"' << c.arg << '"';
		EXPECT_EQ(12345u, got) << '"' << c.arg << '"';
	}
}

} // namespace
