// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "build_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"

namespace {

// The build's bytes, as far as a build goes and one byte more.
unsigned char build_bytes[BUILD_READ_MAX];

// Says on standard error that the build at path cannot be read, in the
// system's style; an empty path is shown as ''.
void say_errno(const char *path, int err)
{
	if (*path == '\0')
		fprintf(stderr, "%s: '': %s\n", program_invocation_name,
		        strerror(err));
	else
		fprintf(stderr, "%s: %s\n", path, strerror(err));
}

// Reads up to BUILD_READ_MAX bytes of the file at path into build_bytes.
// Returns the count, or -1 after saying why not.
ssize_t read_build(const char *path)
{
	const int fd = open(path, O_RDONLY);
	if (fd < 0) {
		say_errno(path, errno);
		return -1;
	}
	struct stat st;
	ssize_t n = -1;
	int err = fstat(fd, &st) != 0 ? errno : 0;
	if (err == 0 && S_ISDIR(st.st_mode))
		err = EISDIR;
	if (err == 0) {
		n = read_full(fd, build_bytes, sizeof build_bytes);
		err = n < 0 ? errno : 0;
	}
	// The file was only read: a failing close cannot lose anything.
	(void)close(fd);
	if (err != 0) {
		say_errno(path, err);
		return -1;
	}
	return n;
}

} // namespace

bool load_build(const char *path, build_ref &b)
{
	const ssize_t n = read_build(path);
	if (n < 0)
		return false;
	b = build_classify(build_bytes, static_cast<std::size_t>(n));
	const char *shown = *path != '\0' ? path : "''";
	switch (b.kind) {
	case BUILD_IMAGE:
	case BUILD_BARE:
		return true;
	case BUILD_CUT:
		fprintf(stderr,
		        "%s: not a build: its header's plen is %lu, but %zu bytes "
		        "follow the header\n",
		        shown, static_cast<unsigned long>(le32_get(b.hdr.plen)),
		        b.size - BOOT_HDR_SIZE);
		return false;
	case BUILD_TOO_LARGE:
		if (b.size > IMG_MAX)
			fprintf(stderr,
			        "%s: too large for a build: more than %zu bytes\n", shown,
			        IMG_MAX);
		else
			fprintf(stderr,
			        "%s: too large for a build: %zu bytes and no header at "
			        "its start, and a bare SPL has at most %zu\n",
			        shown, b.size, SPL_MAX);
		return false;
	}
	return false;
}
