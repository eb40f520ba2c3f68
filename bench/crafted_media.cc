// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Writes media crafted against the scan: a header at every 512-byte step,
// each with the same plen, over pseudo-random bytes, so that with the
// largest plen the payloads of some 350 headers overlap at every byte.
//
//   crafted_media OUT MIB PLEN [--crc] [FLIP...]
//
// Without --crc every pcrc is 0; with it, each header whose payload fits
// gets its right CRC (computed from the last header to the first, as each
// pcrc lies in the payloads before it: one CRC per header, so meant for a
// few MiB). Then the byte at each offset FLIP is inverted.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "crc32.h"

namespace {

void put32(std::vector<unsigned char> &b, std::size_t off, std::uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

[[noreturn]] void die(const std::string &what)
{
	fprintf(stderr, "crafted_media: %s\n", what.c_str());
	exit(1);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 4)
		die("usage: crafted_media OUT MIB PLEN [--crc] [FLIP...]");
	const unsigned long mib = strtoul(argv[2], nullptr, 0);
	const unsigned long plen = strtoul(argv[3], nullptr, 0);
	if (mib < 1 || mib > 1 << 16 || plen > 0xFFFFFFFFul)
		die("MIB from 1 to 65536, PLEN of 32 bits");
	const std::size_t size = static_cast<std::size_t>(mib) << 20;
	std::vector<unsigned char> b(size);
	std::uint32_t x = 2463534242u;
	for (auto &c : b) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		c = static_cast<unsigned char>(x);
	}
	// Field by field: a header's fields lie among the next one's bytes.
	const std::size_t places = size / 512;
	for (std::size_t k = 0; k < places; k++) {
		const std::size_t p = k * 512;
		put32(b, p + SOFS_OFS, SOFS_VALUE);
		put32(b, p + BOFS_OFS, BOFS_DEFAULT);
		if (p + PCRC_OFS + 4 > size)
			break;
		put32(b, p + VERS_OFS, VERS_DEFAULT);
		put32(b, p + PLEN_OFS, static_cast<std::uint32_t>(plen));
		put32(b, p + POFS_OFS, POFS_VALUE);
		put32(b, p + PCRC_OFS, 0);
	}
	int i = 4;
	if (i < argc && strcmp(argv[i], "--crc") == 0) {
		for (std::size_t k = places; k-- > 0;) {
			const std::size_t from = k * 512 + BOOT_HDR_SIZE;
			if (from + plen <= size)
				put32(b, k * 512 + PCRC_OFS,
				      crc32_final(crc32(CRC32_INIT, CRC32_POLY,
				                        b.data() + from, plen)));
		}
		i++;
	}
	for (; i < argc; i++) {
		const unsigned long long at = strtoull(argv[i], nullptr, 0);
		if (at >= size)
			die(std::string("no byte at ") + argv[i]);
		b[at] = static_cast<unsigned char>(~b[at]);
	}
	const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || write(fd, b.data(), size) != static_cast<ssize_t>(size) ||
	    close(fd) != 0)
		die(std::string(argv[1]) + ": " + strerror(errno));
	return 0;
}
