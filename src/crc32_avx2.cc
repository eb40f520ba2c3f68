// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The only file built with -mavx2 (on x86-64): whatever the compiler makes
// of it may use AVX2, so nothing here runs before crc32_avx2_usable() has
// said yes.
#include "crc32_kernel.h"
#include "crc32_lanes.h"

#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "crc32_avx2.cc is built with -mavx2 on x86-64 (see CMakeLists.txt)"
#endif

namespace {

// Eight registers side by side, one in each 32-bit element of a 256-bit
// AVX2 vector.
using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using s32x8 = std::int32_t __attribute__((vector_size(32)));

} // namespace

std::uint32_t crc32_avx2(std::uint32_t crc, std::uint32_t poly,
                         const void *buf, std::size_t len)
{
	static_assert(CRC32_AVX2_LANES == 32, "four vectors of eight registers");
	return crc_lanes_any<u32x8, s32x8, 4>(crc, poly, buf, len);
}

void crc32_parts_avx2(std::uint32_t poly, const void *buf, std::size_t part,
                      std::size_t count, std::uint32_t *regs)
{
	crc_parts_any<u32x8, s32x8, 4>(poly, buf, part, count, regs);
}
#endif
