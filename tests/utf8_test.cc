// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8Valid, WellFormedAndNot)
{
	struct Case {
		std::string s;
		bool valid;
	} const cases[] = {
		{"", true},
		{"spl.bin \"\\\n\x7f", true},      // ASCII, controls included
		{"caf\xc3\xa9", true},            // U+00E9
		{"\xe2\x82\xac", true},           // U+20AC, three bytes
		{"\xf0\x9f\x98\x80", true},       // U+1F600, four bytes
		{"\xef\xbf\xbf", true},           // U+FFFF
		{"\xf4\x8f\xbf\xbf", true},       // U+10FFFF, the last
		{"\xed\x9f\xbf", true},           // U+D7FF, below the surrogates
		{"\x80", false},                  // a lone continuation byte
		{"caf\xc3", false},               // cut off
		{"\xe2\x82", false},
		{"\xc3\x28", false},              // no continuation
		{"\xc0\xaf", false},              // overlong "/"
		{"\xc1\xbf", false},
		{"\xe0\x80\xaf", false},          // overlong, three bytes
		{"\xf0\x80\x80\xaf", false},      // overlong, four bytes
		{"\xed\xa0\x80", false},          // U+D800, a surrogate
		{"\xed\xbf\xbf", false},          // U+DFFF
		{"\xf4\x90\x80\x80", false},      // past U+10FFFF
		{"\xf8\x88\x80\x80\x80", false},  // five bytes
		{"\xff", false},
		{"ok\xe9", false},                // Latin-1
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.valid, utf8_valid(c.s)) << testing::PrintToString(c.s);
}

} // namespace
