// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32.h"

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
template <bool POLY_TOP_CLEAR>
std::uint32_t crc_run(std::uint32_t crc, std::uint32_t poly,
                      const unsigned char *p, std::size_t len)
{
	for (std::size_t i = 0; i < len; i++) {
		crc ^= rev8(p[i]) << 24;
		std::uint32_t top = top_mask(crc);
		for (int k = 0; k < 8; k++) {
			const std::uint32_t shifted = crc << 1;
			const std::uint32_t next = top_mask(shifted);
			crc = shifted ^ (poly & top);
			top = POLY_TOP_CLEAR ? next : top_mask(crc);
		}
	}
	return crc;
}

} // namespace

std::uint32_t crc32(std::uint32_t crc, std::uint32_t poly, const void *buf,
                    std::size_t len)
{
	const auto *p = static_cast<const unsigned char *>(buf);
	return (poly >> 31) ? crc_run<false>(crc, poly, p, len)
	                    : crc_run<true>(crc, poly, p, len);
}

std::uint32_t crc32_final(std::uint32_t crc)
{
	return rev32(~crc);
}
