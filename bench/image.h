// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// A consistent image for the timing tools: the header that quenmark -c
// writes and a payload of pseudo-random bytes.
#ifndef QUENMARK_BENCH_IMAGE_H
#define QUENMARK_BENCH_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "boot_hdr.h"
#include "crc32.h"

namespace bench {

// An image whose n payload bytes are the generator's from seed on.
inline std::string make_image(std::size_t n, std::uint32_t seed)
{
	std::string img(BOOT_HDR_SIZE + n, '\0');
	std::uint32_t x = seed;
	for (std::size_t i = BOOT_HDR_SIZE; i < img.size(); i++) {
		x = x * 1103515245 + 12345;
		img[i] = static_cast<char>(x >> 24);
	}
	boot_hdr h{};
	spl_hdr_init(h, 0, 0);
	const auto *payload =
	        reinterpret_cast<const unsigned char *>(img.data()) + BOOT_HDR_SIZE;
	h.plen = le32_make(static_cast<std::uint32_t>(n));
	h.pcrc = le32_make(crc32_final(crc32(CRC32_INIT, CRC32_POLY, payload, n)));
	img.replace(0, BOOT_HDR_SIZE, reinterpret_cast<const char *>(&h),
	            BOOT_HDR_SIZE);
	return img;
}

} // namespace bench

#endif
