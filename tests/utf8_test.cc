// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Each length's first and last code point, the surrogates' edges, the
// overlong forms, the bytes that never lead, and cuts.
TEST(Utf8Valid, EveryBoundary)
{
	struct Case {
		std::string s;
		bool valid;
	} const cases[] = {
		{"", true},
		{"spl.bin \"\\\n\x7f", true},     // ASCII, controls included
		{std::string(1, '\0'), true},    // U+0000
		{"\xc2\x80", true},              // U+0080, the first of two bytes
		{"\xdf\xbf", true},              // U+07FF, the last of two
		{"\xe0\xa0\x80", true},          // U+0800, the first of three
		{"\xef\xbf\xbf", true},          // U+FFFF, the last of three
		{"\xf0\x90\x80\x80", true},      // U+10000, the first of four
		{"\xf4\x8f\xbf\xbf", true},      // U+10FFFF, the last of all
		{"\xf4\x90\x80\x80", false},     // U+110000
		{"\xed\x9f\xbf", true},          // U+D7FF, below the surrogates
		{"\xed\xa0\x80", false},         // U+D800, the first surrogate
		{"\xed\xbf\xbf", false},         // U+DFFF, the last
		{"\xee\x80\x80", true},          // U+E000, above them
		{"\xc0\x80", false},             // U+0000 in two bytes
		{"\xc1\xbf", false},             // U+007F in two bytes
		{"\xe0\x9f\xbf", false},         // U+07FF in three bytes
		{"\xf0\x8f\xbf\xbf", false},     // U+FFFF in four bytes
		{"\xc0", false},                 // leads that never lead
		{"\xc1", false},
		{"\xf5\x80\x80\x80", false},
		{"\xf7\xbf\xbf\xbf", false},
		{"\xf8\x90\x80\x80", false},     // F8 to FF and three continuations
		{"\xf9\x80\x80\x80", false},
		{"\xfc\x84\x80\x80", false},
		{"\xfe\x80\x80\x80", false},
		{"\xff\x80\x80\x80", false},
		{"\x80", false},                 // a continuation with no lead
		{"\xbf", false},
		{"\xc3\xc3", false},             // a lead where one must continue
		{"\xc3\x28", false},
		{"\xe2\x82\xc3", false},
		{"\xf0\x9f\x98\xc0", false},
		{"ok\xe9", false},               // Latin-1
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.valid, utf8_valid(c.s)) << testing::PrintToString(c.s);

	// Cut at each place: the bytes beyond the cut, which would complete
	// the character, are not looked at.
	for (const std::string whole : {"\xc3\xa9", "\xe2\x82\xac",
	                                "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"}) {
		const std::string s = "ab" + whole;
		EXPECT_TRUE(utf8_valid(s)) << testing::PrintToString(s);
		for (std::size_t n = 3; n < s.size(); n++) {
			std::uint32_t cp = 0;
			EXPECT_FALSE(utf8_valid(std::string_view(s.data(), n)))
			        << testing::PrintToString(s) << " cut to " << n;
			EXPECT_EQ(0u, utf8_char(std::string_view(s.data() + 2, n - 2), cp))
			        << testing::PrintToString(s) << " cut to " << n;
		}
	}
}

std::string shown(const std::string &name)
{
	std::string s;
	std::string_view rest = name;
	char out[NAME_PIECE_MAX];
	while (!rest.empty()) {
		std::size_t len = 0;
		const std::size_t n = name_piece(rest, out, len);
		if (n == 0 || n > rest.size()) {
			ADD_FAILURE() << "took " << n << " of " << rest.size() << " bytes";
			break;
		}
		s.append(out, len);
		rest.remove_prefix(n);
	}
	return s;
}

// The C0 and C1 controls and DEL become escapes, other characters and
// bytes stay as they are: U+009F is the last control, U+00A0 text.
TEST(NamePiece, ControlsAreEscapedTheRestKept)
{
	struct Case {
		std::string name, shown;
	} const cases[] = {
		{"plain ~\"'$.img", "plain ~\"'$.img"},
		{"a\nb", "a\\nb"},
		{"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
		{"back\\slash", "back\\\\slash"},
		{std::string("\0\x06\x0e\x1b\x1f\x7f", 6), "\\000\\006\\016\\033\\037\\177"},
		{" \x20", "  "},
		{"\xc2\x80", "\\302\\200"},                 // U+0080, the first C1
		{"x\xc2\x9b" "2J", "x\\302\\2332J"},        // U+009B, the 8-bit CSI
		{"\xc2\x9f", "\\302\\237"},                 // U+009F, the last
		{"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},   // U+00A0, U+00E9
		{"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
		// Bytes of no character: 0x80 to 0x9F are C1 controls to an
		// 8-bit terminal.
		{"\x9b\x7f\x80\x9f\xa0\xff\xc2", "\\233\\177\\200\\237\xa0\xff\xc2"},
		{"\xc0\x9b", "\xc0\\233"},
		{"\xe2\x82", "\xe2\\202"},
		{"\xc2\xc2\x9b", "\xc2\\302\\233"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.shown, shown(c.name)) << testing::PrintToString(c.name);
}

} // namespace
