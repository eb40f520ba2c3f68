// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32.h"
#include "crc32_lanes.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crc32_reference.h"
#include "crc32_zlib.h"

namespace {

constexpr std::uint32_t INIT = 0xFFFFFFFF;
constexpr std::uint32_t POLY = 0x04C11DB7;

std::vector<unsigned char> random_bytes(std::size_t len, unsigned seed)
{
	std::mt19937 gen(seed);
	std::vector<unsigned char> v(len);
	for (auto &b : v)
		b = static_cast<unsigned char>(gen());
	return v;
}

// Each way of running the register that crc32 has on this host, and the
// number of registers it runs side by side (1 for the single register, 0
// for crc32's own choice). cppcheck does not see the members read through
// GetParam().
struct Path {
	const char *name;
	// cppcheck-suppress unusedStructMember
	std::uint32_t (*fn)(std::uint32_t, std::uint32_t, const void *,
	                    std::size_t);
	// cppcheck-suppress unusedStructMember
	std::size_t lanes;
};

const Path paths[] = {
	{"crc32", crc32, 0}, // as it chooses on this CPU
	{"one_lane", crc32_one_lane, 1},
	{"lanes16", crc32_lanes16, CRC32_LANES},
#if defined(__x86_64__)
	{"avx2", crc32_avx2, CRC32_AVX2_LANES},
#endif
};

void PrintTo(const Path &path, std::ostream *os)
{
	*os << path.name;
}

class Crc32Path : public testing::TestWithParam<Path> {
protected:
	void SetUp() override
	{
#if defined(__x86_64__)
		if (GetParam().fn == crc32_avx2 && !crc32_avx2_usable())
			GTEST_SKIP() << "no usable AVX2 here";
#endif
	}

	static std::size_t lanes()
	{
		return GetParam().lanes ? GetParam().lanes : crc32_lanes_chosen();
	}

	static std::uint32_t crc_of(const void *buf, std::size_t len,
	                            std::uint32_t poly = POLY)
	{
		return crc32_final(GetParam().fn(INIT, poly, buf, len));
	}
};

INSTANTIATE_TEST_SUITE_P(Each, Crc32Path, testing::ValuesIn(paths),
                         [](const testing::TestParamInfo<Path> &info) {
	                         return std::string(info.param.name);
                         });

TEST_P(Crc32Path, PublishedCheckValues)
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

	// Long enough for every path's lanes (values from Python's
	// zlib.crc32): 1000 copies of the text 123456789, and the largest
	// payload, byte i being (131 * i + 7) mod 256.
	std::string digits;
	for (int i = 0; i < 1000; i++)
		digits += "123456789";
	EXPECT_EQ(0x407589CFu, crc_of(digits.data(), digits.size()));
	std::vector<unsigned char> largest(180048);
	for (std::size_t i = 0; i < largest.size(); i++)
		largest[i] = static_cast<unsigned char>(131 * i + 7);
	EXPECT_EQ(0xCA35A23Fu, crc_of(largest.data(), largest.size()));
}

TEST_P(Crc32Path, RegisterBeforeAndAfterFinal)
{
	const auto fn = GetParam().fn;
	EXPECT_EQ(0x9B63D02Cu, fn(INIT, POLY, "123456789", 9));
	EXPECT_EQ(0xCBF43926u, crc32_final(0x9B63D02Cu));

	// An empty buffer leaves any register as it is.
	EXPECT_EQ(INIT, fn(INIT, POLY, "", 0));
	EXPECT_EQ(0x12345678u, fn(0x12345678u, POLY, nullptr, 0));
	EXPECT_EQ(0x00000000u, crc32_final(INIT));
}

// Every length from one register, through the first lengths that run in
// lanes, to eight rounds of four bytes in every lane beyond them (every
// tail and every part length on the way), every seventh length up to 1400,
// then sizes up to the largest SPL payload, among them ones whose parts are
// cut short so that no two start close modulo 4 KiB (32768 and 65536 for
// 32 lanes; 65472, 65536, 65600 and 130944, 131072, 131200 for 16 and 32). Up to 1400 bytes, the path matches the plain
// register for a set of polynomials and starting registers and for one
// pair drawn afresh at each length; at every length the checksum matches
// zlib's, the oracle that is fast enough for the longest.
TEST_P(Crc32Path, AnyLengthPolynomialAndStartingRegister)
{
	const auto fn = GetParam().fn;
	const std::size_t most = CRC32_LANES_MIN_LEN + lanes() * 4 * 8;
	constexpr std::size_t plain_most = 1400;
	std::vector<std::size_t> lengths;
	for (std::size_t n = 0; n <= most; n++)
		lengths.push_back(n);
	for (std::size_t n = most + 7 - most % 7; n <= plain_most; n += 7)
		lengths.push_back(n);
	for (std::size_t n : {4097u, 32768u, 65472u, 65536u, 65600u, 130944u,
	                      131072u, 131200u, 180047u, 180048u})
		lengths.push_back(n);
	const auto buf = random_bytes(lengths.back(), 11);

	struct Pair {
		std::uint32_t poly;
		std::uint32_t reg;
	};
	const Pair fixed[] = {
		{POLY, INIT},
		{0x1EDC6F41, 0x00000000},
		{0xA833982B, 0x89ABCDEF}, // top bit set
		{0x00000000, 0x5A5A5A5A}, // the register only shifts
		{0xFFFFFFFF, 0xFFFFFFFF},
	};
	std::mt19937 gen(42);
	for (std::size_t len : lengths) {
		std::vector<Pair> pairs;
		if (len <= plain_most) {
			pairs.assign(std::begin(fixed), std::end(fixed));
			// Both kinds of polynomial by turns: top bit clear and set.
			const std::uint32_t poly =
			        (gen() & 0x7FFFFFFFu) | (len % 2 ? 0x80000000u : 0);
			pairs.push_back({poly, static_cast<std::uint32_t>(gen())});
		}
		for (const Pair &p : pairs)
			ASSERT_EQ(reference_crc32(p.reg, p.poly, buf.data(), len),
			          fn(p.reg, p.poly, buf.data(), len))
			        << std::hex << "poly " << p.poly << " reg " << p.reg
			        << std::dec << " length " << len;
		ASSERT_EQ(zlib_crc32(buf.data(), len), crc_of(buf.data(), len))
		        << "length " << len;
	}
}

TEST_P(Crc32Path, PiecesGiveTheSameRegisterAsOneRun)
{
	const auto fn = GetParam().fn;
	// Long enough that both pieces of some cuts run in lanes.
	const auto buf = random_bytes(2 * CRC32_LANES_MIN_LEN + 97, 7);
	const std::uint32_t whole =
	        reference_crc32(INIT, POLY, buf.data(), buf.size());
	ASSERT_EQ(whole, fn(INIT, POLY, buf.data(), buf.size()));

	for (std::size_t cut = 0; cut <= buf.size(); cut++) {
		std::uint32_t reg = fn(INIT, POLY, buf.data(), cut);
		reg = fn(reg, POLY, buf.data() + cut, buf.size() - cut);
		EXPECT_EQ(whole, reg) << "cut at " << cut;
	}

	// Byte by byte, too.
	std::uint32_t reg = INIT;
	for (unsigned char b : buf)
		reg = fn(reg, POLY, &b, 1);
	EXPECT_EQ(whole, reg);
}

#if defined(__x86_64__)
// The C library's view of the CPU against the compiler's, which asks the
// CPU itself (the same one on a C library older than glibc 2.33); and
// crc32 takes the AVX2 lanes exactly where they run. A glibc tunable such
// as glibc.cpu.hwcaps=-AVX2 may turn AVX2 off for the C library alone.
TEST(Crc32Choice, Avx2WhereTheCpuHasIt)
{
	__builtin_cpu_init();
	const bool cpu_has_avx2 = __builtin_cpu_supports("avx2");
	const bool usable = crc32_avx2_usable();
	if (usable) {
		EXPECT_TRUE(cpu_has_avx2) << "AVX2 lanes on a CPU without AVX2";
	} else if (getenv("GLIBC_TUNABLES") == nullptr) {
		EXPECT_FALSE(cpu_has_avx2) << "AVX2 left unused";
	}
	EXPECT_EQ(usable ? CRC32_AVX2_LANES : CRC32_LANES, crc32_lanes_chosen());
}

#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
// The lanes a fresh process chooses, with GLIBC_TUNABLES set to tunables
// (or unset for nullptr).
std::string lanes_chosen_under(const char *tunables)
{
	int out[2];
	if (pipe(out) != 0)
		return "pipe failed";
	const pid_t pid = fork();
	if (pid == 0) {
		if (dup2(out[1], STDOUT_FILENO) < 0)
			_exit(126);
		if (tunables != nullptr)
			setenv("GLIBC_TUNABLES", tunables, 1);
		else
			unsetenv("GLIBC_TUNABLES");
		execl(CRC32_LANES_PROBE, CRC32_LANES_PROBE, static_cast<char *>(nullptr));
		_exit(127);
	}
	close(out[1]);
	std::string said;
	char buf[64];
	ssize_t n;
	while ((n = read(out[0], buf, sizeof buf)) > 0)
		said.append(buf, static_cast<std::size_t>(n));
	close(out[0]);
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
	    WEXITSTATUS(status) != 0)
		return "probe failed: " + said;
	return said;
}
#endif

// What glibc reports of the CPU decides, not the CPU alone: a tunable that
// turns AVX2 off for the C library picks the 16 lanes.
TEST(Crc32Choice, FollowsWhatTheCLibraryReports)
{
#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 33)
	GTEST_SKIP() << "this C library reports nothing of the CPU's features";
#else
	__builtin_cpu_init();
	const std::string all =
	        std::to_string(__builtin_cpu_supports("avx2") ? CRC32_AVX2_LANES
	                                                      : CRC32_LANES) +
	        "\n";
	EXPECT_EQ(all, lanes_chosen_under(nullptr));
	EXPECT_EQ(std::to_string(CRC32_LANES) + "\n",
	          lanes_chosen_under("glibc.cpu.hwcaps=-AVX2"));
#endif
}
#endif

// Each way of running parts side by side gives each part's register from 0:
// whole vectors of registers, single vectors and single registers, for
// every count up to beyond two rounds of the widest lanes.
TEST(Crc32Parts, EachPartsRegisterFromZero)
{
	using parts_fn = void (*)(std::uint32_t, const void *, std::size_t,
	                          std::size_t, std::uint32_t *);
	std::vector<parts_fn> fns = {crc32_parts, crc32_parts16};
#if defined(__x86_64__)
	if (crc32_avx2_usable())
		fns.push_back(crc32_parts_avx2);
#endif
	const auto buf = random_bytes(std::size_t{70} * 512, 13);
	for (parts_fn fn : fns) {
		for (std::uint32_t poly : {POLY, 0xA833982Bu}) {
			for (std::size_t part : {4u, 12u, 512u}) {
				for (std::size_t count = 0; count <= 70; count++) {
					std::vector<std::uint32_t> regs(count + 1, 0xDEADBEEF);
					fn(poly, buf.data(), part, count, regs.data());
					for (std::size_t j = 0; j < count; j++)
						ASSERT_EQ(reference_crc32(0, poly, buf.data() + j * part, part),
						          regs[j])
						        << "poly " << std::hex << poly << std::dec
						        << " part " << part << " count " << count
						        << " part " << j;
					ASSERT_EQ(0xDEADBEEFu, regs[count]) << "written past the parts";
				}
			}
		}
	}
}

} // namespace
