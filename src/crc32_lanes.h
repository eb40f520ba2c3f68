// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The pieces of crc32 beside its interface, for its tests and its
// benchmark: the single register, and each way of running the lanes that
// crc32 chooses from. The arithmetic that joins the lanes' registers is in
// crc32_poly.h.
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
// Below this many, crc32 runs the 16 lanes even where it has chosen the 32
// AVX2 lanes: joining 32 registers costs 16 products more than joining 16,
// which the wider vectors win back only over some 2 KiB (the tails of
// payloads that the prefix registers run, for one).
constexpr std::size_t CRC32_AVX2_MIN_LEN = 2048;

// Each of these gives crc32's result for any arguments.

// One register over the whole buffer.
std::uint32_t crc32_one_lane(std::uint32_t crc, std::uint32_t poly,
                             const void *buf, std::size_t len);

// The lanes in 128-bit vectors: SSE2 on x86-64, NEON on aarch64, scalar
// code where the host has no such unit. Runs on every CPU of its kind.
std::uint32_t crc32_lanes16(std::uint32_t crc, std::uint32_t poly,
                            const void *buf, std::size_t len);

// crc32_parts in 128-bit vectors, as crc32_lanes16 runs them.
void crc32_parts16(std::uint32_t poly, const void *buf, std::size_t part,
                   std::size_t count, std::uint32_t *regs);

#if defined(__x86_64__)
// Whether this CPU and its kernel can run AVX2 code. crc32 asks once.
bool crc32_avx2_usable();

// The lanes in 256-bit AVX2 vectors; only where crc32_avx2_usable().
std::uint32_t crc32_avx2(std::uint32_t crc, std::uint32_t poly,
                         const void *buf, std::size_t len);

// crc32_parts in 256-bit AVX2 vectors; only where crc32_avx2_usable().
void crc32_parts_avx2(std::uint32_t poly, const void *buf, std::size_t part,
                      std::size_t count, std::uint32_t *regs);
#endif

// How many registers crc32 runs side by side on this CPU: CRC32_AVX2_LANES
// where it has chosen crc32_avx2, else CRC32_LANES.
std::size_t crc32_lanes_chosen();

#endif
