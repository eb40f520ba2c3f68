// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32_prefix.h"

#include "crc32.h"
#include "crc32_poly.h"

namespace {

constexpr std::uint64_t STEP = CRC32_PREFIX_STEP;

// x^(8 * STEP) for the programs' polynomial, which every start of the
// registers would otherwise work out again.
constexpr std::uint32_t X_STEP = crc32_x8n(STEP, CRC32_POLY);

// Whole steps are run this many at a time, side by side.
constexpr std::size_t BATCH = 128;

// The kept register of boundary k, counted in steps from the origin.
std::uint32_t &kept_at(crc32_prefix &c, std::uint64_t k)
{
	return c.kept[static_cast<std::size_t>(k % CRC32_PREFIX_KEPT)];
}

// Keeps P(end) when end is a boundary.
void keep_if_boundary(crc32_prefix &c)
{
	if ((c.end - c.origin) % STEP == 0)
		kept_at(c, (c.end - c.origin) / STEP) = c.reg;
}

// P(o), for an o that crc32_prefix_slice has checked.
std::uint32_t prefix_at(crc32_prefix &c, std::uint64_t o,
                        const unsigned char *bytes, std::uint64_t at)
{
	if (o == c.end)
		return c.reg;
	const std::uint64_t k = (o - c.origin) / STEP;
	const std::uint64_t b = c.origin + k * STEP;
	return crc32(kept_at(c, k), c.poly, bytes + (b - at),
	             static_cast<std::size_t>(o - b));
}

// Whether P(o) can be had: o among the kept steps and, inside a step short
// of end, the bytes from its boundary in the n at bytes.
bool prefix_held(const crc32_prefix &c, std::uint64_t o, std::uint64_t at,
                 std::size_t n)
{
	if (o < crc32_prefix_first(c) || o > c.end)
		return false;
	const std::uint64_t b = o - (o - c.origin) % STEP;
	return o == b || o == c.end || (at <= b && o - at <= n);
}

} // namespace

void crc32_prefix_start(crc32_prefix &c, std::uint32_t poly,
                        std::uint64_t origin)
{
	c.poly = poly;
	c.origin = origin;
	c.end = origin;
	c.reg = 0;
	c.x_step = poly == CRC32_POLY ? X_STEP : crc32_x8n(STEP, poly);
	c.xn_len = 0;
	c.xn = 1;
	c.kept[0] = 0;
}

void crc32_prefix_feed(crc32_prefix &c, const unsigned char *p,
                       std::size_t n)
{
	// The rest of a step begun.
	const std::uint64_t into = (c.end - c.origin) % STEP;
	if (into != 0 && n > 0) {
		const std::size_t left = static_cast<std::size_t>(STEP - into);
		const std::size_t take = n < left ? n : left;
		c.reg = crc32(c.reg, c.poly, p, take);
		c.end += take;
		p += take;
		n -= take;
		keep_if_boundary(c);
	}
	// Whole steps: each run from 0 in the lanes, then joined on one at a
	// time, P(b + STEP) = P(b) * x^(8 * STEP) + run(0, step).
	for (std::size_t steps = n / CRC32_PREFIX_STEP; steps > 0;) {
		const std::size_t m = steps < BATCH ? steps : BATCH;
		std::uint32_t regs[BATCH];
		crc32_parts(c.poly, p, CRC32_PREFIX_STEP, m, regs);
		// cppcheck 2.10 takes m, at least 1 here, for less than 1.
		// cppcheck-suppress knownConditionTrueFalse
		for (std::size_t j = 0; j < m; j++) {
			c.reg = crc32_mul(c.reg, c.x_step, c.poly) ^ regs[j];
			c.end += STEP;
			kept_at(c, (c.end - c.origin) / STEP) = c.reg;
		}
		p += m * CRC32_PREFIX_STEP;
		n -= m * CRC32_PREFIX_STEP;
		steps -= m;
	}
	if (n > 0) {
		c.reg = crc32(c.reg, c.poly, p, n);
		c.end += n;
	}
}

std::uint64_t crc32_prefix_first(const crc32_prefix &c)
{
	const std::uint64_t last = (c.end - c.origin) / STEP;
	return last < CRC32_PREFIX_KEPT
	               ? c.origin
	               : c.origin + (last - CRC32_PREFIX_KEPT + 1) * STEP;
}

bool crc32_prefix_slice(crc32_prefix &c, std::uint32_t init,
                        std::uint64_t from, std::uint64_t to,
                        const unsigned char *bytes, std::uint64_t bytes_at,
                        std::size_t n, std::uint32_t &reg)
{
	if (from > to || !prefix_held(c, from, bytes_at, n) ||
	    !prefix_held(c, to, bytes_at, n))
		return false;
	const std::uint32_t a = prefix_at(c, from, bytes, bytes_at);
	const std::uint32_t b = prefix_at(c, to, bytes, bytes_at);
	if (to - from != c.xn_len) {
		c.xn_len = to - from;
		c.xn = crc32_x8n(c.xn_len, c.poly);
	}
	reg = crc32_mul(init ^ a, c.xn, c.poly) ^ b;
	return true;
}
