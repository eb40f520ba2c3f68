// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "crc32_zlib.h"

namespace {

constexpr std::uint32_t INIT = 0xFFFFFFFF;
constexpr std::uint32_t POLY = 0x04C11DB7;

std::uint32_t crc_of(const void *buf, std::size_t len,
                     std::uint32_t poly = POLY)
{
	return crc32_final(crc32(INIT, poly, buf, len));
}

std::vector<unsigned char> random_bytes(std::size_t len, unsigned seed)
{
	std::mt19937 gen(seed);
	std::vector<unsigned char> v(len);
	for (auto &b : v)
		b = static_cast<unsigned char>(gen());
	return v;
}

TEST(Crc32, PublishedCheckValues)
{
	struct Case {
		const char *text;
		std::uint32_t poly;
		std::uint32_t want;
	} const cases[] = {
		{"", POLY, 0x00000000},
		{"123456789", POLY, 0xCBF43926},
		{"abc", POLY, 0x352441C2},
		{"The quick brown fox jumps over the lazy dog", POLY, 0x414FA339},
		// CRC-32C (Castagnoli): same bit order, initial value and final
		// XOR, another polynomial.
		{"123456789", 0x1EDC6F41, 0xE3069283},
		// CRC-32D: a polynomial whose top bit is set.
		{"123456789", 0xA833982B, 0x87315576},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.want, crc_of(c.text, strlen(c.text), c.poly))
		        << '"' << c.text << "\" poly " << std::hex << c.poly;
}

TEST(Crc32, RegisterBeforeAndAfterFinal)
{
	EXPECT_EQ(0x9B63D02Cu, crc32(INIT, POLY, "123456789", 9));
	EXPECT_EQ(0xCBF43926u, crc32_final(0x9B63D02Cu));

	// An empty buffer leaves any register as it is.
	EXPECT_EQ(INIT, crc32(INIT, POLY, "", 0));
	EXPECT_EQ(0x12345678u, crc32(0x12345678u, POLY, nullptr, 0));
	EXPECT_EQ(0x00000000u, crc32_final(INIT));
}

TEST(Crc32, MatchesZlibOnRandomBuffers)
{
	// Every length up to a few hundred bytes, then sizes up to the largest
	// SPL payload.
	std::vector<std::size_t> lengths;
	for (std::size_t n = 0; n <= 300; n++)
		lengths.push_back(n);
	for (std::size_t n : {1023u, 1024u, 4097u, 65536u, 180047u, 180048u})
		lengths.push_back(n);

	unsigned seed = 1;
	for (std::size_t len : lengths) {
		const auto buf = random_bytes(len, seed++);
		EXPECT_EQ(zlib_crc32(buf.data(), len), crc_of(buf.data(), len))
		        << "length " << len;
	}
}

TEST(Crc32, PiecesGiveTheSameRegisterAsOneRun)
{
	const auto buf = random_bytes(97, 7);
	const std::uint32_t whole = crc32(INIT, POLY, buf.data(), buf.size());

	for (std::size_t cut = 0; cut <= buf.size(); cut++) {
		std::uint32_t reg = crc32(INIT, POLY, buf.data(), cut);
		reg = crc32(reg, POLY, buf.data() + cut, buf.size() - cut);
		EXPECT_EQ(whole, reg) << "cut at " << cut;
	}

	// Byte by byte, too.
	std::uint32_t reg = INIT;
	for (unsigned char b : buf)
		reg = crc32(reg, POLY, &b, 1);
	EXPECT_EQ(whole, reg);
}

// The register run in the plainest way: the byte reflected bit by bit into
// a word beside the register, one branch per bit.
std::uint32_t reference_crc32(std::uint32_t reg, std::uint32_t poly,
                              const unsigned char *p, std::size_t len)
{
	for (std::size_t i = 0; i < len; i++) {
		std::uint32_t w = 0;
		for (int bit = 0; bit < 8; bit++)
			if (p[i] & (1u << bit))
				w |= 0x80000000u >> bit;
		for (int k = 0; k < 8; k++) {
			if ((reg ^ w) & 0x80000000u)
				reg = (reg << 1) ^ poly;
			else
				reg <<= 1;
			w <<= 1;
		}
	}
	return reg;
}

TEST(Crc32, AnyPolynomialAndStartingRegister)
{
	std::mt19937 gen(42);
	for (int round = 0; round < 200; round++) {
		// Both kinds of polynomial: top bit clear and top bit set.
		const std::uint32_t poly =
		        (gen() & 0x7FFFFFFFu) | (round % 2 ? 0x80000000u : 0);
		const std::uint32_t reg = gen();
		const auto buf = random_bytes(round, gen());
		EXPECT_EQ(reference_crc32(reg, poly, buf.data(), buf.size()),
		          crc32(reg, poly, buf.data(), buf.size()))
		        << std::hex << "poly " << poly << " reg " << reg;
	}
}

} // namespace
