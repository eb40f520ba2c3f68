// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// crc32, its single register, each kind of its lanes that this CPU runs,
// and crc32_final against the plain definition of the CRC register, one
// branch per bit, for any polynomial, any starting register, any data, and
// the data cut into pieces at any points; and the join of two pieces'
// registers, the arithmetic that joins crc32's lanes.
//
// Input: polynomial (4 bytes, LE), starting register (4 bytes, LE), a count
// of cuts (1 byte, up to 15), two bytes per cut (its place, modulo the data
// length + 1), then the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crc32.h"
#include "crc32_lanes.h"
#include "crc32_poly.h"
#include "fuzz_check.h"

namespace {

// Each bit of each byte, lowest first, meets the register's top bit: when
// they differ, the shifted register takes the polynomial.
std::uint32_t ref_crc(std::uint32_t crc, std::uint32_t poly,
                      const std::uint8_t *p, std::size_t n)
{
	for (std::size_t i = 0; i < n; i++) {
		for (int bit = 0; bit < 8; bit++) {
			const std::uint32_t in = (p[i] >> bit) & 1u;
			if (((crc >> 31) ^ in) != 0)
				crc = (crc << 1) ^ poly;
			else
				crc <<= 1;
		}
	}
	return crc;
}

// Inverts the register and reverses its bits, one at a time.
std::uint32_t ref_final(std::uint32_t crc)
{
	crc = ~crc;
	std::uint32_t r = 0;
	for (int bit = 0; bit < 32; bit++)
		if ((crc >> bit) & 1u)
			r |= 1u << (31 - bit);
	return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::uint8_t *p = data;
	std::size_t n = size;
	const std::uint32_t poly = take_u32(p, n);
	const std::uint32_t init = take_u32(p, n);

	std::size_t ncuts = 0;
	if (n > 0) {
		ncuts = *p++ & 0x0Fu;
		n--;
	}
	std::size_t cuts[15];
	for (std::size_t i = 0; i < ncuts; i++) {
		cuts[i] = 0;
		for (int k = 0; k < 2 && n > 0; k++, p++, n--)
			cuts[i] |= std::size_t{*p} << (8 * k);
	}
	for (std::size_t i = 0; i < ncuts; i++)
		cuts[i] %= n + 1;
	std::sort(cuts, cuts + ncuts);

	const std::uint32_t want = ref_crc(init, poly, p, n);
	const std::uint32_t whole = crc32(init, poly, p, n);
	FUZZ_CHECK(whole == want, "poly %#x init %#x len %zu: %#x, want %#x",
	           poly, init, n, whole, want);
	const std::uint32_t one = crc32_one_lane(init, poly, p, n);
	FUZZ_CHECK(one == want, "one lane, poly %#x init %#x len %zu: %#x, "
	           "want %#x", poly, init, n, one, want);
	const std::uint32_t lanes16 = crc32_lanes16(init, poly, p, n);
	FUZZ_CHECK(lanes16 == want, "16 lanes, poly %#x init %#x len %zu: %#x, "
	           "want %#x", poly, init, n, lanes16, want);
#if defined(__x86_64__)
	if (crc32_avx2_usable()) {
		const std::uint32_t avx2 = crc32_avx2(init, poly, p, n);
		FUZZ_CHECK(avx2 == want, "AVX2, poly %#x init %#x len %zu: %#x, "
		           "want %#x", poly, init, n, avx2, want);
	}
#endif

	// Cut at the first cut: the first piece's register multiplied by
	// x^(8m) for the m bytes after it, plus the second piece's register
	// from 0, is the whole run's.
	const std::size_t c = ncuts > 0 ? cuts[0] : 0;
	const std::uint32_t joined =
	        crc32_mul(crc32(init, poly, p, c), crc32_x8n(n - c, poly), poly) ^
	        crc32(0, poly, p + c, n - c);
	FUZZ_CHECK(joined == want, "poly %#x init %#x len %zu joined at %zu: "
	           "%#x, want %#x", poly, init, n, c, joined, want);

	// The register is the whole state: the pieces, chained, give the same.
	std::uint32_t crc = init;
	std::size_t at = 0;
	for (std::size_t i = 0; i <= ncuts; i++) {
		const std::size_t end = i < ncuts ? cuts[i] : n;
		crc = crc32(crc, poly, p + at, end - at);
		at = end;
	}
	FUZZ_CHECK(crc == whole, "poly %#x init %#x len %zu in %zu cuts: %#x, "
	           "whole %#x", poly, init, n, ncuts, crc, whole);

	FUZZ_CHECK(crc32_final(whole) == ref_final(whole), "register %#x: %#x",
	           whole, crc32_final(whole));

	// The parameters the header creation uses.
	const std::uint32_t std_reg = crc32(CRC32_INIT, CRC32_POLY, p, n);
	FUZZ_CHECK(std_reg == ref_crc(CRC32_INIT, CRC32_POLY, p, n),
	           "standard CRC-32 register, len %zu: %#x", n, std_reg);
	return 0;
}
