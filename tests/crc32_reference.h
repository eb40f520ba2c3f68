// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The CRC register run in the plainest way, for the tests of the fast
// paths and of what is built on them: it needs nothing but the compiler,
// so it serves on every host the cross check runs.
#ifndef QUENMARK_TESTS_CRC32_REFERENCE_H
#define QUENMARK_TESTS_CRC32_REFERENCE_H

#include <cstddef>
#include <cstdint>

// The byte reflected bit by bit into a word beside the register, one
// branch per bit.
inline std::uint32_t reference_crc32(std::uint32_t reg, std::uint32_t poly,
                                     const unsigned char *p, std::size_t len)
{
	for (std::size_t i = 0; i < len; i++) {
		std::uint32_t w = 0;
		for (int bit = 0; bit < 8; bit++)
			if (p[i] & (1u << bit))
				w |= 0x80000000u >> bit;
		for (int k = 0; k < 8; k++) {
			if ((reg ^ w) & 0x80000000u)
				reg = (reg << 1) ^ poly;
			else
				reg <<= 1;
			w <<= 1;
		}
	}
	return reg;
}

#endif
