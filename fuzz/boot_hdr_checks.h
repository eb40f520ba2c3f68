// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The header encoding, checked byte by byte against the field places, for
// hdr_check_fuzz, whose headers of every kind feed it:
//  - the bytes spl_hdr_init writes into a zero header decode to the fields
//    it was given (or their defaults), and every other byte stays zero;
//  - emmc_hdr_fix on any header with any bofs changes the bytes of bofs
//    and pcrc to their new values and leaves every other byte as it was;
//  - le32_make and le32_get are each other's inverse.
#ifndef QUENMARK_FUZZ_BOOT_HDR_CHECKS_H
#define QUENMARK_FUZZ_BOOT_HDR_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "boot_hdr.h"
#include "fuzz_check.h"

namespace boot_hdr_checks {


// The field at off of a header's bytes, read independently of le32_get.
inline std::uint32_t field(const unsigned char *b, std::size_t off)
{
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
	       static_cast<std::uint32_t>(b[off + 3]) << 24;
}

inline bool in_field(std::size_t i, std::size_t off)
{
	return i >= off && i < off + 4;
}

inline void check_init(std::uint32_t bofs, std::uint32_t vers)
{
	boot_hdr h{};
	spl_hdr_init(h, bofs, vers);
	unsigned char b[BOOT_HDR_SIZE];
	memcpy(b, &h, sizeof b);

	FUZZ_CHECK(field(b, SOFS_OFS) == 0x240u, "%#x", field(b, SOFS_OFS));
	FUZZ_CHECK(field(b, BOFS_OFS) == (bofs ? bofs : 0x200000u),
	           "bofs %#x: %#x", bofs, field(b, BOFS_OFS));
	FUZZ_CHECK(field(b, VERS_OFS) == (vers ? vers : 0x01010101u),
	           "vers %#x: %#x", vers, field(b, VERS_OFS));
	FUZZ_CHECK(field(b, POFS_OFS) == 0x400u, "%#x", field(b, POFS_OFS));
	for (std::size_t i = 0; i < sizeof b; i++) {
		const bool named = in_field(i, SOFS_OFS) || in_field(i, BOFS_OFS) ||
		                   in_field(i, VERS_OFS) || in_field(i, POFS_OFS);
		FUZZ_CHECK(named || b[i] == 0, "byte %#zx is %#x", i, b[i]);
	}
}

// Returns the patched header, for the caller to judge.
inline boot_hdr check_fix(std::uint32_t bofs, const unsigned char *before)
{
	boot_hdr h;
	memcpy(&h, before, sizeof h);
	emmc_hdr_fix(h, bofs);
	unsigned char after[BOOT_HDR_SIZE];
	memcpy(after, &h, sizeof after);

	FUZZ_CHECK(field(after, BOFS_OFS) == (bofs ? bofs : 0x200000u),
	           "bofs %#x: %#x", bofs, field(after, BOFS_OFS));
	FUZZ_CHECK(field(after, PCRC_OFS) == 0x5A5A5A5Au, "%#x",
	           field(after, PCRC_OFS));
	for (std::size_t i = 0; i < sizeof after; i++) {
		const bool named = in_field(i, BOFS_OFS) || in_field(i, PCRC_OFS);
		FUZZ_CHECK(named || after[i] == before[i], "byte %#zx: %#x, was %#x",
		           i, after[i], before[i]);
	}
	return h;
}

// Four bytes of the input as a field: le32_get reads them least
// significant first, and le32_make of that value gives the same bytes.
inline void check_le32(const unsigned char *four)
{
	le32 w;
	memcpy(w.b, four, 4);
	const std::uint32_t x = le32_get(w);
	FUZZ_CHECK(x == field(four, 0), "%02x%02x%02x%02x: %#x", four[0],
	           four[1], four[2], four[3], x);
	const le32 back = le32_make(x);
	FUZZ_CHECK(memcmp(back.b, four, 4) == 0, "%#x: %02x%02x%02x%02x", x,
	           back.b[0], back.b[1], back.b[2], back.b[3]);
}

} // namespace boot_hdr_checks

#endif
