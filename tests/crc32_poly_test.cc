// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32_poly.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "crc32_reference.h"

namespace {

constexpr std::uint32_t POLY = 0x04C11DB7;

// The product of a and b modulo x^32 + poly the long way: the whole 63-bit
// product first, then the top 32 bits divided out one at a time.
std::uint32_t reference_mul(std::uint32_t a, std::uint32_t b,
                            std::uint32_t poly)
{
	std::uint64_t prod = 0;
	for (int i = 0; i < 32; i++)
		if (a & (1u << i))
			prod ^= std::uint64_t{b} << i;
	const std::uint64_t p = (std::uint64_t{1} << 32) | poly;
	for (int i = 63; i >= 32; i--)
		if (prod & (std::uint64_t{1} << i))
			prod ^= p << (i - 32);
	return static_cast<std::uint32_t>(prod);
}

TEST(Crc32Join, ProductMatchesLongDivision)
{
	struct Case {
		std::uint32_t a, b, poly;
	} const fixed[] = {
		{0, 0x12345678, POLY},
		{1, 0x12345678, POLY},
		{0x80000000, 0x80000000, POLY}, // x^62: every reduction step
		{0xFFFFFFFF, 0xFFFFFFFF, 0xA833982B},
		{0x80000000, 2, 0}, // x^32 is 0 modulo x^32
	};
	for (const auto &c : fixed)
		EXPECT_EQ(reference_mul(c.a, c.b, c.poly),
		          crc32_mul(c.a, c.b, c.poly))
		        << std::hex << c.a << " * " << c.b << " poly " << c.poly;

	std::mt19937 gen(3);
	for (int i = 0; i < 2000; i++) {
		const std::uint32_t a = gen();
		const std::uint32_t b = gen();
		const std::uint32_t poly = gen();
		EXPECT_EQ(reference_mul(a, b, poly), crc32_mul(a, b, poly))
		        << std::hex << a << " * " << b << " poly " << poly;
	}
}

TEST(Crc32Join, MultiplyingByX8nIsRunningOverZeroBytes)
{
	const std::size_t ns[] = {0,   1,    2,    3,    4,     5,    7,
	                          8,   31,   32,   33,   255,   256,  1000,
	                          4096, 11252, 65541};
	const std::vector<unsigned char> zeros(65541, 0);
	std::mt19937 gen(5);
	for (std::uint32_t poly : {POLY, 0x1EDC6F41u, 0xA833982Bu, 0u}) {
		for (std::size_t n : ns) {
			const std::uint32_t reg = gen();
			EXPECT_EQ(reference_crc32(reg, poly, zeros.data(), n),
			          crc32_mul(reg, crc32_x8n(n, poly), poly))
			        << std::hex << "poly " << poly << " reg " << reg
			        << std::dec << " n " << n;
		}
	}
}

// Beyond any length a buffer has: the powers of long runs of zeros, which
// the prefix registers pass over a hole with, compose as exponents add.
TEST(Crc32Join, PowersOfLongRunsCompose)
{
	const std::uint64_t ns[] = {std::uint64_t{1} << 32, (std::uint64_t{1} << 40) + 3,
	                            0xFFFFFFFFFFFFull};
	for (std::uint32_t poly : {POLY, 0xA833982Bu}) {
		for (std::uint64_t n : ns) {
			const std::uint64_t m = n / 3;
			EXPECT_EQ(crc32_mul(crc32_x8n(m, poly), crc32_x8n(n - m, poly), poly),
			          crc32_x8n(n, poly))
			        << std::hex << "poly " << poly << " n " << n;
		}
	}
}

} // namespace
