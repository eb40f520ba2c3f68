// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// File names as text: a name is only a string of bytes, and only a
// well-formed UTF-8 one can be shown as text without loss; none may break
// a report's lines or steer the terminal that shows it.
#ifndef QUENMARK_UTF8_H
#define QUENMARK_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The length of the well-formed UTF-8 character at the front of s, with its
// code point in cp; 0 when s is empty or starts with no such character
// (a stray or cut byte, an overlong form, a surrogate, past U+10FFFF).
constexpr std::size_t utf8_char(std::string_view s, std::uint32_t &cp)
{
	if (s.empty())
		return 0;
	const auto lead = static_cast<unsigned char>(s[0]);
	std::size_t more = 0;    // continuation bytes that follow
	std::uint32_t least = 0; // the least code point that needs them
	std::uint32_t v = 0;
	if (lead < 0x80) {
		cp = lead;
		return 1;
	}
	if ((lead & 0xE0) == 0xC0) {
		more = 1;
		v = lead & 0x1Fu;
		least = 0x80;
	} else if ((lead & 0xF0) == 0xE0) {
		more = 2;
		v = lead & 0x0Fu;
		least = 0x800;
	} else if ((lead & 0xF8) == 0xF0) {
		more = 3;
		v = lead & 0x07u;
		least = 0x10000;
	} else {
		return 0;
	}
	if (s.size() - 1 < more)
		return 0;
	for (std::size_t k = 1; k <= more; k++) {
		const auto b = static_cast<unsigned char>(s[k]);
		if ((b & 0xC0) != 0x80)
			return 0;
		v = v << 6 | (b & 0x3Fu);
	}
	if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
		return 0;
	cp = v;
	return more + 1;
}

// Whether s is well-formed UTF-8 from end to end.
constexpr bool utf8_valid(std::string_view s)
{
	std::uint32_t cp = 0;
	while (!s.empty()) {
		const std::size_t n = utf8_char(s, cp);
		if (n == 0)
			return false;
		s.remove_prefix(n);
	}
	return true;
}

// The most bytes that one piece of a name shows as: a C1 control's two
// bytes in octal.
constexpr std::size_t NAME_PIECE_MAX = 8;

// How the character or stray byte at the front of the non-empty s shows in
// a text report, so that the name stays on its line and no terminal takes
// it for a command: a backslash, the C0 controls, DEL and the C1 controls
// (U+0080 to U+009F, or a stray byte 0x80 to 0x9F, as an 8-bit terminal
// takes it) as C escapes, \ooo for each byte where C has no letter; any
// other character or byte as it is. Puts that in out, its length in len,
// and returns how many bytes of s it stands for.
constexpr std::size_t name_piece(std::string_view s,
                                 char (&out)[NAME_PIECE_MAX], std::size_t &len)
{
	constexpr char LETTERS[] = "abtnvfr"; // for \a (7) to \r (13)
	std::uint32_t cp = 0;
	std::size_t n = utf8_char(s, cp);
	bool c1 = n == 2 && cp <= 0x9F;
	if (n == 0) {
		n = 1; // a byte of no character
		c1 = static_cast<unsigned char>(s[0]) <= 0x9F;
	}
	len = 0;
	for (std::size_t k = 0; k < n; k++) {
		const auto c = static_cast<unsigned char>(s[k]);
		if (c == '\\') {
			out[len++] = '\\';
			out[len++] = '\\';
		} else if (c >= '\a' && c <= '\r') {
			out[len++] = '\\';
			out[len++] = LETTERS[c - '\a'];
		} else if (c < 0x20 || c == 0x7F || c1) {
			out[len++] = '\\';
			out[len++] = static_cast<char>('0' + (c >> 6));
			out[len++] = static_cast<char>('0' + (c >> 3 & 7));
			out[len++] = static_cast<char>('0' + (c & 7));
		} else {
			out[len++] = static_cast<char>(c);
		}
	}
	return n;
}

#endif
