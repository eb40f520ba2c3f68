// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Arithmetic on CRC registers as polynomials over GF(2), modulo
// x^32 + poly: what joins the registers of separate runs into the register
// of one run. The lanes' join (crc32_kernel.h) and the prefix registers
// (crc32_prefix.h) use it. Bit by bit, with no table; pure.
#ifndef QUENMARK_CRC32_POLY_H
#define QUENMARK_CRC32_POLY_H

#include <cstddef>
#include <cstdint>

// The product of two registers as polynomials over GF(2), modulo
// x^32 + poly (bit i the coefficient of x^i).
constexpr std::uint32_t crc32_mul(std::uint32_t a, std::uint32_t b,
                                  std::uint32_t poly)
{
	// Horner over a's bits, highest first: r = r * x + a_i * b. Masks,
	// not branches: the bits of a cannot be predicted.
	std::uint32_t r = 0;
	for (int i = 31; i >= 0; i--) {
		r = (r << 1) ^ (poly & (0u - (r >> 31)));
		r ^= b & (0u - ((a >> i) & 1u));
	}
	return r;
}

// x^(8n) modulo x^32 + poly: crc32_mul(r, crc32_x8n(n, poly), poly) is the
// register r run on over n zero bytes. constexpr, so that a power that is
// always the same (a step of the prefix registers) costs nothing at run
// time.
constexpr std::uint32_t crc32_x8n(std::uint64_t n, std::uint32_t poly)
{
	// Square-and-multiply over the bits of n, from x^8.
	std::uint32_t result = 1;
	std::uint32_t power = 0x100;
	for (; n != 0; n >>= 1) {
		if (n & 1u)
			result = crc32_mul(result, power, poly);
		power = crc32_mul(power, power, poly);
	}
	return result;
}

#endif
