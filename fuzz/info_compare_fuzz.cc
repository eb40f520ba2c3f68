// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// A build and a place of any bytes:
//  - build_classify gives an image exactly when the bytes hold both fixed
//    fields at 0 and the whole payload within IMG_MAX, a bare SPL exactly
//    when they are no such header and at most SPL_MAX bytes long;
//  - compare_place agrees with a comparison written here byte by byte: the
//    payload's differing bytes counted over the longer of the two lengths,
//    the first of them, the header fields unlike the build's, the answer;
//  - the place handed over in pieces of any size, each also given again,
//    gives the same result as in one piece;
//  - compare_line reports its whole length and begins with the answer.
//
// Input: four bytes for the build's length (taken modulo what is left),
// four for the piece size, one mode byte, the build's bytes, then the
// place's. Mode bit 0 makes the place the build's image (its header and
// payload, or for a bare SPL a header made for it) with the rest of the
// input as changes, each four bytes of offset and one byte to xor in; bit
// 1 then patches it as quenmark -i does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot_hdr.h"
#include "compare_line.h"
#include "fuzz_check.h"
#include "info_compare.h"

namespace {

std::uint32_t get32(const std::vector<unsigned char> &b, std::size_t off)
{
	std::uint32_t v = 0;
	for (std::size_t i = 4; i-- > 0;)
		v = v << 8 | (off + i < b.size() ? b[off + i] : 0u);
	return v;
}

void put32(std::vector<unsigned char> &b, std::size_t off, std::uint32_t v)
{
	for (std::size_t i = 0; i < 4; i++)
		b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The header's byte ranges and the field bit of each.
struct range {
	std::size_t lo, hi;
	unsigned bit;
};
constexpr range RANGES[] = {
	{0x000, 0x004, CMP_SOFS}, {0x004, 0x008, CMP_BOFS},
	{0x008, 0x284, CMP_RESERVED}, {0x284, 0x288, CMP_VERS},
	{0x288, 0x28C, CMP_PLEN}, {0x28C, 0x290, CMP_POFS},
	{0x290, 0x294, CMP_PCRC}, {0x294, 0x400, CMP_RESERVED},
};

bool same_result(const compare_result &a, const compare_result &b)
{
	return a.answer == b.answer && a.fields == b.fields &&
	       a.payload_read == b.payload_read &&
	       a.payload_equal == b.payload_equal &&
	       a.length_differs == b.length_differs && a.plen == b.plen &&
	       a.place_len == b.place_len && a.build_len == b.build_len &&
	       a.has_first == b.has_first && a.first_diff == b.first_diff &&
	       a.diff_bytes == b.diff_bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
	const std::uint8_t *p = data;
	std::size_t n = size;
	const std::uint32_t build_sel = take_u32(p, n);
	const std::size_t piece = 1 + take_u32(p, n) % 8192;
	unsigned mode = 0;
	if (n > 0) {
		mode = *p++;
		n--;
	}
	const std::size_t build_n = build_sel % (n + 1);
	const std::vector<unsigned char> bb(p, p + build_n);
	p += build_n;
	n -= build_n;

	// The build's kind, from its bytes.
	const build_ref b = build_classify(bb.data(), bb.size());
	const bool fixed = bb.size() >= 1024 && get32(bb, 0) == 0x240 &&
	                   get32(bb, 0x28C) == 0x400;
	const std::uint32_t bplen = get32(bb, 0x288);
	const bool too_large =
	        bb.size() > 181072 || (!fixed && bb.size() > 180048);
	const bool whole = fixed && bplen <= 180048 && bplen <= bb.size() - 1024;
	const build_kind want_kind = too_large ? BUILD_TOO_LARGE
	                             : whole   ? BUILD_IMAGE
	                             : fixed   ? BUILD_CUT
	                                       : BUILD_BARE;
	FUZZ_CHECK(b.kind == want_kind, "kind %d, want %d", b.kind, want_kind);
	if (b.kind != BUILD_IMAGE && b.kind != BUILD_BARE)
		return 0;
	const bool image = b.kind == BUILD_IMAGE;
	const std::size_t from = image ? 1024 : 0;
	const std::vector<unsigned char> payload(
	        bb.data() + from, bb.data() + (image ? 1024 + bplen : bb.size()));
	FUZZ_CHECK(b.plen == payload.size(), "plen %zu", b.plen);

	// The place: the rest of the input, or the build's image changed.
	std::vector<unsigned char> place(p, p + n);
	if (mode & 1) {
		if (image) {
			place.assign(bb.begin(), bb.begin() + 1024 + bplen);
		} else {
			place.assign(1024, 0);
			put32(place, 0, 0x240);
			put32(place, 0x28C, 0x400);
			put32(place, 0x288, static_cast<std::uint32_t>(payload.size()));
			put32(place, 0x290, b.crc);
			place.insert(place.end(), payload.begin(), payload.end());
		}
		for (; n >= 5; p += 5, n -= 5) {
			std::size_t at = p[0] | p[1] << 8 | p[2] << 16 |
			                 static_cast<std::size_t>(p[3]) << 24;
			at %= place.size() + 1;
			if (at == place.size())
				place.push_back(p[4]);
			else
				place[at] ^= p[4];
		}
		if (mode & 2) {
			put32(place, 0x004, get32(place, 0x004) ^ 0x600000);
			put32(place, 0x290, 0x5A5A5A5A);
		}
	}

	// The comparison, byte by byte.
	const std::uint32_t sofs = get32(place, 0);
	const std::uint32_t plen = get32(place, 0x288);
	const std::uint32_t pofs = get32(place, 0x28C);
	const std::uint32_t pcrc = get32(place, 0x290);
	const bool header = sofs == 0x240 || pofs == 0x400;
	const std::uint64_t end = static_cast<std::uint64_t>(pofs) + plen;
	const bool wanted = header && plen <= 180048 && end <= 181072;
	const std::uint64_t avail =
	        place.size() > pofs ? place.size() - pofs : 0;
	const std::uint64_t got = wanted ? (avail < plen ? avail : plen) : 0;
	unsigned fields = 0;
	if (image) {
		for (const range &r : RANGES)
			for (std::size_t i = r.lo; i < r.hi; i++)
				if ((i < place.size() ? place[i] : 0) != bb[i])
					fields |= r.bit;
	} else {
		if (plen != payload.size())
			fields |= CMP_PLEN;
		if (pcrc != b.crc)
			fields |= CMP_PCRC;
	}
	std::uint64_t diffs = 0;
	std::uint64_t first = 0;
	if (wanted) {
		const std::uint64_t longer =
		        plen > payload.size() ? plen : payload.size();
		for (std::uint64_t i = longer; i-- > 0;)
			if (i >= got || i >= payload.size() ||
			    place[pofs + i] != payload[i]) {
				diffs++;
				first = i;
			}
	}
	const bool equal = wanted && diffs == 0;
	const bool emmc = (fields & ~(CMP_BOFS | CMP_PCRC)) == 0 &&
	                  pcrc == 0x5A5A5A5A;
	const compare_answer want = !equal         ? CMP_DIFFERS
	                            : fields == 0  ? CMP_SAME
	                            : emmc         ? CMP_EMMC_PATCHED
	                                           : CMP_DIFFERS;

	const compare_result r = compare_place(b, place.data(), place.size());
	FUZZ_CHECK(r.answer == want, "answer %d, want %d", r.answer, want);
	FUZZ_CHECK(r.fields == fields, "fields %x, want %x", r.fields, fields);
	FUZZ_CHECK(r.payload_read == wanted, "read %d", r.payload_read);
	FUZZ_CHECK(r.payload_equal == equal, "equal %d", r.payload_equal);
	FUZZ_CHECK(r.place_len == got, "place_len %llu, want %llu",
	           static_cast<unsigned long long>(r.place_len),
	           static_cast<unsigned long long>(got));
	FUZZ_CHECK(r.has_first == (diffs != 0), "has_first %d", r.has_first);
	FUZZ_CHECK(r.diff_bytes == diffs, "diffs %llu, want %llu",
	           static_cast<unsigned long long>(r.diff_bytes),
	           static_cast<unsigned long long>(diffs));
	FUZZ_CHECK(diffs == 0 || r.first_diff == first, "first %llu, want %llu",
	           static_cast<unsigned long long>(r.first_diff),
	           static_cast<unsigned long long>(first));

	// In pieces, each given twice.
	boot_hdr h{};
	if (!place.empty())
		memcpy(&h, place.data(), place.size() < 1024 ? place.size() : 1024);
	compare_state s{};
	compare_begin(s, b, h);
	for (std::size_t at = 0; at < place.size(); at += piece) {
		const std::size_t len =
		        piece < place.size() - at ? piece : place.size() - at;
		compare_span(s, at, place.data() + at, len);
		compare_span(s, at, place.data() + at, len);
	}
	FUZZ_CHECK(same_result(r, compare_end(s)), "pieces of %zu", piece);

	char line[512] = {};
	const std::size_t len = compare_line(r, line, sizeof line);
	FUZZ_CHECK(len < sizeof line && strlen(line) == len, "line of %zu", len);
	const std::string start = std::string("compare: ") + compare_word(want);
	FUZZ_CHECK(strncmp(line, start.c_str(), start.size()) == 0, "%s", line);
	return 0;
}
