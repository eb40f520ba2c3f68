// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The steps of the CRC register and of its lanes, for the files that build
// crc32 for one kind of vector: crc32.cc (128-bit vectors) and
// crc32_avx2.cc (256-bit, compiled for AVX2). Everything here has internal
// linkage, so that each file keeps its own copy, compiled with its own
// flags: a shared copy could be the AVX2 one, run on a CPU without AVX2.
#ifndef QUENMARK_CRC32_KERNEL_H
#define QUENMARK_CRC32_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc32_lanes.h"
#include "crc32_poly.h"

// The byte's 8 bits in reverse order, in the low byte.
static constexpr std::uint32_t rev8(std::uint32_t b)
{
	b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
	b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
	return ((b >> 4) | (b << 4)) & 0xFFu;
}

// All ones when the top bit of v is set, else zero.
static constexpr std::uint32_t top_mask(std::uint32_t v)
{
	return 0u - (v >> 31);
}

// Runs the register over len bytes, eight steps per byte.
//
// Each step's choice of the polynomial is a mask, not a branch: the CPU
// cannot predict it. Bit k of a byte, reflected, only decides step k, so
// the whole byte is folded into the top of the register at once. When the
// polynomial's top bit is clear (as in 0x04C11DB7) the next step's mask is
// the current shifted value's top bit, formed alongside the current step:
// a shorter chain of dependent instructions, the same register.
//
// The loops carry their unrolling (honoured by g++ and clang++ alike), so
// that a distribution's -O2 runs them as fast as -O3.
template <bool POLY_TOP_CLEAR>
static std::uint32_t crc_run(std::uint32_t crc, std::uint32_t poly,
                             const unsigned char *p, std::size_t len)
{
	for (std::size_t i = 0; i < len; i++) {
		crc ^= rev8(p[i]) << 24;
		std::uint32_t top = top_mask(crc);
#pragma GCC unroll 8
		for (int k = 0; k < 8; k++) {
			const std::uint32_t shifted = crc << 1;
			const std::uint32_t next = top_mask(shifted);
			crc = shifted ^ (poly & top);
			top = POLY_TOP_CLEAR ? next : top_mask(crc);
		}
	}
	return crc;
}

// Four bytes as the register takes them, the first in bits 31 to 24; each
// byte's bits are reversed afterwards, a vector at a time. One load and,
// on a little-endian host, a byte swap: clang++ builds the vectors a byte
// at a time from four loads.
static inline std::uint32_t word_in(const unsigned char *p)
{
	std::uint32_t w;
	std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	w = __builtin_bswap32(w);
#endif
	return w;
}

// The vector helpers take and give their vectors by reference: passing one
// by value would differ between hosts with and without SSE (i686). U is a
// vector of std::uint32_t, S the vector of std::int32_t of the same size.
template <typename U>
static inline void rev_bits_of_bytes(U &w)
{
	w = ((w & 0xAAAAAAAAu) >> 1) | ((w & 0x55555555u) << 1);
	w = ((w & 0xCCCCCCCCu) >> 2) | ((w & 0x33333333u) << 2);
	w = ((w & 0xF0F0F0F0u) >> 4) | ((w & 0x0F0F0F0Fu) << 4);
}

// Element e of w is the word at q + e * part. Always inlined: at -O2 g++
// would call it for the 256-bit vectors and pass w through memory.
template <typename U>
[[gnu::always_inline]] static inline void words_in(U &w, const unsigned char *q, std::size_t part)
{
	if constexpr (sizeof(U) == 16) {
		w = U{word_in(q), word_in(q + part), word_in(q + 2 * part),
		      word_in(q + 3 * part)};
	} else {
		static_assert(sizeof(U) == 32, "vectors of 4 or 8 registers");
		w = U{word_in(q), word_in(q + part), word_in(q + 2 * part),
		      word_in(q + 3 * part), word_in(q + 4 * part),
		      word_in(q + 5 * part), word_in(q + 6 * part),
		      word_in(q + 7 * part)};
	}
}

// All ones in each element of m whose element in v has its top bit set.
template <typename U, typename S>
static inline void top_masks(U &m, const U &v)
{
	m = reinterpret_cast<U>(reinterpret_cast<S>(v) < S{});
}

// Runs NV vectors of W = sizeof(U) / 4 registers, register r over the part
// bytes from p + r * part (part a multiple of 4), register 0 starting from
// crc and the others from 0, and returns register r's end value in
// regs[r].
//
// Each register takes four bytes at once into its top (as crc_run takes
// one), then 32 single-bit steps. The registers share no state, so their
// chains of dependent steps run at the same time on the CPU's units. The
// loops over the vectors are unrolled whole, so that each vector is a value
// the compiler keeps in a register rather than an array element loaded and
// stored at every step.
template <bool POLY_TOP_CLEAR, typename U, typename S, std::size_t NV>
static void run_lanes(std::uint32_t crc, std::uint32_t poly,
                      const unsigned char *p, std::size_t part,
                      std::uint32_t *regs)
{
	constexpr std::size_t W = sizeof(U) / sizeof(std::uint32_t);
	U reg[NV] = {};
	reg[0][0] = crc;
	const U pv = U{} + poly;
	for (std::size_t i = 0; i < part; i += 4) {
		U top[NV];
#pragma GCC unroll 16
		for (std::size_t v = 0; v < NV; v++) {
			const unsigned char *q = p + W * v * part + i;
			U w;
			words_in(w, q, part);
			rev_bits_of_bytes(w);
			reg[v] ^= w;
			top_masks<U, S>(top[v], reg[v]);
		}
#pragma GCC unroll 32
		for (int k = 0; k < 32; k++) {
#pragma GCC unroll 16
			for (std::size_t v = 0; v < NV; v++) {
				const U shifted = reg[v] + reg[v];
				U next;
				top_masks<U, S>(next, shifted);
				reg[v] = shifted ^ (pv & top[v]);
				if (POLY_TOP_CLEAR)
					top[v] = next;
				else
					top_masks<U, S>(top[v], reg[v]);
			}
		}
	}
	for (std::size_t v = 0; v < NV; v++)
		for (std::size_t e = 0; e < W; e++)
			regs[W * v + e] = reg[v][e];
}

// Whether some two of k parts of part bytes each start less than 8 bytes
// apart modulo 4 KiB: x86-64 CPUs then slow the lanes' loads down. Never
// so for a part below 4092 / (k - 1) bytes.
static constexpr bool parts_alias(std::size_t part, std::size_t k)
{
	for (std::size_t d = 1; d < k; d++) {
		const std::size_t r = d * part % 4096;
		if (r <= 4 || r >= 4092)
			return true;
	}
	return false;
}

static_assert(parts_alias(4096, 16) && parts_alias(2048, 32) &&
              !parts_alias(4088, 32) && !parts_alias(5624, 32));

// The power x^(8 * part) that crc_lanes worked out last, for its part
// length and polynomial. Its record starts with a part length no call has,
// so that it lies among the initialised statics, whose page the loader has
// already written: a zeroed one would cost a run that reads one image two
// page faults (a read of the zero page, then the copy on the first write).
struct last_power {
	std::size_t part;
	std::uint32_t poly;
	std::uint32_t xn;
};

// Runs NV vectors of registers over as many parts of the buffer, then
// joins their registers into the register of one run over the whole.
//
// The join is exact for any polynomial. The register is a polynomial over
// GF(2) of degree below 32 (bit i the coefficient of x^i), kept modulo
// P = x^32 + poly, and one step takes register r and data bit d to
// r * x + d * x^32 mod P. A run is therefore linear: from r over n bytes
// D it ends at r * x^(8n) + run(0, D) mod P. So the register after parts
// 0..j is the one after parts 0..j-1 multiplied by x^(8 * part), plus the
// register of part j run alone from 0; no bit is approximated or lost.
template <bool POLY_TOP_CLEAR, typename U, typename S, std::size_t NV>
static std::uint32_t crc_lanes(std::uint32_t crc, std::uint32_t poly,
                               const unsigned char *p, std::size_t len)
{
	if (len < CRC32_LANES_MIN_LEN)
		return crc_run<POLY_TOP_CLEAR>(crc, poly, p, len);

	// K parts of equal length, a multiple of 4; the tail that is left
	// follows the joined register. A part is cut by 4 bytes at a time
	// while some two parts would start too close modulo 4 KiB; at most
	// three cuts, so the tail is less than 16 * K bytes.
	constexpr std::size_t K = sizeof(U) / sizeof(std::uint32_t) * NV;
	std::size_t part = len / (4 * K) * 4;
	while (parts_alias(part, K))
		part -= 4;
	std::uint32_t regs[K];
	run_lanes<POLY_TOP_CLEAR, U, S, NV>(crc, poly, p, part, regs);

	// The same length runs again and again (a scan's payload tails, an
	// SPL's parts): the last power is kept, as it costs some products.
	static last_power last = {SIZE_MAX, 0, 0};
	if (part != last.part || poly != last.poly) {
		last.xn = crc32_x8n(part, poly);
		last.part = part;
		last.poly = poly;
	}
	std::uint32_t acc = regs[0];
	for (std::size_t j = 1; j < K; j++)
		acc = crc32_mul(acc, last.xn, poly) ^ regs[j];
	const std::size_t done = part * K;
	return crc_run<POLY_TOP_CLEAR>(acc, poly, p + done, len - done);
}

// crc_lanes for any polynomial, with NV vectors of type U.
template <typename U, typename S, std::size_t NV>
static std::uint32_t crc_lanes_any(std::uint32_t crc, std::uint32_t poly,
                                   const void *buf, std::size_t len)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	return (poly >> 31) ? crc_lanes<false, U, S, NV>(crc, poly, p, len)
	                    : crc_lanes<true, U, S, NV>(crc, poly, p, len);
}

// Runs a register from 0 over each of count parts of part bytes that lie
// one after another from p (part a multiple of 4), and sets regs[j] to
// part j's end register: NV vectors of registers at a time, then one
// vector at a time, then one register for each part that is left.
template <bool POLY_TOP_CLEAR, typename U, typename S, std::size_t NV>
static void crc_parts(std::uint32_t poly, const unsigned char *p,
                      std::size_t part, std::size_t count, std::uint32_t *regs)
{
	constexpr std::size_t W = sizeof(U) / sizeof(std::uint32_t);
	std::size_t j = 0;
	for (; j + W * NV <= count; j += W * NV)
		run_lanes<POLY_TOP_CLEAR, U, S, NV>(0, poly, p + j * part, part,
		                                    regs + j);
	for (; j + W <= count; j += W)
		run_lanes<POLY_TOP_CLEAR, U, S, 1>(0, poly, p + j * part, part,
		                                   regs + j);
	for (; j < count; j++)
		regs[j] = crc_run<POLY_TOP_CLEAR>(0, poly, p + j * part, part);
}

// crc_parts for any polynomial.
template <typename U, typename S, std::size_t NV>
static void crc_parts_any(std::uint32_t poly, const void *buf,
                          std::size_t part, std::size_t count,
                          std::uint32_t *regs)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	if (poly >> 31)
		crc_parts<false, U, S, NV>(poly, p, part, count, regs);
	else
		crc_parts<true, U, S, NV>(poly, p, part, count, regs);
}

#endif
