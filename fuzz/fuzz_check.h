// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Shared by the fuzz targets: a failed property ends the run the way a
// sanitizer report does, so libFuzzer keeps the input and stops.
#ifndef QUENMARK_FUZZ_CHECK_H
#define QUENMARK_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Takes four bytes, least significant first, from the front of the input
// (zeros once it is used up), and moves past them.
inline std::uint32_t take_u32(const std::uint8_t *&p, std::size_t &n)
{
	std::uint32_t v = 0;
	for (int i = 0; i < 4 && n > 0; i++, p++, n--)
		v |= std::uint32_t{*p} << (8 * i);
	return v;
}

#define FUZZ_CHECK(cond, ...)                                                 \
	do {                                                                  \
		const bool fuzz_check_held = (cond);                          \
		if (!fuzz_check_held) {                                       \
			fprintf(stderr, "mismatch: %s: ", #cond);             \
			fprintf(stderr, __VA_ARGS__);                         \
			fputc('\n', stderr);                                  \
			abort();                                              \
		}                                                             \
	} while (0)

#endif
