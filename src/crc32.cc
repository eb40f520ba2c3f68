// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32.h"
#include "crc32_kernel.h"
#include "crc32_lanes.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// glibc's header (2.36 at least) has its tests return the C type _Bool.
// In C++, g++'s stdbool.h defines _Bool as bool; clang++'s does not.
#if defined(__clang__)
#define _Bool bool // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define QUENMARK_GLIBC_CPU_FEATURES 1
#endif

namespace {

constexpr std::uint32_t rev32(std::uint32_t v)
{
	v = ((v & 0xAAAAAAAAu) >> 1) | ((v & 0x55555555u) << 1);
	v = ((v & 0xCCCCCCCCu) >> 2) | ((v & 0x33333333u) << 2);
	v = ((v & 0xF0F0F0F0u) >> 4) | ((v & 0x0F0F0F0Fu) << 4);
	return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) |
	       (v << 24);
}

static_assert(rev8(0x01) == 0x80 && rev8(0xF0) == 0x0F && rev8(0x31) == 0x8C);
static_assert(rev32(0x00000001u) == 0x80000000u);
static_assert(rev32(0x12345678u) == 0x1E6A2C48u);

// Four registers side by side, one in each 32-bit element. The compilers
// lower each operation to one SSE2 instruction on x86-64, one NEON
// instruction on aarch64, and scalar ones on a host without such a unit
// (i686, armhf, s390x); the elements never meet, so the host's byte order
// plays no part.
using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using s32x4 = std::int32_t __attribute__((vector_size(16)));

// The lanes crc32 runs, chosen at its first call that runs lanes: SIZE_MAX
// while not yet chosen, which puts it among the initialised statics (see
// last_power in crc32_kernel.h).
std::size_t g_lanes_chosen = SIZE_MAX;

std::size_t choose_lanes()
{
#if defined(__x86_64__)
	if (crc32_avx2_usable())
		return CRC32_AVX2_LANES;
#endif
	return CRC32_LANES;
}

} // namespace

std::uint32_t crc32_one_lane(std::uint32_t crc, std::uint32_t poly,
                             const void *buf, std::size_t len)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	return (poly >> 31) ? crc_run<false>(crc, poly, p, len)
	                    : crc_run<true>(crc, poly, p, len);
}

// Kept out of crc32, so that the lanes are compiled into this one function:
// g++ makes slower code of a copy shared by two callers.
[[gnu::noinline]] std::uint32_t crc32_lanes16(std::uint32_t crc,
                                              std::uint32_t poly,
                                              const void *buf, std::size_t len)
{
	static_assert(CRC32_LANES == 16, "four vectors of four registers");
	return crc_lanes_any<u32x4, s32x4, 4>(crc, poly, buf, len);
}

void crc32_parts16(std::uint32_t poly, const void *buf, std::size_t part,
                   std::size_t count, std::uint32_t *regs)
{
	crc_parts_any<u32x4, s32x4, 4>(poly, buf, part, count, regs);
}

#if defined(__x86_64__)
bool crc32_avx2_usable()
{
#if defined(QUENMARK_GLIBC_CPU_FEATURES)
	// What glibc (2.33 and later) found at start-up: AVX2 on the CPU,
	// its registers saved by the kernel, not turned off by a tunable. A
	// load, not a CPUID, which costs about a microsecond in a VM.
	return CPU_FEATURE_ACTIVE(AVX2);
#else
	// Older C libraries: the compiler's check, from the CPUIDs its run-time
	// library issues at start-up; it too asks that the kernel saves the
	// AVX registers.
	__builtin_cpu_init();
	return __builtin_cpu_supports("avx2");
#endif
}
#endif

std::size_t crc32_lanes_chosen()
{
	if (g_lanes_chosen == SIZE_MAX)
		g_lanes_chosen = choose_lanes();
	return g_lanes_chosen;
}

std::uint32_t crc32(std::uint32_t crc, std::uint32_t poly, const void *buf,
                    std::size_t len)
{
	if (len < CRC32_LANES_MIN_LEN)
		return crc32_one_lane(crc, poly, buf, len);
#if defined(__x86_64__)
	if (len >= CRC32_AVX2_MIN_LEN && crc32_lanes_chosen() == CRC32_AVX2_LANES)
		return crc32_avx2(crc, poly, buf, len);
#endif
	return crc32_lanes16(crc, poly, buf, len);
}

void crc32_parts(std::uint32_t poly, const void *buf, std::size_t part,
                 std::size_t count, std::uint32_t *regs)
{
#if defined(__x86_64__)
	if (crc32_lanes_chosen() == CRC32_AVX2_LANES) {
		crc32_parts_avx2(poly, buf, part, count, regs);
		return;
	}
#endif
	crc32_parts16(poly, buf, part, count, regs);
}

std::uint32_t crc32_final(std::uint32_t crc)
{
	return rev32(~crc);
}
