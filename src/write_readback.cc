// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_readback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace {

const char *const STATE_WORDS[] = {"planned", "unchanged", "written"};

// Whether the copy read back is the image: the answer "same" for an
// image as quenmark makes it; for any other bytes that --force wrote,
// the same bytes.
bool copy_good(const image_info &img, const place_result &res,
               const compare_use &c)
{
	if (img.build.kind == BUILD_IMAGE)
		return c.compared && c.cmp.answer == CMP_SAME;
	return res.payload_len + BOOT_HDR_SIZE >= img.len &&
	       memcmp(&res.hdr, img.bytes, BOOT_HDR_SIZE) == 0 &&
	       memcmp(res.payload, img.bytes + BOOT_HDR_SIZE,
	              img.len - BOOT_HDR_SIZE) == 0;
}

// The run's consumer of each copy read back, whose self is the
// copy_reports: the copy compared with the image, then reported with its
// write line and key, and the note and key on the image's rest.
consume_result copy_take(void *self, const found_place &f)
{
	auto &c = *static_cast<copy_reports *>(self);
	compare_take(c.compare, f);
	c.good = copy_good(*c.img, f.result, c.compare);
	report_more more{};
	compare_more(c.compare, more);
	const char *word = STATE_WORDS[c.state];
	more_line(more, "write: ", nullptr, word);
	more_string(more, "write", word);
	const std::uint64_t left_out = c.img->left_out;
	if (left_out != 0) {
		snprintf(c.note, sizeof c.note,
		         "note: %llu bytes after the payload of ", ull(left_out));
		more_line(more, c.note, g_conf.image, " not written");
	}
	more_uint(more, "left_out", left_out);
	return report_found(c.out, f, &more);
}

// Reads back the copy c, as quenmark-info reads a place, and reports on
// it as quenmark-info --compare does; sets good when it is the image, and
// stop when standard output has failed. Returns 0, or errno after a
// failed read.
int report_copy(write_run &r, const copy_slot &c, bool &good, bool &stop)
{
	found_place f{};
	f.kind = FOUND_HEADER;
	f.name = g_conf.target;
	f.offset = c.at;
	f.show_offset = true;
	if (r.target.missing) {
		// Nothing there yet: an empty file.
		f.result = judge_place(r.rd.place, 0, place_extent{true, true, 0});
	} else {
		input_size in{};
		int err = size_input(r.target.fd, in);
		if (err == 0)
			err = read_at(r.rd, r.rd.place, r.target.fd, in, f.offset,
			              f.result);
		if (err != 0)
			return err;
	}
	r.reports.state = c.state;
	stop = hand_on(consumer{copy_take, &r.reports, nullptr}, f).stop;
	good = r.reports.good;
	return 0;
}

} // namespace

int drop_cache(const target_info &t)
{
	const int err = posix_fadvise(t.fd, 0, 0, POSIX_FADV_DONTNEED);
	if (err != 0)
		return err;
	if (t.block && ioctl(t.fd, BLKFLSBUF, 0) != 0 && errno != EACCES &&
	    errno != EPERM)
		return errno;
	return 0;
}

int read_back(write_run &r, bool &all_same)
{
	all_same = true;
	bool stop = false;
	r.reports = copy_reports{};
	r.reports.out.json = g_conf.json;
	r.reports.compare.build = &r.img.build;
	r.reports.img = &r.img;
	for (std::size_t k = 0; !stop && k < r.copies.n; k++) {
		bool same = false;
		const int err = report_copy(r, r.copies.slot[k], same, stop);
		if (err != 0)
			return sys_fail(g_conf.target_shown, err,
			                "(reading a copy back)");
		all_same = all_same && same;
	}
	report_end(r.reports.out);
	return 0;
}
