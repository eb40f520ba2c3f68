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
#include "utf8.h"
#include "write_copies.h"
#include "write_image.h"
#include "write_in_use.h"
#include "write_readback.h"
#include "write_target.h"

namespace {

// The last message said, for the JSON report: room for two names as
// shown and the words around them.
char message[MESSAGE_MAX];

// The copies asked for: -o's places in the order given, then -b's at the
// image header's bofs. Returns 0, or the status of a refusal, said.
int gather_places(const image_info &img, copy_list &copies)
{
	copies.n = 0;
	for (std::size_t k = 0; k < g_conf.noffsets; k++)
		copies.slot[copies.n++] = copy_slot{g_conf.offsets[k], COPY_PLANNED};
	if (g_conf.backup) {
		if (copies.n == PLACES_MAX)
			return refuse(NO_OVERRIDE, "at most %zu places", PLACES_MAX);
		copies.slot[copies.n++] = copy_slot{le32_get(img.judged.hdr.bofs),
		                                    COPY_PLANNED};
	}
	if (copies.n == 0)
		return refuse(HINT_GIVEN, "no place given: give -o N or -b");
	for (std::size_t k = 0; k < copies.n; k++)
		copies.at[k] = copies.slot[k].at;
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
	if (status == 0 && !g_conf.dry_run) {
		// A boot partition's guard is lifted for the writes alone, and
		// put back whatever became of them.
		bool planned = false;
		for (std::size_t k = 0; k < r.copies.n; k++)
			planned = planned || r.copies.slot[k].state == COPY_PLANNED;
		if (planned)
			status = emmc_unlock(r.target.emmc, r.target.fd);
		if (status == 0)
			status = write_copies(r.img, r.target, r.copies);
		const int relocked = emmc_relock(r.target.emmc);
		if (status == 0)
			status = relocked;
	}
	if (status == 0 && !g_conf.dry_run)
		reread_table(r.target, r.copies);
	if (status == 0 && !r.target.missing) {
		const int err = drop_cache(r.target, r.img, r.copies);
		if (err != 0)
			status = sys_fail(g_conf.target_shown, err,
			                  "(dropping its cached pages)");
	}
	return status;
}

} // namespace

int refusal_end(refusal_override by)
{
	const std::size_t n = strlen(message);
	static const char *const WORDS[] = {
		"; no option overrides this",
		"; give --force to write it anyway",
		"; give --overwrite to write it anyway",
		"",
	};
	snprintf(message + n, sizeof message - n, "%s", WORDS[by]);
	fprintf(stderr, "%s: %s\n", prog_name(), message);
	return 2;
}

int sys_fail(const char *name, int err, const char *doing)
{
	snprintf(message, sizeof message, "%s: %s%s%s", name, strerror(err),
	         doing ? " " : "", doing ? doing : "");
	fprintf(stderr, "%s: %s\n", prog_name(), message);
	return 2;
}

const char *last_message()
{
	return message;
}

char *message_buffer()
{
	return message;
}

int write_main(write_run &r)
{
	r.target = target_info{-1, false, false, 0, 0};
	r.copies.n = 0;
	reports_begin(r);
	int status = read_image(r.img, r.rd);
	if (status == 0)
		status = gather_places(r.img, r.copies);
	if (status == 0)
		status = write_all(r);
	bool all_same = true;
	if (status == 0)
		status = read_back(r, all_same);
	else if (g_conf.json)
		report_refusal(r);
	if (r.target.fd >= 0 && close(r.target.fd) != 0 && status == 0)
		status = sys_fail(g_conf.target_shown, errno, nullptr);
	emmc_done(r.target.emmc);
	// Only read, for its lock: a failing close loses nothing.
	if (r.target.disk_fd >= 0)
		(void)close(r.target.disk_fd);
	if (status == 0 && !g_conf.dry_run && !all_same)
		status = 1;
	return status;
}
