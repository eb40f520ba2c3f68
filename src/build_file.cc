// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "build_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "fd_io.h"

namespace {

// The build's bytes, as far as a build goes and one byte more; from a
// page's start, so that its pages are whole.
alignas(4096) unsigned char build_bytes[BUILD_READ_MAX];

// Asks the kernel at once for the pages of build_bytes that the build at
// path will fill, as its status says, before the read fills them: they
// are most of what --compare adds to a run that reads one image (about
// 2 us a page on a VM, of which this saves the traps, a tenth or so).
// Advice only: where the kernel (before Linux 5.14) or the C library does
// not know it, or the file is not what its status said, the read faults
// the pages in as before.
void prefault_build(const char *path)
{
#if defined(MADV_POPULATE_WRITE)
	struct stat st;
	const long page = sysconf(_SC_PAGESIZE);
	if (page <= 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
		return;
	const auto ps = static_cast<std::uintptr_t>(page);
	const std::size_t size =
	        static_cast<std::uint64_t>(st.st_size) < sizeof build_bytes
	                ? static_cast<std::size_t>(st.st_size) + 1
	                : sizeof build_bytes;
	// The whole pages within the bytes to fill: from the first page's
	// start at or after build_bytes, to the last one's end within size.
	const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(build_bytes);
	const std::size_t lead = (ps - from % ps) % ps;
	if (size <= lead)
		return;
	const std::size_t whole = (size - lead) / ps * ps;
	if (whole != 0)
		(void)madvise(build_bytes + lead, whole, MADV_POPULATE_WRITE);
#else
	(void)path;
#endif
}

// Reads up to BUILD_READ_MAX bytes of the file at path into build_bytes.
// Returns the count, or -1 after saying why not.
ssize_t read_build(const char *path)
{
	std::size_t got = 0;
	struct stat st;
	prefault_build(path);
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
