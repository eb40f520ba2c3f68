// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "crc32_zlib.h"

#include <zlib.h>

std::uint32_t zlib_crc32(const unsigned char *buf, std::size_t len)
{
	uLong crc = crc32(0L, Z_NULL, 0);
	// zlib takes at most a uInt at a time.
	while (len > 0) {
		const uInt n = len > 0x40000000u ? 0x40000000u : static_cast<uInt>(len);
		crc = crc32(crc, buf, n);
		buf += n;
		len -= n;
	}
	return static_cast<std::uint32_t>(crc);
}
