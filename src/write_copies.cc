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
#include "target_guard.h"

namespace {

// The bytes around one place: from the first step whose header could
// reach its copy, to READ_MAX bytes past the place and a header more, so
// that the place's own header is judged and every header up to the
// copy's end is read whole.
unsigned char around[IMG_MAX + READ_MAX + BOOT_HDR_SIZE];
// The headers standing near the copies.
old_hdr old_list[OLD_MAX];
// What a header's place holds once it is cleared.
constexpr unsigned char ZEROS[BOOT_HDR_SIZE] = {};

// Reads the bytes [from, from + len) of the target into around, zeros
// past its end. Returns 0, or errno.
int read_around(const target_info &t, std::uint64_t from, std::size_t len)
{
	std::size_t got = 0;
	if (!t.missing) {
		const ssize_t n =
		        pread_full(t.fd, around, len, static_cast<off_t>(from));
		if (n < 0)
			return errno;
		got = static_cast<std::size_t>(n);
	}
	memset(around + got, 0, len - got);
	return 0;
}

// Looks at copy k's place and the bytes before and in its copy: what the
// place holds (the image, a header and whether it is consistent), and
// every other header there, put into copies.old. Returns 0, or errno.
int look_around(const image_info &img, const target_info &t,
                copy_list &copies, std::size_t k)
{
	const std::uint64_t at = copies.at[k];
	const span w = old_window(at, img.len);
	const std::uint64_t end = at + READ_MAX + BOOT_HDR_SIZE;
	const int err = read_around(t, w.start, end - w.start);
	if (err != 0)
		return err;
	const unsigned char *p = around + (at - w.start);
	const std::uint64_t size_left = t.size > at ? t.size - at : 0;
	const place_result now = judge_place(
	        p, size_left < READ_MAX ? static_cast<std::size_t>(size_left)
	                                : READ_MAX,
	        place_extent{true, true, size_left});
	place_before &b = copies.before[k];
	b.write = size_left < img.len || memcmp(p, img.bytes, img.len) != 0;
	b.header = !hdr_absent(now.hdr);
	b.consistent = hdr_consistent(now.check);
	b.old = described(at, p);
	copies.slot[k].state = b.write ? COPY_PLANNED : COPY_UNCHANGED;
	if (b.write && b.header &&
	    !add_old(copies.old, copies.nold, old_hdr{b.old, k, false}))
		return EOVERFLOW;
	for (std::uint64_t h = w.start; h < w.end; h += OLD_STEP) {
		bool at_place = false;
		for (std::size_t j = 0; j < copies.n; j++)
			at_place = at_place || copies.at[j] == h;
		const unsigned char *q = around + (h - w.start);
		if (!at_place && old_header_at(q) &&
		    !add_old(copies.old, copies.nold,
		             old_hdr{described(h, q), PLACES_MAX, false}))
			return EOVERFLOW;
	}
	return 0;
}

// Refuses the run for the first old image in the way, unless --overwrite
// clears it. Returns 0, or the status of the refusal, said.
int refuse_in_way(const image_info &img, const copy_list &copies)
{
	for (std::size_t h = 0; h < copies.nold; h++) {
		const old_hdr &o = copies.old[h];
		if (!o.clear || o.place < PLACES_MAX)
			continue;
		std::size_t k = 0;
		while (k + 1 < copies.n &&
		       !(copies.before[k].write &&
		         spans_overlap(o.s, copy_span(copies.at[k], img.len))))
			k++;
		return refuse(BY_OVERWRITE,
		              "the copy at %llu would overwrite the old image at "
		              "%llu (bytes %llu to %llu), whose header would be left "
		              "over it",
		              ull(copies.at[k]), ull(o.s.start), ull(o.s.start),
		              ull(o.s.end));
	}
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

// Clears, each synced, the headers that go before any copy, from the
// lowest up. Returns 0, or errno.
int clear_old(const copy_list &copies, int fd)
{
	for (std::size_t h = 0; h < copies.nold; h++) {
		if (!copies.old[h].clear)
			continue;
		const span c = clear_span(copies.old[h].s.start, copies.at,
		                          copies.before, copies.n);
		if (!pwrite_full(fd, ZEROS, c.end - c.start,
		                 static_cast<off_t>(c.start)) ||
		    fdatasync(fd) != 0)
			return errno;
	}
	return 0;
}

// Writes one copy in its steps, each synced. Returns 0, or errno.
int write_copy(const image_info &img, int fd, std::uint64_t at, bool header)
{
	write_step steps[3];
	const std::size_t n = plan_copy(at, img.len, header, steps);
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

// Says that the writing failed, with what was being done, and takes away
// a target that this run made and holds no copy yet. Returns 2.
int write_failed(const copy_list &copies, int err, const char *doing, bool made)
{
	sys_fail(g_conf.target_shown, err, doing);
	if (made && unlink(g_conf.target) != 0)
		sys_fail(g_conf.target_shown, errno,
		         "(removing the file this run made)");
	say_written(copies);
	return 2;
}

} // namespace

int plan_copies(const image_info &img, const target_info &t,
                copy_list &copies)
{
	copies.old = old_list;
	copies.nold = 0;
	for (std::size_t k = 0; k < copies.n; k++) {
		const int err = look_around(img, t, copies, k);
		if (err == EOVERFLOW)
			return refuse(NO_OVERRIDE, "%s holds more than %zu headers "
			                           "near the copies",
			              g_conf.target_shown, OLD_MAX);
		if (err != 0)
			return sys_fail(g_conf.target_shown, err, nullptr);
	}
	clear_first(copies.old, copies.nold, copies.at, copies.before, copies.n,
	            img.len);
	if (!g_conf.overwrite) {
		const int status = refuse_in_way(img, copies);
		if (status != 0)
			return status;
	}
	copies.order = order_copies(copies.at, copies.before, copies.n, img.len,
	                            hdr_consistent(img.judged.check), copies.old,
	                            copies.nold);
	return 0;
}

int write_copies(const image_info &img, target_info &t, copy_list &copies)
{
	// A target this run made holds nothing of value until a copy is in
	// place: a failure before that takes it away again.
	bool made = false;
	if (t.missing) {
		t.fd = create_made_file(g_conf.target);
		if (t.fd < 0)
			return write_failed(copies, errno, nullptr, false);
		t.missing = false;
		made = true;
	}
	int err = clear_old(copies, t.fd);
	if (err != 0)
		return write_failed(copies, err, "(clearing an old header)", made);
	for (std::size_t o = 0; o < copies.order.n; o++) {
		const std::size_t k = copies.order.k[o];
		copy_slot &c = copies.slot[k];
		err = write_copy(img, t.fd, c.at, copies.before[k].header);
		if (err != 0) {
			char doing[64];
			snprintf(doing, sizeof doing, "(writing the copy at %llu)",
			         ull(c.at));
			return write_failed(copies, err, doing, made);
		}
		if (made)
			made_file_kept();
		made = false;
		c.state = COPY_WRITTEN;
	}
	return 0;
}
