// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Prefix registers: the CRC register run from 0 over a stream's bytes from
// an origin on, kept at every CRC32_PREFIX_STEP bytes for the last
// CRC32_PREFIX_KEPT steps, so that the register of any slice among them
// costs two kept registers and one product instead of a run over the slice.
//
// A run is linear (see crc32_kernel.h): from register r over the n bytes D
// it ends at r * x^(8n) + run(0, D), modulo the polynomial. With P(o) the
// register run from 0 over the bytes from the origin to o, the register of
// init run over the bytes from a to b is therefore
//     (init + P(a)) * x^(8(b - a)) + P(b)
// for any polynomial, starting register and slice. Where a or b falls
// inside a step, P there is the kept register before it run on over the
// few bytes between. Overlapping slices, such as the payloads of headers a
// step apart, share all their bytes' work.
//
// Pure: the bytes are passed in; nothing is read or allocated.
#ifndef QUENMARK_CRC32_PREFIX_H
#define QUENMARK_CRC32_PREFIX_H

#include <cstddef>
#include <cstdint>

// The bytes between two kept registers, and how many are kept: a slice may
// start up to (CRC32_PREFIX_KEPT - 1) steps before the end of what was run.
constexpr std::size_t CRC32_PREFIX_STEP = 512;
constexpr std::size_t CRC32_PREFIX_KEPT = 1024;
static_assert(CRC32_PREFIX_STEP % 4 == 0, "steps run as lanes' parts");

struct crc32_prefix {
	std::uint32_t poly;
	std::uint64_t origin;  // where the registers start: P(origin) is 0
	std::uint64_t end;     // the bytes before end have been run
	std::uint32_t reg;     // P(end)
	std::uint32_t x_step;  // x^(8 * CRC32_PREFIX_STEP)
	std::uint64_t xn_len;  // the last slice length asked for,
	std::uint32_t xn;      // and x^(8 * xn_len)
	// P(origin + k * CRC32_PREFIX_STEP) in kept[k % CRC32_PREFIX_KEPT].
	std::uint32_t kept[CRC32_PREFIX_KEPT];
};

// Starts the registers afresh at the stream's offset origin, for poly.
void crc32_prefix_start(crc32_prefix &c, std::uint32_t poly,
                        std::uint64_t origin);

// Runs the registers on over the n bytes at p, which are the stream's from
// c.end on.
void crc32_prefix_feed(crc32_prefix &c, const unsigned char *p,
                       std::size_t n);

// The first offset from which a slice can be asked for: the oldest kept
// register's.
std::uint64_t crc32_prefix_first(const crc32_prefix &c);

// Sets reg to the register of init run over the stream's bytes from
// offset `from` to offset `to`, and returns true. The kept registers stand
// at step boundaries; an end that lies inside a step (short of c.end) is
// reached by running the register on from the boundary before it, over
// bytes the caller passes in: the n bytes at `bytes`, which are the
// stream's from offset `bytes_at` on. Returns false, leaving reg alone,
// unless crc32_prefix_first(c) <= from <= to <= c.end and those n bytes
// cover, for each end inside a step, the stretch from the boundary before
// it up to it.
bool crc32_prefix_slice(crc32_prefix &c, std::uint32_t init,
                        std::uint64_t from, std::uint64_t to,
                        const unsigned char *bytes, std::uint64_t bytes_at,
                        std::size_t n, std::uint32_t &reg);

#endif
