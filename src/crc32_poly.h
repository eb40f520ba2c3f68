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
std::uint32_t crc32_mul(std::uint32_t a, std::uint32_t b, std::uint32_t poly);

// x^(8n) modulo x^32 + poly: crc32_mul(r, crc32_x8n(n, poly), poly) is the
// register r run on over n zero bytes.
std::uint32_t crc32_x8n(std::uint64_t n, std::uint32_t poly);

#endif
