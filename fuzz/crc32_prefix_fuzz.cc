// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The prefix registers against a direct CRC: a stream built from the input
// by pieces of its bytes and runs of zeros, fed as it is built, and after
// each piece random slices among the kept registers, each checked against
// crc32 over the slice's bytes; a slice outside them must be refused.
//
// Input: polynomial (4 bytes, LE), starting register (4 bytes, LE), the
// origin's low bits (2 bytes), then commands of 3 bytes each: a kind and a
// length (2 bytes, LE), a piece of that many of the bytes that follow, a
// run of 4 times that many zeros, or a slice whose start and end are the
// length's two bytes as fractions of what can be asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc32.h"
#include "crc32_prefix.h"
#include "fuzz_check.h"

namespace {

// The stream as built: long enough for the ring of kept registers to
// come round once and a little more, and no longer, so that each input
// stays cheap.
constexpr std::size_t MOST = (CRC32_PREFIX_KEPT + 16) * CRC32_PREFIX_STEP;
// The bytes that the direct CRC may run over for the slices of one input:
// one slice over every kept register and a few short ones. A slice
// past what is left is cut to what is left, which is still a slice to
// check.
constexpr std::size_t CHECKED = (CRC32_PREFIX_KEPT + 64) * CRC32_PREFIX_STEP;
unsigned char stream[MOST];
crc32_prefix c;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::uint8_t *p = data;
	std::size_t n = size;
	const std::uint32_t poly = take_u32(p, n);
	const std::uint32_t init = take_u32(p, n);
	std::uint64_t origin = 0;
	for (int k = 0; k < 2 && n > 0; k++, p++, n--)
		origin |= std::uint64_t{*p} << (8 * k);
	// Beyond 32 bits, as on a disk of many GiB.
	origin |= std::uint64_t{origin & 1u} << 33;
	crc32_prefix_start(c, poly, origin);
	std::size_t len = 0;     // bytes of the stream so far
	std::size_t checked = 0; // bytes the direct CRC has run over

	while (n >= 3) {
		const unsigned kind = p[0] % 3;
		const std::size_t arg = p[1] | std::size_t{p[2]} << 8;
		p += 3;
		n -= 3;
		if (kind == 0) {
			const std::size_t take = arg < n ? arg : n;
			if (len + take > MOST)
				break;
			memcpy(stream + len, p, take);
			crc32_prefix_feed(c, p, take);
			p += take;
			n -= take;
			len += take;
		} else if (kind == 1) {
			const std::size_t zeros = arg * 4;
			if (len + zeros > MOST)
				break;
			memset(stream + len, 0, zeros);
			crc32_prefix_feed(c, stream + len, zeros);
			len += zeros;
		} else {
			FUZZ_CHECK(c.end == origin + len, "end %llu, fed %zu",
			           static_cast<unsigned long long>(c.end - origin), len);
			const std::uint64_t first = crc32_prefix_first(c);
			const std::uint64_t span = c.end - first;
			const std::uint64_t from = first + span * (arg & 0xFF) / 255;
			std::uint64_t to = from + (c.end - from) * (arg >> 8) / 255;
			if (to - from > CHECKED - checked)
				to = from + (CHECKED - checked);
			checked += static_cast<std::size_t>(to - from);
			std::uint32_t reg = 0;
			const bool held = crc32_prefix_slice(c, init, from, to, stream,
			                                     origin, len, reg);
			FUZZ_CHECK(held, "slice %llu to %llu of %zu refused",
			           static_cast<unsigned long long>(from - origin),
			           static_cast<unsigned long long>(to - origin), len);
			const std::size_t at = static_cast<std::size_t>(from - origin);
			const std::uint32_t want = crc32(init, poly, stream + at,
			                                 static_cast<std::size_t>(to - from));
			FUZZ_CHECK(reg == want, "poly %#x init %#x slice %zu+%llu: %#x, "
			           "want %#x", poly, init, at,
			           static_cast<unsigned long long>(to - from), reg, want);
			// The step before the oldest kept register is gone.
			if (first > origin)
				FUZZ_CHECK(!crc32_prefix_slice(c, init, first - 1, to, stream,
				                               origin, len, reg),
				           "slice from %llu, before the first kept, taken",
				           static_cast<unsigned long long>(first - 1 - origin));
		}
	}
	return 0;
}
