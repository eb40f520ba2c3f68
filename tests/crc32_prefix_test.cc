// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32_prefix.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "crc32_reference.h"

namespace {

constexpr std::uint32_t POLY = 0x04C11DB7;
constexpr std::uint64_t STEP = CRC32_PREFIX_STEP;

// A stream fed to the prefix registers as it is built, kept whole beside
// them for the direct CRC; it starts at offset origin.
struct Stream {
	crc32_prefix c;
	std::vector<unsigned char> bytes;
	std::uint64_t origin;

	Stream(std::uint32_t poly, std::uint64_t at) : c{}, origin(at)
	{
		crc32_prefix_start(c, poly, at);
	}

	// The generator's state moves with each number drawn (cppcheck 2.17
	// takes its call for a const one).
	// cppcheck-suppress constParameterReference
	void feed(std::mt19937 &gen, std::size_t n)
	{
		const std::size_t old = bytes.size();
		for (std::size_t i = 0; i < n; i++)
			bytes.push_back(static_cast<unsigned char>(gen()));
		crc32_prefix_feed(c, bytes.data() + old, n);
	}

	void zeros(std::size_t n)
	{
		const std::size_t old = bytes.size();
		bytes.resize(old + n, 0);
		crc32_prefix_feed(c, bytes.data() + old, n);
	}

	// Checks one slice against the direct CRC of its bytes.
	void check(std::uint32_t init, std::uint64_t from, std::uint64_t to) const
	{
		crc32_prefix copy = c;
		std::uint32_t reg = 0;
		ASSERT_TRUE(crc32_prefix_slice(copy, init, from, to, bytes.data(),
		                               origin, bytes.size(), reg))
		        << "slice " << from << " to " << to << ", end " << c.end;
		const std::uint32_t want = reference_crc32(
		        init, c.poly, bytes.data() + (from - origin),
		        static_cast<std::size_t>(to - from));
		ASSERT_EQ(want, reg) << std::hex << "poly " << c.poly << std::dec
		                     << " slice " << from << " to " << to;
	}
};

// Fed in pieces of every kind (a few bytes, parts of a step, runs of whole
// steps longer than one batch of lanes, zeros), the slices that start among the kept registers
// are those of a direct run: at a boundary or not, empty, short, from the
// oldest kept register and up to the end. Both kinds of polynomial, and an
// origin beyond 4 GiB, which a 32-bit host must not cut short.
TEST(Crc32Prefix, SlicesMatchADirectRun)
{
	struct Case {
		std::uint32_t poly;
		std::uint64_t origin;
	} const cases[] = {
		{POLY, 0},
		{0xA833982Bu, (std::uint64_t{5} << 32) + 1000},
	};
	const std::size_t pieces[] = {1,   3,     511,  512, 513, 100,  70000,
	                              1024, 200000, 7,   512, 9000, 0,   4096};
	for (const Case &k : cases) {
		std::mt19937 gen(k.poly);
		Stream s(k.poly, k.origin);
		for (std::size_t i = 0; i < std::size(pieces); i++) {
			if (i % 5 == 4)
				s.zeros(pieces[i] + 100);
			else
				s.feed(gen, pieces[i]);
			const std::uint64_t first = crc32_prefix_first(s.c);
			const std::uint64_t end = s.c.end;
			ASSERT_EQ(k.origin + s.bytes.size(), end);
			s.check(0xFFFFFFFF, first, end);
			s.check(0, end, end);
			for (int j = 0; j < 6; j++) {
				const std::uint64_t a = first + gen() % (end - first + 1);
				const std::uint64_t b = a + gen() % (end - a + 1);
				s.check(static_cast<std::uint32_t>(gen()), a, b);
				s.check(0xFFFFFFFF, a - (a - k.origin) % STEP, b);
			}
		}
	}
}

// The payloads of headers a step apart, as on media crafted to have one at
// every step: each is a slice of the same registers.
TEST(Crc32Prefix, OverlappingPayloadsOfHeadersAStepApart)
{
	std::mt19937 gen(9);
	Stream s(POLY, 0);
	s.feed(gen, 180048 + 1024 + 40 * STEP);
	for (std::uint64_t place = 0; place < 40 * STEP; place += STEP)
		for (std::uint64_t plen : {0u, 1u, 511u, 180048u})
			s.check(0xFFFFFFFF, place + 1024, place + 1024 + plen);
}

// The ring holds exactly CRC32_PREFIX_KEPT steps: a slice from the oldest
// kept register is right, one from the step before it is refused, as are
// slices past the end, backwards, or whose partial steps' bytes are not
// given. After a long run the last steps' registers are the ones kept.
TEST(Crc32Prefix, OnlyWhatIsKeptOrGivenIsUsed)
{
	std::mt19937 gen(5);
	Stream s(POLY, 0);
	s.feed(gen, (CRC32_PREFIX_KEPT + 3) * STEP + 100);
	const std::uint64_t first = crc32_prefix_first(s.c);
	EXPECT_EQ(4 * STEP, first);
	s.check(0xFFFFFFFF, first, first + 10);

	const unsigned char *b = s.bytes.data();
	const std::size_t n = s.bytes.size();
	std::uint32_t reg = 0x1234;
	EXPECT_FALSE(crc32_prefix_slice(s.c, 0, first - STEP, first, b, 0, n, reg));
	EXPECT_FALSE(crc32_prefix_slice(s.c, 0, first - 1, first, b, 0, n, reg));
	EXPECT_FALSE(crc32_prefix_slice(s.c, 0, first, s.c.end + 1, b, 0, n, reg));
	EXPECT_FALSE(crc32_prefix_slice(s.c, 0, first + 9, first + 8, b, 0, n, reg));
	// Bytes that start after the step's boundary, or end before the slice.
	const std::uint64_t mid = first + STEP + 7;
	const std::size_t late = static_cast<std::size_t>(first + STEP + 1);
	EXPECT_FALSE(crc32_prefix_slice(s.c, 0, mid, s.c.end, b + late, late,
	                                n - late, reg));
	EXPECT_FALSE(crc32_prefix_slice(s.c, 0, first, mid, b, 0,
	                                static_cast<std::size_t>(mid) - 1, reg));
	EXPECT_EQ(0x1234u, reg);
	// Boundaries and the end itself need no bytes.
	EXPECT_TRUE(crc32_prefix_slice(s.c, 0, first, s.c.end, nullptr, 0, 0, reg));
	s.check(0, mid, mid);

	s.zeros((3 * CRC32_PREFIX_KEPT + 1) * STEP + 3);
	const std::uint64_t last = s.c.end - s.c.end % STEP;
	EXPECT_EQ(last - (CRC32_PREFIX_KEPT - 1) * STEP, crc32_prefix_first(s.c));
	s.check(0xFFFFFFFF, crc32_prefix_first(s.c), s.c.end);
	s.feed(gen, 700);
	s.check(0xFFFFFFFF, crc32_prefix_first(s.c), s.c.end);
	s.check(0xFFFFFFFF, s.c.end - 1500, s.c.end - 3);
}

// Started afresh at another origin, nothing of the last stream is left.
TEST(Crc32Prefix, StartAfreshAtAnotherOrigin)
{
	std::mt19937 gen(3);
	Stream s(POLY, 0);
	s.feed(gen, 5000);
	Stream t(POLY, 1 << 20);
	t.c = s.c;
	crc32_prefix_start(t.c, POLY, 1 << 20);
	EXPECT_EQ(std::uint64_t{1} << 20, crc32_prefix_first(t.c));
	t.feed(gen, 3000);
	t.check(0xFFFFFFFF, 1 << 20, t.c.end);
	t.check(0xFFFFFFFF, (1 << 20) + STEP, t.c.end - 1);
}

} // namespace
