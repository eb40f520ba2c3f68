// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Judging a header of unknown origin, against facts computed here from the
// fields alone:
//  - read_end never passes READ_MAX, for a regular file or a stream, and
//    the payload slices of the chunks read add up to the payload bytes
//    among them, each slice inside its chunk and inside the payload;
//  - each verdict holds only where its fields and the length say so, and
//    each flag is set exactly when its condition holds;
//  - a stream stopped at read_end gets the verdict of the whole stream and
//    no flag or note that the whole length would not give;
//  - the header's encoding and its two transforms (boot_hdr_checks.h) on
//    the same headers, with the CRC's bytes as the backup address, the
//    header's own vers as the version; the header that emmc_hdr_fix makes
//    of this one is judged as above too.
//
// Input: the file's length (8 bytes, LE), the CRC-32 computed (4 bytes),
// a chunk size (2 bytes), then up to 1024 bytes of header (zero beyond).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "boot_hdr_checks.h"
#include "fuzz_check.h"
#include "hdr_check.h"
#include "info_read.h"

namespace {

constexpr std::uint64_t HDR = BOOT_HDR_SIZE;

// What the fields say, read here from the header's bytes.
struct fields {
	std::uint32_t sofs, plen, pofs, pcrc;
	std::uint64_t end; // one past the payload
	bool absent, in_bounds;
};

std::uint32_t at(const unsigned char *b, std::size_t off)
{
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
	       static_cast<std::uint32_t>(b[off + 3]) << 24;
}

fields facts(const unsigned char *b)
{
	fields f{};
	f.sofs = at(b, 0x000);
	f.plen = at(b, 0x288);
	f.pofs = at(b, 0x28C);
	f.pcrc = at(b, 0x290);
	f.end = std::uint64_t{f.pofs} + f.plen;
	f.absent = f.sofs != 0x240 && f.pofs != 0x400;
	f.in_bounds = f.plen <= 180048 && f.end <= 1024 + 180048;
	return f;
}

// The bytes read of a file of length len, the way quenmark-info reads it:
// the header, then chunks of at most chunk bytes up to read_end. Checks
// each payload slice on the way and returns the payload bytes seen.
std::uint64_t read_through(const boot_hdr &h, const fields &f,
                           std::uint64_t len, bool regular, std::size_t chunk,
                           std::uint64_t &got)
{
	const std::uint64_t stop = read_end(h, regular);
	FUZZ_CHECK(stop <= READ_MAX, "read_end %llu",
	           static_cast<unsigned long long>(stop));
	FUZZ_CHECK(stop >= HDR, "read_end %llu",
	           static_cast<unsigned long long>(stop));
	got = 0;
	std::uint64_t payload = 0;
	std::size_t want = HDR; // the header first, whole
	while (got < stop && got < len) {
		std::uint64_t n = want;
		if (n > stop - got)
			n = stop - got;
		if (n > len - got)
			n = len - got;
		std::size_t skip = 0;
		const std::size_t k =
		        payload_slice(h, got, static_cast<std::size_t>(n), skip);
		FUZZ_CHECK(skip + k <= n, "slice %zu+%zu of %llu", skip, k,
		           static_cast<unsigned long long>(n));
		if (k > 0)
			FUZZ_CHECK(got + skip >= f.pofs && got + skip + k <= f.end,
			           "slice outside the payload");
		payload += k;
		got += n;
		want = chunk;
	}
	FUZZ_CHECK(got <= READ_MAX, "read %llu",
	           static_cast<unsigned long long>(got));
	return payload;
}

void check_report(const boot_hdr &h, const fields &f, std::uint64_t len,
                  bool exact, std::uint32_t crc)
{
	const hdr_report r = hdr_check(h, len, exact, crc);
	const std::uint64_t whole = f.end > HDR ? f.end : HDR;
	switch (r.verdict) {
	case CRC_NO_HEADER:
		FUZZ_CHECK(f.absent && len >= HDR, "no header");
		break;
	case CRC_UNCHECKED:
		FUZZ_CHECK(len < HDR || (!f.absent && len < whole), "too short");
		break;
	case CRC_EMMC:
		FUZZ_CHECK(!f.absent && f.pcrc == EMMC_MARKER, "marker");
		break;
	case CRC_OUT_OF_BOUNDS:
		FUZZ_CHECK(!f.absent && !f.in_bounds && f.pcrc != EMMC_MARKER,
		           "out of bounds");
		break;
	case CRC_OK:
	case CRC_MISMATCH:
		FUZZ_CHECK(!f.absent && f.in_bounds && len >= whole &&
		                   f.pcrc != EMMC_MARKER &&
		                   (r.verdict == CRC_OK) == (crc == f.pcrc),
		           "checked");
		break;
	}
	// Bytes that hold no header: one of two verdicts, by length alone.
	if (f.absent)
		FUZZ_CHECK(r.verdict == (len >= HDR ? CRC_NO_HEADER : CRC_UNCHECKED),
		           "no header, verdict %d", r.verdict);
	const bool flag[] = {
		f.sofs != 0x240,
		f.pofs != 0x400,
		f.plen > 180048,
		exact && len < HDR,
		exact && len < f.end,
	};
	for (unsigned bit = 0; bit < 5; bit++)
		FUZZ_CHECK(((r.flags >> bit) & 1u) == flag[bit], "flag %u", bit);
	FUZZ_CHECK(r.flags < 1u << 5, "flags %#x", r.flags);
	FUZZ_CHECK(r.longer == (!f.absent && len > whole), "note");
	FUZZ_CHECK(r.crc_whole == (!f.absent && f.in_bounds && len >= whole),
	           "crc_whole");
	FUZZ_CHECK(hdr_consistent(r) ==
	                   ((r.verdict == CRC_OK || r.verdict == CRC_EMMC) &&
	                    r.flags == 0),
	           "consistent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::uint64_t len = take_u32(data, size);
	len |= std::uint64_t{take_u32(data, size)} << 32;
	const std::uint32_t crc = take_u32(data, size);
	std::size_t chunk = 1;
	for (int i = 0; i < 2 && size > 0; i++, data++, size--)
		chunk += std::size_t{*data} << (8 * i);
	unsigned char b[BOOT_HDR_SIZE] = {};
	memcpy(b, data, size < sizeof b ? size : sizeof b);
	boot_hdr h;
	memcpy(&h, b, sizeof h);
	const fields f = facts(b);

	for (const bool regular : {true, false}) {
		std::uint64_t got = 0;
		const std::uint64_t payload =
		        read_through(h, f, len, regular, chunk, got);
		// Every payload byte among those read, and no other.
		const std::uint64_t lo = f.pofs < got ? f.pofs : got;
		const std::uint64_t hi = f.end < got ? f.end : got;
		if (payload_wanted(h))
			FUZZ_CHECK(payload == hi - lo, "payload %llu of %llu",
			           static_cast<unsigned long long>(payload),
			           static_cast<unsigned long long>(hi - lo));
		// A regular file's size is known; a stream's only where it ended.
		const bool ended = got < read_end(h, regular);
		check_report(h, f, regular || ended ? len : got, regular || ended,
		             crc);
		if (!regular) {
			const hdr_report cut = hdr_check(h, ended ? len : got, ended, crc);
			const hdr_report truth = hdr_check(h, len, true, crc);
			FUZZ_CHECK(cut.verdict == truth.verdict, "cut verdict %d, not %d",
			           cut.verdict, truth.verdict);
			FUZZ_CHECK((cut.flags & ~truth.flags) == 0, "cut flags %#x of %#x",
			           cut.flags, truth.flags);
			FUZZ_CHECK(!cut.longer || truth.longer, "cut note");
		}
	}

	unsigned char crc_bytes[4];
	const le32 c = le32_make(crc);
	memcpy(crc_bytes, c.b, sizeof crc_bytes);
	boot_hdr_checks::check_le32(crc_bytes);
	boot_hdr_checks::check_le32(b + VERS_OFS);
	boot_hdr_checks::check_init(crc, at(b, VERS_OFS));
	const boot_hdr fixed = boot_hdr_checks::check_fix(crc, b);
	unsigned char fb[BOOT_HDR_SIZE];
	memcpy(fb, &fixed, sizeof fb);
	check_report(fixed, facts(fb), len, true, crc);
	return 0;
}
