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

void more_text(void *ctx, const found_place &f)
{
	const auto &c = *static_cast<const copy_reports *>(ctx);
	c.their_text(c.their_ctx, f);
	printf("write: %s\n", STATE_WORDS[c.state]);
	if (c.img->left_out != 0)
		printf("note: %llu bytes after the payload of %s not written\n",
		       ull(c.img->left_out), g_conf.image_shown);
}

void more_json(void *ctx, const found_place &f)
{
	const auto &c = *static_cast<const copy_reports *>(ctx);
	c.their_json(c.their_ctx, f);
	json_key("write");
	json_string(STATE_WORDS[c.state]);
	json_key("left_out");
	json_uint(c.img->left_out);
}

// Sets up the reports: quenmark-info's, comparing with the image.
void reports_init(copy_reports &c, const image_info &img)
{
	c.out = report_out{};
	c.out.json = g_conf.json;
	c.act = actions{};
	c.act.build = &img.build;
	actions_init(c.act, c.out);
	c.their_text = c.out.more_text;
	c.their_json = c.out.more_json;
	c.their_ctx = c.out.more_ctx;
	c.out.more_text = more_text;
	c.out.more_json = more_json;
	c.out.more_ctx = &c;
	c.img = &img;
}

// Whether the copy read back is the image: the answer "same" for an
// image as quenmark makes it; for any other bytes that --force wrote,
// the same bytes.
bool copy_good(const image_info &img, const place_result &res,
               const actions &act)
{
	if (img.build.kind == BUILD_IMAGE)
		return act.compared && act.cmp.answer == CMP_SAME;
	return res.payload_len + BOOT_HDR_SIZE >= img.len &&
	       memcmp(&res.hdr, img.bytes, BOOT_HDR_SIZE) == 0 &&
	       memcmp(res.payload, img.bytes + BOOT_HDR_SIZE,
	              img.len - BOOT_HDR_SIZE) == 0;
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
	stop = actions_take(&r.reports.act, f).stop;
	good = copy_good(r.img, f.result, r.reports.act);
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
	reports_init(r.reports, r.img);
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
