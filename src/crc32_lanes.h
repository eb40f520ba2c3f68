// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The pieces of crc32 beside its interface, for its tests and its
// benchmark: the single register, and the arithmetic that joins the
// registers of its lanes.
#ifndef QUENMARK_CRC32_LANES_H
#define QUENMARK_CRC32_LANES_H

#include <cstddef>
#include <cstdint>

// How many registers crc32 runs side by side, each over its own part of a
// buffer.
constexpr std::size_t CRC32_LANES = 16;

// Below this many bytes crc32 runs one register: there it is faster than
// the lanes and their join.
constexpr std::size_t CRC32_LANES_MIN_LEN = 256;

// crc32 with one register over the whole buffer: the same result.
std::uint32_t crc32_one_lane(std::uint32_t crc, std::uint32_t poly,
                             const void *buf, std::size_t len);

// The product of two registers as polynomials over GF(2), modulo
// x^32 + poly.
std::uint32_t crc32_mul(std::uint32_t a, std::uint32_t b, std::uint32_t poly);

// x^(8n) modulo x^32 + poly: crc32_mul(r, crc32_x8n(n, poly), poly) is the
// register r run on over n zero bytes.
std::uint32_t crc32_x8n(std::size_t n, std::uint32_t poly);

#endif
