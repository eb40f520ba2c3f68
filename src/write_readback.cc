// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_readback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include "fd_io.h"

namespace {

const char *const STATE_WORDS[] = {"planned", "unchanged", "written"};

// A copy's bytes as read back raw, for bytes that --force wrote.
unsigned char copy_back[IMG_MAX];

// Whether the copy at at reads back as the image: the answer "same" for
// an image as quenmark makes it; for any other bytes that --force wrote,
// the same bytes, read back raw (their header may describe more or less
// than was written). Sets err after a failed read.
bool copy_good(const image_info &img, const target_info &t, std::uint64_t at,
               const compare_use &c, int &err)
{
	if (img.build.kind == BUILD_IMAGE)
		return c.compared && c.cmp.answer == CMP_SAME;
	if (t.missing)
		return false;
	const ssize_t n = pread_full(t.fd, copy_back, img.len,
	                             static_cast<off_t>(at));
	if (n < 0) {
		err = errno;
		return false;
	}
	return static_cast<std::size_t>(n) >= img.len &&
	       memcmp(copy_back, img.bytes, img.len) == 0;
}

// The old headers that were cleared first, or would be, as the report of
// copy k shows them: each with the first copy whose bytes it describes,
// or with the first copy when it describes none.
void note_cleared(copy_reports &c, const copy_list &copies, std::size_t len)
{
	c.ncleared = 0;
	for (std::size_t h = 0; h < copies.nold; h++) {
		const old_hdr &o = copies.old[h];
		if (!o.clear || o.place < PLACES_MAX)
			continue;
		std::size_t owner = 0;
		while (owner < copies.n &&
		       !spans_overlap(o.s, copy_span(copies.at[owner], len)))
			owner++;
		if (owner == c.k || (owner == copies.n && c.k == 0))
			c.cleared_at[c.ncleared++] = o.s.start;
	}
	int at = snprintf(c.cleared, sizeof c.cleared, "note: %s",
	                  g_conf.dry_run ? "would clear first the old header at"
	                                 : "cleared first the old header at");
	for (std::size_t k = 0; k < c.ncleared && at > 0; k++) {
		const auto room = sizeof c.cleared - static_cast<std::size_t>(at);
		const int more = snprintf(c.cleared + at, room,
		                          k == 0 ? " %llu" : ", %llu",
		                          ull(c.cleared_at[k]));
		// The line says how many it leaves out when they do not fit.
		if (more < 0 || static_cast<std::size_t>(more) >= room - 24) {
			snprintf(c.cleared + at, room, " and %zu more",
			         c.ncleared - k);
			break;
		}
		at += more;
	}
}

// The run's consumer of each copy read back, whose self is the
// copy_reports: the copy compared with the image, then reported with its
// write line and key, and the notes and keys on the image's rest and the
// old headers cleared.
consume_result copy_take(void *self, const found_place &f)
{
	auto &c = *static_cast<copy_reports *>(self);
	report_more more{};
	compare_more(c.compare, more);
	const bool ok = f.kind != FOUND_ERROR;
	if (ok) {
		const char *word = STATE_WORDS[c.state];
		more_line(more, "write: ", nullptr, word);
		more_string(more, "write", word);
	} else {
		more_null(more, "write");
	}
	const std::uint64_t left_out = c.img->left_out;
	if (ok && c.img->unread) {
		snprintf(c.note, sizeof c.note,
		         " not read past its first %zu bytes, nor written past "
		         "its first %zu",
		         IMG_MAX, c.img->len);
		more_line(more, "note: ", g_conf.image, c.note);
	} else if (ok && left_out != 0) {
		snprintf(c.note, sizeof c.note,
		         "note: %llu bytes after the payload of ", ull(left_out));
		more_line(more, c.note, g_conf.image, " not written");
	}
	if (ok && !c.img->unread)
		more_uint(more, "left_out", left_out);
	else
		more_null(more, "left_out");
	if (ok && c.ncleared > 0)
		more_line(more, c.cleared);
	if (ok)
		more_uints(more, "cleared", c.cleared_at, c.ncleared);
	else
		more_null(more, "cleared");
	emmc_more(*c.emmc, g_conf.dry_run, more);
	return report_found(c.out, f, &more);
}

// Reads back copy k, as quenmark-info reads a place, and reports on it as
// quenmark-info --compare does; sets good when it is the image, and stop
// when standard output has failed. Returns 0, or errno after a failed
// read, which is reported too.
int report_copy(write_run &r, std::size_t k, bool &good, bool &stop)
{
	const copy_slot &c = r.copies.slot[k];
	found_place f{};
	f.kind = FOUND_HEADER;
	f.name = g_conf.target;
	f.offset = c.at;
	f.show_offset = true;
	int err = 0;
	if (r.target.missing) {
		// Nothing there yet: an empty file.
		f.result = judge_place(r.rd.place, 0, place_extent{true, true, 0});
	} else {
		input_size in{};
		err = size_input(r.target.fd, in);
		if (err == 0)
			err = read_at(r.rd, r.rd.place, r.target.fd, in, f.offset,
			              f.result);
	}
	r.reports.state = c.state;
	r.reports.k = k;
	note_cleared(r.reports, r.copies, r.img.len);
	compare_take(r.reports.compare, f);
	if (err == 0)
		good = copy_good(r.img, r.target, c.at, r.reports.compare, err);
	if (err != 0) {
		sys_fail(g_conf.target_shown, err, "(reading a copy back)");
		f.kind = FOUND_ERROR;
		f.err = err;
		f.why = last_message();
		compare_take(r.reports.compare, f);
	}
	stop = hand_on(consumer{copy_take, &r.reports, nullptr}, f).stop;
	return err;
}

} // namespace

int drop_cache(const target_info &t, const image_info &img,
               const copy_list &copies)
{
	for (std::size_t k = 0; k < copies.n; k++) {
		const int err = posix_fadvise(t.fd, static_cast<off_t>(copies.at[k]),
		                              static_cast<off_t>(img.len),
		                              POSIX_FADV_DONTNEED);
		if (err != 0)
			return err;
	}
	return 0;
}

void reports_begin(write_run &r)
{
	r.reports = copy_reports{};
	r.reports.out.json = g_conf.json;
	r.reports.compare.build = &r.img.build;
	r.reports.img = &r.img;
	r.reports.emmc = &r.target.emmc;
}

int read_back(write_run &r, bool &all_same)
{
	all_same = true;
	bool stop = false;
	for (std::size_t k = 0; !stop && k < r.copies.n; k++) {
		bool same = false;
		if (report_copy(r, k, same, stop) != 0) {
			all_same = false;
			report_end(r.reports.out);
			return 2;
		}
		all_same = all_same && same;
	}
	report_end(r.reports.out);
	return 0;
}

void report_refusal(write_run &r)
{
	found_place f{};
	f.kind = FOUND_ERROR;
	f.name = g_conf.target;
	f.offset = r.copies.n > 0 ? r.copies.at[0] : 0;
	f.why = last_message();
	compare_take(r.reports.compare, f);
	(void)hand_on(consumer{copy_take, &r.reports, nullptr}, f);
	report_end(r.reports.out);
}
