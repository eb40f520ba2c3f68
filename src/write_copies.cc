// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_copies.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "cli.h"
#include "fd_io.h"
#include "hdr_check.h"

namespace {

// What a place holds before its copy is written.
unsigned char place_now[IMG_MAX];
// What a header's place holds while its copy is written.
constexpr unsigned char ZEROS[BOOT_HDR_SIZE] = {};

// Whether the place at already holds the image's len bytes, and whether
// it holds a header at all (bytes past the end of a file read as zeros).
int holds_image(const image_info &img, const target_info &t,
                std::uint64_t at, bool &same, bool &header)
{
	same = false;
	header = false;
	if (t.missing)
		return 0;
	const std::size_t len = img.len;
	const ssize_t n = pread_full(t.fd, place_now, len, static_cast<off_t>(at));
	if (n < 0)
		return errno;
	const auto got = static_cast<std::size_t>(n);
	same = got == len && memcmp(place_now, img.bytes, len) == 0;
	boot_hdr h{};
	memcpy(&h, place_now, got < BOOT_HDR_SIZE ? got : BOOT_HDR_SIZE);
	header = !hdr_absent(h);
	return 0;
}

// Says which copies were written and which were not, after a failure.
void say_written(const copy_list &copies)
{
	const auto list = [&copies](bool written) {
		bool any = false;
		for (std::size_t k = 0; k < copies.n; k++)
			if ((copies.slot[k].state != COPY_PLANNED) == written) {
				fprintf(stderr, any ? ", %llu" : " %llu",
				        ull(copies.slot[k].at));
				any = true;
			}
		if (!any)
			fputs(" none", stderr);
	};
	fprintf(stderr, "%s: copies in place:", prog_name());
	list(true);
	fputs("; not written:", stderr);
	list(false);
	fputc('\n', stderr);
}

// Writes one copy in its steps, each synced. Returns 0, or errno.
int write_copy(const image_info &img, int fd, const copy_slot &c)
{
	write_step steps[3];
	const std::size_t n = plan_copy(c.at, img.len, c.old_header, steps);
	for (std::size_t k = 0; k < n; k++) {
		const write_step &s = steps[k];
		const unsigned char *bytes =
		        s.kind == STEP_CLEAR_HEADER ? ZEROS : img.bytes + s.from;
		if (!pwrite_full(fd, bytes, s.len, static_cast<off_t>(s.at)) ||
		    fdatasync(fd) != 0)
			return errno;
	}
	return 0;
}

} // namespace

int plan_copies(const image_info &img, const target_info &t,
                copy_list &copies)
{
	for (std::size_t k = 0; k < copies.n; k++) {
		copy_slot &c = copies.slot[k];
		bool same = false;
		const int err = holds_image(img, t, c.at, same, c.old_header);
		c.state = same ? COPY_UNCHANGED : COPY_PLANNED;
		if (err != 0)
			return sys_fail(g_conf.target_shown, err, nullptr);
	}
	return 0;
}

int write_copies(const image_info &img, target_info &t, copy_list &copies)
{
	// A target this run made holds nothing of value until a copy is in
	// place: a failure before that takes it away again.
	bool made = false;
	if (t.missing) {
		t.fd = open(g_conf.target, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
		            0666);
		if (t.fd < 0) {
			sys_fail(g_conf.target_shown, errno, nullptr);
			say_written(copies);
			return 2;
		}
		t.missing = false;
		made = true;
	}
	for (std::size_t k = 0; k < copies.n; k++) {
		copy_slot &c = copies.slot[k];
		if (c.state != COPY_PLANNED)
			continue;
		const int err = write_copy(img, t.fd, c);
		if (err != 0) {
			char doing[64];
			snprintf(doing, sizeof doing, "(writing the copy at %llu)",
			         ull(c.at));
			sys_fail(g_conf.target_shown, err, doing);
			if (made && unlink(g_conf.target) != 0)
				sys_fail(g_conf.target_shown, errno,
				         "(removing the file this run made)");
			say_written(copies);
			return 2;
		}
		made = false;
		c.state = COPY_WRITTEN;
	}
	return 0;
}
