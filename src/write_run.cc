// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The order of a run: the image read and judged, the places gathered, the
// target opened and checked, what each place holds, the copies written,
// the cached pages dropped, and each copy read back and reported.

#include "write_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "cli.h"
#include "write_copies.h"
#include "write_image.h"
#include "write_readback.h"
#include "write_target.h"

namespace {

// The copies asked for: -o's places in the order given, then -b's at the
// image header's bofs. Returns 0, or the status of a refusal, said.
int gather_places(const image_info &img, copy_list &copies)
{
	copies.n = 0;
	for (std::size_t k = 0; k < g_conf.noffsets; k++)
		copies.slot[copies.n++] = copy_slot{g_conf.offsets[k], false,
		                                    COPY_PLANNED};
	if (g_conf.backup) {
		if (copies.n == PLACES_MAX)
			return refuse(false, "at most %zu places", PLACES_MAX);
		copies.slot[copies.n++] = copy_slot{le32_get(img.judged.hdr.bofs),
		                                    false, COPY_PLANNED};
	}
	if (copies.n == 0)
		return refuse(false, "no place given: give -o N or -b");
	return 0;
}

// Everything up to the reading back: the target opened and checked, and
// the copies written unless in a dry run, the cached pages dropped.
// Returns 0, or the status of a refusal or a failure, said.
int write_all(write_run &r)
{
	int status = open_target(r.img, r.target);
	if (status == 0)
		status = check_places(r.img, r.target, r.copies);
	if (status == 0)
		status = plan_copies(r.img, r.target, r.copies);
	if (status == 0 && !g_conf.dry_run)
		status = write_copies(r.img, r.target, r.copies);
	if (status == 0 && !r.target.missing) {
		const int err = drop_cache(r.target);
		if (err != 0)
			status = sys_fail(g_conf.target_shown, err,
			                  "(dropping its cached pages)");
	}
	return status;
}

} // namespace

void refusal_start()
{
	fprintf(stderr, "%s: ", prog_name());
}

int refusal_end(bool forceable)
{
	fputs(forceable ? "; give --force to write it anyway\n" : "\n", stderr);
	return 2;
}

int sys_fail(const char *name, int err, const char *doing)
{
	fprintf(stderr, "%s: %s: %s%s%s\n", prog_name(), name, strerror(err),
	        doing ? " " : "", doing ? doing : "");
	return 2;
}

int write_main(write_run &r)
{
	r.target = target_info{-1, false, false, 0, 0};
	int status = read_image(r.img, r.rd);
	if (status == 0)
		status = gather_places(r.img, r.copies);
	if (status != 0)
		return status;
	status = write_all(r);
	bool all_same = true;
	if (status == 0)
		status = read_back(r, all_same);
	if (r.target.fd >= 0 && close(r.target.fd) != 0 && status == 0)
		status = sys_fail(g_conf.target_shown, errno, nullptr);
	if (status == 0 && !g_conf.dry_run && !all_same)
		status = 1;
	return status;
}
