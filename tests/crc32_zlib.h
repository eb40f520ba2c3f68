// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// zlib's CRC-32, the reference the checksum is tested against. zlib's own
// crc32 lives in a translation unit of its own so that it never meets the
// one under test.
#ifndef QUENMARK_TESTS_CRC32_ZLIB_H
#define QUENMARK_TESTS_CRC32_ZLIB_H

#include <cstddef>
#include <cstdint>

std::uint32_t zlib_crc32(const unsigned char *buf, std::size_t len);

#endif
