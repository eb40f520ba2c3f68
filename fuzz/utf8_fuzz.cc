// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// File names of any bytes:
//  - utf8_valid and utf8_char agree with a decoder written here from the
//    table of well-formed byte sequences (a range for each byte of each
//    kind of character), which shares no arithmetic with them;
//  - the shown form of a name (name_piece, piece after piece) takes each
//    byte once, holds no C0 control, DEL or C1 control (as a character or
//    a stray byte), and reads back to the name byte for byte.
//
// Input: the name's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "utf8.h"

namespace {

// The well-formed sequences: for each first byte's range, the ranges of
// the bytes that follow it.
struct seq {
	unsigned char lo, hi;       // the first byte
	unsigned char next[3][2];   // each byte that follows: lo, hi
	std::size_t len;
};
constexpr seq SEQS[] = {
	{0x00, 0x7F, {}, 1},
	{0xC2, 0xDF, {{0x80, 0xBF}}, 2},
	{0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}}, 3},
	{0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}}, 3},
	{0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}}, 3},
	{0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}}, 3},
	{0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
	{0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
	{0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
};

// The length of the well-formed sequence at the front of s, or 0.
std::size_t table_len(std::string_view s)
{
	if (s.empty())
		return 0;
	const auto b0 = static_cast<unsigned char>(s[0]);
	for (const seq &q : SEQS) {
		if (b0 < q.lo || b0 > q.hi)
			continue;
		if (s.size() < q.len)
			return 0;
		for (std::size_t k = 1; k < q.len; k++) {
			const auto b = static_cast<unsigned char>(s[k]);
			if (b < q.next[k - 1][0] || b > q.next[k - 1][1])
				return 0;
		}
		return q.len;
	}
	return 0;
}

// The name that a shown form stands for: each escape undone.
std::string unescape(std::string_view shown)
{
	const std::string_view letters = "abtnvfr";
	std::string name;
	for (std::size_t i = 0; i < shown.size(); i++) {
		if (shown[i] != '\\') {
			name += shown[i];
			continue;
		}
		FUZZ_CHECK(i + 1 < shown.size(), "a backslash at the end");
		const char c = shown[++i];
		if (c == '\\') {
			name += '\\';
		} else if (letters.find(c) != std::string_view::npos) {
			name += static_cast<char>('\a' + letters.find(c));
		} else {
			FUZZ_CHECK(i + 2 < shown.size() && c >= '0' && c <= '3',
			           "a bad escape");
			name += static_cast<char>((c - '0') << 6 | (shown[i + 1] - '0') << 3 |
			                          (shown[i + 2] - '0'));
			i += 2;
		}
	}
	return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string_view s(reinterpret_cast<const char *>(data), size);
	bool valid = true;
	for (std::size_t i = 0; i < s.size();) {
		const std::size_t want = table_len(s.substr(i));
		std::uint32_t cp = 0;
		const std::size_t got = utf8_char(s.substr(i), cp);
		FUZZ_CHECK(got == want, "at %zu: %zu bytes, not %zu", i, got, want);
		valid = valid && want > 0;
		i += want > 0 ? want : 1;
	}
	FUZZ_CHECK(utf8_valid(s) == valid, "valid: %d", !valid);

	std::string shown;
	char piece[NAME_PIECE_MAX];
	for (std::string_view rest = s; !rest.empty();) {
		std::size_t len = 0;
		const std::size_t n = name_piece(rest, piece, len);
		FUZZ_CHECK(n > 0 && n <= rest.size() && len <= NAME_PIECE_MAX,
		           "took %zu of %zu, showed %zu", n, rest.size(), len);
		shown.append(piece, len);
		rest.remove_prefix(n);
	}
	for (std::size_t i = 0; i < shown.size();) {
		const auto c = static_cast<unsigned char>(shown[i]);
		FUZZ_CHECK(c >= 0x20 && c != 0x7F, "byte %#x shown", c);
		std::uint32_t cp = 0;
		const std::size_t n = utf8_char(std::string_view(shown).substr(i), cp);
		FUZZ_CHECK(n != 0 || c < 0x80 || c > 0x9F, "stray byte %#x shown", c);
		FUZZ_CHECK(n == 0 || cp < 0x80 || cp > 0x9F, "U+%04X shown", cp);
		i += n > 0 ? n : 1;
	}
	FUZZ_CHECK(unescape(shown) == s, "does not read back");
	return 0;
}
