// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Counting the bytes that differ between two runs of bytes, a word at a
// time, for --compare's payloads; pure.
#ifndef QUENMARK_COUNT_UNLIKE_H
#define QUENMARK_COUNT_UNLIKE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// How many of the n bytes at p are unlike those at q; sets first to the
// index of the first of them (n when none). In each word of the two
// words' XOR, a byte's top bit is set exactly when the byte is not zero
// (its low seven bits plus 0x7F carry into it, and no further); one bit a
// byte that differs is summed into the top byte by a product (no
// library's popcount, which would link libgcc_s).
inline std::size_t count_unlike(const unsigned char *p, const unsigned char *q,
                                std::size_t n, std::size_t &first)
{
	constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
	std::size_t count = 0;
	first = n;
	std::size_t i = 0;
	for (; i + 8 <= n; i += 8) {
		std::uint64_t x = 0;
		std::uint64_t y = 0;
		memcpy(&x, p + i, 8);
		memcpy(&y, q + i, 8);
		x ^= y;
		if (x == 0)
			continue;
		const std::uint64_t ones = ((((x & LOW7) + LOW7) | x) & ~LOW7) >> 7;
		count += static_cast<std::size_t>((ones * 0x0101010101010101ull) >> 56);
		if (first == n) {
			first = i;
			while (p[first] == q[first])
				first++;
		}
	}
	for (; i < n; i++) {
		if (p[i] == q[i])
			continue;
		if (first == n)
			first = i;
		count++;
	}
	return count;
}

#endif
