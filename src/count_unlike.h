// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Counting the bytes that differ between two runs of bytes, sixteen at a
// time, for --compare's payloads; pure.
#ifndef QUENMARK_COUNT_UNLIKE_H
#define QUENMARK_COUNT_UNLIKE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// How many of the n bytes at p are unlike those at q; sets first to the
// index of the first of them (n when none). Sixteen bytes at a time in a
// vector (SSE2 on x86-64, NEON on aarch64, plain code elsewhere): a lane
// that differs compares to -1, 255 as a byte, and taking that from the
// lane's byte counter adds one to it modulo 256; the counters are summed
// into count after at most 255 steps, before one can wrap. The first byte
// that differs is looked for afterwards, only when one does.
inline std::size_t count_unlike(const unsigned char *p, const unsigned char *q,
                                std::size_t n, std::size_t &first)
{
	using bytes16 = unsigned char __attribute__((vector_size(16)));
	constexpr std::size_t STEP = 16;
	constexpr std::size_t STEPS_MAX = 255;
	std::size_t count = 0;
	std::size_t i = 0;
	for (std::size_t left = n / STEP; left != 0;) {
		const std::size_t steps = left < STEPS_MAX ? left : STEPS_MAX;
		left -= steps;
		bytes16 counts{};
		for (const std::size_t end = i + steps * STEP; i != end; i += STEP) {
			bytes16 a;
			bytes16 b;
			memcpy(&a, p + i, STEP);
			memcpy(&b, q + i, STEP);
			counts -= __builtin_convertvector(a != b, bytes16);
		}
		for (std::size_t k = 0; k < STEP; k++)
			count += counts[k];
	}
	for (; i < n; i++)
		count += p[i] != q[i] ? 1 : 0;
	first = n;
	if (count != 0) {
		first = 0;
		while (p[first] == q[first])
			first++;
	}
	return count;
}

#endif
