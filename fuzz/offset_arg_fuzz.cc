// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The -o argument, whatever the command line holds:
//  - parse_offset agrees with a plain reading of the same form, written
//    here digit by digit: [0-9]+ or 0x/0X and [0-9a-fA-F]+, then one of
//    K, M, G or nothing, at most OFFSET_MAX;
//  - it never takes a value over OFFSET_MAX, and leaves the value alone
//    when it refuses;
//  - what it takes reads back the same when printed in decimal, in
//    hexadecimal and with the largest suffix that divides it.
//
// Input: the argument's bytes.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "fuzz_check.h"
#include "offset_arg.h"

namespace {

int digit(char c, unsigned base)
{
	const char *const digits = "0123456789abcdef0123456789ABCDEF";
	for (int i = 0; i < 32; i++)
		if (digits[i] == c && static_cast<unsigned>(i % 16) < base)
			return i % 16;
	return -1;
}

// The plain reading: OFFSET_OK and the value, or why not.
offset_parse reference(std::string_view s, std::uint64_t &out)
{
	unsigned base = 10;
	if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s.remove_prefix(2);
	}
	unsigned shift = 0;
	const std::string_view suffixes = "KMG";
	const std::size_t which = s.empty() ? std::string_view::npos
	                                     : suffixes.find(s.back());
	if (which != std::string_view::npos) {
		shift = 10 * static_cast<unsigned>(which + 1);
		s.remove_suffix(1);
	}
	if (s.empty())
		return OFFSET_MALFORMED;
	// At 2^60 or more, one more digit is past OFFSET_MAX in either base.
	std::uint64_t v = 0;
	bool large = false;
	for (const char c : s) {
		const int d = digit(c, base);
		if (d < 0)
			return OFFSET_MALFORMED;
		if (v >= std::uint64_t{1} << 60)
			large = true;
		if (!large)
			v = v * base + static_cast<unsigned>(d);
		large = large || v > OFFSET_MAX;
	}
	if (large || v > (OFFSET_MAX >> shift))
		return OFFSET_TOO_LARGE;
	out = v << shift;
	return OFFSET_OK;
}

void read_back(const char *text, std::uint64_t want)
{
	std::uint64_t got = 0;
	FUZZ_CHECK(parse_offset(text, got) == OFFSET_OK && got == want,
	           "'%s' read as %" PRIu64 ", not %" PRIu64, text, got, want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string_view s(reinterpret_cast<const char *>(data), size);
	std::uint64_t got = 12345;
	const offset_parse p = parse_offset(s, got);
	std::uint64_t want = 12345;
	const offset_parse q = reference(s, want);
	FUZZ_CHECK(p == q, "%d, not %d", p, q);
	FUZZ_CHECK(got == want, "%" PRIu64 ", not %" PRIu64, got, want);
	if (p != OFFSET_OK) {
		FUZZ_CHECK(got == 12345, "a refusal set %" PRIu64, got);
		return 0;
	}
	FUZZ_CHECK(got <= OFFSET_MAX, "%" PRIu64, got);
	char text[32];
	snprintf(text, sizeof text, "%" PRIu64, got);
	read_back(text, got);
	snprintf(text, sizeof text, "0x%" PRIx64, got);
	read_back(text, got);
	snprintf(text, sizeof text, "0X%" PRIX64, got);
	read_back(text, got);
	for (const unsigned shift : {30u, 20u, 10u})
		if (got != 0 && got % (std::uint64_t{1} << shift) == 0) {
			snprintf(text, sizeof text, "%" PRIu64 "%c", got >> shift,
			         "KMG"[shift / 10 - 1]);
			read_back(text, got);
			break;
		}
	return 0;
}
