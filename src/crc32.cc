// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32.h"
#include "crc32_lanes.h"

namespace {

// Reverses the order of the low 8 bits of b (bit 0 becomes bit 7, ...).
constexpr std::uint32_t rev8(std::uint32_t b)
{
	b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
	b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
	return ((b >> 4) | (b << 4)) & 0xFFu;
}

// Reverses the order of all 32 bits of v.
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

// All ones when the top bit of v is set, else zero.
constexpr std::uint32_t top_mask(std::uint32_t v)
{
	return 0u - (v >> 31);
}

// Runs the register over len bytes, eight steps per byte. Each step
// shifts the register left and XORs in the polynomial when the top bit was
// set; that choice is made with a mask, not a branch, since the CPU cannot
// predict it.
//
// Each of a byte's bits, reflected, meets the register's top bit in turn.
// Folding all eight into the top byte at once is the same: bit k of the
// byte only decides step k, and the earlier steps' shifts bring it to bit
// 31 just in time.
//
// When the polynomial's own top bit is clear (as in 0x04C11DB7), the top
// bit after a step is the bit below it before the step, so the next step's
// mask is formed alongside the current step rather than after it: a
// shorter chain of dependent instructions per bit, the same register.
//
// The loops below carry their unrolling with them (#pragma GCC unroll,
// honoured by g++ and clang++ alike), so that the code runs as fast under
// a distribution's -O2 as under -O3: at -O2 g++ keeps these loops rolled,
// and the lanes' registers then live in memory rather than in vector
// registers, which made the CRC take more than half as long again.
template <bool POLY_TOP_CLEAR>
std::uint32_t crc_run(std::uint32_t crc, std::uint32_t poly,
                      const unsigned char *p, std::size_t len)
{
	for (std::size_t i = 0; i < len; i++) {
		crc ^= rev8(p[i]) << 24;
		std::uint32_t top = top_mask(crc);
		// The byte's eight steps in a row.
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

// Four registers side by side, one in each 32-bit element. The compilers
// lower each operation to one SSE2 instruction on x86-64 and to scalar
// ones on a host without such a unit (the i686 and s390x builds); the
// elements never meet, so the host's byte order plays no part.
using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using s32x4 = std::int32_t __attribute__((vector_size(16)));

// Four bytes as the register takes them: each byte's bits reversed, the
// first byte in bits 31 to 24.
inline std::uint32_t word_in(const unsigned char *p)
{
	return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
	       (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The helpers below take and give their vectors by reference: passing one
// by value would differ between hosts with and without SSE (i686).
inline void rev_bits_of_bytes(u32x4 &w)
{
	w = ((w & 0xAAAAAAAAu) >> 1) | ((w & 0x55555555u) << 1);
	w = ((w & 0xCCCCCCCCu) >> 2) | ((w & 0x33333333u) << 2);
	w = ((w & 0xF0F0F0F0u) >> 4) | ((w & 0x0F0F0F0Fu) << 4);
}

// All ones in each element of m whose element in v has its top bit set.
inline void top_masks(u32x4 &m, const u32x4 &v)
{
	m = reinterpret_cast<u32x4>(reinterpret_cast<s32x4>(v) < s32x4{});
}

// Runs 4 * NV registers, register j over the part bytes from p + j * part
// (part a multiple of 4), register 0 starting from crc and the others from
// 0, and returns each register's end value in regs.
//
// Each register takes four bytes at once into its top (as crc_run takes
// one: bit k of the word only decides step k), then 32 single-bit steps.
// The registers share no state, so their chains of dependent steps run at
// the same time on the CPU's several units.
template <bool POLY_TOP_CLEAR, std::size_t NV>
void run_lanes(std::uint32_t crc, std::uint32_t poly, const unsigned char *p,
               std::size_t part, std::uint32_t *regs)
{
	u32x4 reg[NV] = {};
	reg[0][0] = crc;
	const u32x4 pv = u32x4{} + poly;
	for (std::size_t i = 0; i < part; i += 4) {
		u32x4 top[NV];
		// The loops over the vectors are unrolled whole (up to 16
		// vectors), so that each vector of reg and top is a value of its
		// own that the compiler keeps in a register, not an array element
		// loaded and stored at every step.
#pragma GCC unroll 16
		for (std::size_t v = 0; v < NV; v++) {
			const unsigned char *q = p + 4 * v * part + i;
			u32x4 w = {word_in(q), word_in(q + part),
			           word_in(q + 2 * part), word_in(q + 3 * part)};
			rev_bits_of_bytes(w);
			reg[v] ^= w;
			top_masks(top[v], reg[v]);
		}
		// The 32 steps in a row as well (measured over 180048 bytes: with
		// g++ a fifth faster than 2 to 16 steps to a round, with clang++ a
		// tenth slower than those, and a fifth faster than the loop left
		// as the compiler would have it).
#pragma GCC unroll 32
		for (int k = 0; k < 32; k++) {
#pragma GCC unroll 16
			for (std::size_t v = 0; v < NV; v++) {
				const u32x4 shifted = reg[v] + reg[v];
				u32x4 next;
				top_masks(next, shifted);
				reg[v] = shifted ^ (pv & top[v]);
				if (POLY_TOP_CLEAR)
					top[v] = next;
				else
					top_masks(top[v], reg[v]);
			}
		}
	}
	for (std::size_t v = 0; v < NV; v++)
		for (std::size_t e = 0; e < 4; e++)
			regs[4 * v + e] = reg[v][e];
}

// Runs K registers over K parts of the buffer, then joins them into the
// register of one run over the whole.
//
// The join is exact for any polynomial. The register is a polynomial over
// GF(2) of degree below 32 (bit i the coefficient of x^i), kept modulo
// P = x^32 + poly, and one step takes register r and data bit d to
// r * x + d * x^32 mod P. A run is therefore linear: from r over n bytes
// D it ends at r * x^(8n) + run(0, D) mod P. So the register after parts
// 0..j is the one after parts 0..j-1 multiplied by x^(8 * part), plus the
// register of part j run alone from 0; no bit is approximated or lost.
template <bool POLY_TOP_CLEAR, std::size_t K>
std::uint32_t crc_lanes(std::uint32_t crc, std::uint32_t poly,
                        const unsigned char *p, std::size_t len)
{
	if (len < CRC32_LANES_MIN_LEN)
		return crc_run<POLY_TOP_CLEAR>(crc, poly, p, len);

	// K parts of equal length, a multiple of 4; the tail that is left
	// follows the joined register. Parts whose starts lie within 8 bytes
	// of each other modulo 4 KiB slow the loads down by a quarter on
	// x86-64 (measured): such a part is cut to 8 bytes short of the
	// next multiple of 4 KiB, which leaves a tail of less than 16 * K
	// bytes.
	static_assert(K % 4 == 0, "lanes come in fours");
	std::size_t part = len / (4 * K) * 4;
	const std::size_t near = (part + 4) % 4096;
	if (part >= 4092 && near < 12)
		part -= near + 4;
	std::uint32_t regs[K];
	run_lanes<POLY_TOP_CLEAR, K / 4>(crc, poly, p, part, regs);

	const std::uint32_t xn = crc32_x8n(part, poly);
	std::uint32_t acc = regs[0];
	for (std::size_t j = 1; j < K; j++)
		acc = crc32_mul(acc, xn, poly) ^ regs[j];
	const std::size_t done = part * K;
	return crc_run<POLY_TOP_CLEAR>(acc, poly, p + done, len - done);
}

} // namespace

std::uint32_t crc32_mul(std::uint32_t a, std::uint32_t b, std::uint32_t poly)
{
	// Horner over a's bits, highest first: r = r * x + a_i * b.
	std::uint32_t r = 0;
	for (int i = 31; i >= 0; i--) {
		r = (r << 1) ^ (poly & top_mask(r));
		r ^= b & (0u - ((a >> i) & 1u));
	}
	return r;
}

std::uint32_t crc32_x8n(std::size_t n, std::uint32_t poly)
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

std::uint32_t crc32_one_lane(std::uint32_t crc, std::uint32_t poly,
                             const void *buf, std::size_t len)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	return (poly >> 31) ? crc_run<false>(crc, poly, p, len)
	                    : crc_run<true>(crc, poly, p, len);
}

std::uint32_t crc32(std::uint32_t crc, std::uint32_t poly, const void *buf,
                    std::size_t len)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	return (poly >> 31) ? crc_lanes<false, CRC32_LANES>(crc, poly, p, len)
	                    : crc_lanes<true, CRC32_LANES>(crc, poly, p, len);
}

std::uint32_t crc32_final(std::uint32_t crc)
{
	return rev32(~crc);
}
