// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "build_file.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "cli.h"
#include "fd_io.h"

namespace {

// The build's bytes, as far as a build goes and one byte more.
unsigned char build_bytes[BUILD_READ_MAX];

// Reads up to BUILD_READ_MAX bytes of the file at path into build_bytes.
// Returns the count, or -1 after saying why not.
ssize_t read_build(const char *path)
{
	std::size_t got = 0;
	struct stat st;
	const int err = read_head(path, build_bytes, sizeof build_bytes, got, st);
	if (err != 0) {
		print_error(path, err);
		return -1;
	}
	return static_cast<ssize_t>(got);
}

} // namespace

bool load_build(const char *path, build_ref &b)
{
	const ssize_t n = read_build(path);
	if (n < 0)
		return false;
	b = build_classify(build_bytes, static_cast<std::size_t>(n));
	if (b.kind == BUILD_IMAGE || b.kind == BUILD_BARE)
		return true;
	put_name(stderr, path);
	if (b.kind == BUILD_CUT)
		fprintf(stderr,
		        ": not a build: its header's plen is %lu, but %zu bytes "
		        "follow the header\n",
		        static_cast<unsigned long>(le32_get(b.hdr.plen)),
		        b.size - BOOT_HDR_SIZE);
	else if (b.size > IMG_MAX)
		fprintf(stderr, ": too large for a build: more than %zu bytes\n",
		        IMG_MAX);
	else
		fprintf(stderr,
		        ": too large for a build: %zu bytes and no header at its "
		        "start, and a bare SPL has at most %zu\n",
		        b.size, SPL_MAX);
	return false;
}
