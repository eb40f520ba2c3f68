// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The pieces of crc32 beside its interface, for its tests and its
// benchmark: the single register, each way of running the lanes that
// crc32 chooses from, and the arithmetic that joins their registers.
#ifndef QUENMARK_CRC32_LANES_H
#define QUENMARK_CRC32_LANES_H

#include <cstddef>
#include <cstdint>

// How many registers crc32_lanes16 runs side by side, each over its own
// part of a buffer, and how many crc32_avx2 runs.
constexpr std::size_t CRC32_LANES = 16;
constexpr std::size_t CRC32_AVX2_LANES = 32;

// Below this many bytes every way runs one register: there it is faster
// than the lanes and their join.
constexpr std::size_t CRC32_LANES_MIN_LEN = 256;

// Each of these gives crc32's result for any arguments.

// One register over the whole buffer.
std::uint32_t crc32_one_lane(std::uint32_t crc, std::uint32_t poly,
                             const void *buf, std::size_t len);

// The lanes in 128-bit vectors: SSE2 on x86-64, NEON on aarch64, scalar
// code where the host has no such unit. Runs on every CPU of its kind.
std::uint32_t crc32_lanes16(std::uint32_t crc, std::uint32_t poly,
                            const void *buf, std::size_t len);

#if defined(__x86_64__)
// Whether this CPU and its kernel can run AVX2 code. crc32 asks once.
bool crc32_avx2_usable();

// The lanes in 256-bit AVX2 vectors; only where crc32_avx2_usable().
std::uint32_t crc32_avx2(std::uint32_t crc, std::uint32_t poly,
                         const void *buf, std::size_t len);
#endif

// How many registers crc32 runs side by side on this CPU: CRC32_AVX2_LANES
// where it has chosen crc32_avx2, else CRC32_LANES.
std::size_t crc32_lanes_chosen();

// The product of two registers as polynomials over GF(2), modulo
// x^32 + poly.
std::uint32_t crc32_mul(std::uint32_t a, std::uint32_t b, std::uint32_t poly);

// x^(8n) modulo x^32 + poly: crc32_mul(r, crc32_x8n(n, poly), poly) is the
// register r run on over n zero bytes.
std::uint32_t crc32_x8n(std::size_t n, std::uint32_t poly);

#endif
