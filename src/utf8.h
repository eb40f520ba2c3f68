// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Telling well-formed UTF-8 from other bytes: a file name is only a string
// of bytes, and only a well-formed one can be shown as text without loss.
#ifndef QUENMARK_UTF8_H
#define QUENMARK_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// Whether s is well-formed UTF-8: every character in its shortest form,
// none of UTF-16's surrogate halves (U+D800 to U+DFFF), none past
// U+10FFFF.
constexpr bool utf8_valid(std::string_view s)
{
	std::size_t i = 0;
	while (i < s.size()) {
		const auto lead = static_cast<unsigned char>(s[i]);
		std::size_t more = 0;    // continuation bytes that follow
		std::uint32_t cp = 0;    // the character's code point
		std::uint32_t least = 0; // the least that needs this many bytes
		if (lead < 0x80) {
			i++;
			continue;
		}
		if ((lead & 0xE0) == 0xC0) {
			more = 1;
			cp = lead & 0x1Fu;
			least = 0x80;
		} else if ((lead & 0xF0) == 0xE0) {
			more = 2;
			cp = lead & 0x0Fu;
			least = 0x800;
		} else if ((lead & 0xF8) == 0xF0) {
			more = 3;
			cp = lead & 0x07u;
			least = 0x10000;
		} else {
			return false; // a continuation byte, or no lead byte at all
		}
		if (s.size() - i - 1 < more)
			return false;
		for (std::size_t k = 1; k <= more; k++) {
			const auto b = static_cast<unsigned char>(s[i + k]);
			if ((b & 0xC0) != 0x80)
				return false;
			cp = cp << 6 | (b & 0x3Fu);
		}
		if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
			return false;
		i += more + 1;
	}
	return true;
}

#endif
