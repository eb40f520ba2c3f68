// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_image.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "hdr_check.h"

namespace {

// The image as read: its first IMG_MAX bytes, as many as a copy can take.
unsigned char image_bytes[READ_MAX];
// The start of the target, to tell an image given in its place.
unsigned char target_start[READ_MAX];

// Counts the bytes of the image open at fd after the first IMG_MAX: a
// file that can be sized by its size less where the reading stands, a
// stream by reading it to its end, but only when it is an image with a
// consistent header (whole) or an endless stream would keep the run.
// Sets unread when a stream was not read on. Returns 0, or the status of
// a failure, said.
int count_left_out(reader &rd, int fd, bool whole, std::uint64_t &more,
                   bool &unread)
{
	input_size in{};
	const int err = size_input(fd, in);
	const off_t pos = err == 0 && in.sized ? lseek(fd, 0, SEEK_CUR) : 0;
	if (err != 0 || pos < 0)
		return sys_fail(g_conf.image_shown, err != 0 ? err : errno, nullptr);
	if (!in.sized) {
		unread = !whole;
		if (unread)
			return 0;
		bool ended = false;
		const int failed = drain(fd, rd.skipped, sizeof rd.skipped,
		                         UINT64_MAX, more, ended);
		return failed != 0 ? sys_fail(g_conf.image_shown, failed, nullptr)
		                   : 0;
	}
	const auto at = static_cast<std::uint64_t>(pos);
	more = in.size > at ? in.size - at : 0;
	return 0;
}

// Whether the target is a regular file that holds a consistent header at
// 0: the image given where the target goes.
bool target_holds_image()
{
	struct stat st;
	if (stat(g_conf.target, &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	const int fd = open(g_conf.target, O_RDONLY | O_CLOEXEC | O_NOCTTY);
	if (fd < 0)
		return false;
	const ssize_t n = pread_full(fd, target_start, sizeof target_start, 0);
	(void)close(fd); // only read
	if (n < 0)
		return false;
	const auto got = static_cast<std::size_t>(n);
	const place_result r = judge_place(target_start, got,
	                                   place_extent{true, false, got});
	return hdr_consistent(r.check);
}

// Refuses an image without a consistent header, with the hint that fits:
// nothing for nothing, the image and the target swapped, a bare SPL, or
// --force. Returns 2.
int refuse_image(const place_result &judged, std::size_t n,
                 const struct stat &st)
{
	const char *name = g_conf.image_shown;
	if (n == 0)
		return refuse(NO_OVERRIDE, "%s is empty", name);
	if (target_holds_image())
		return refuse(HINT_GIVEN,
		              "%s holds no consistent header at 0, and %s does: "
		              "IMAGE and TARGET may be swapped (IMAGE comes first)",
		              name, g_conf.target_shown);
	if (hdr_absent(judged.hdr) && S_ISREG(st.st_mode))
		return refuse(HINT_GIVEN,
		              "%s holds no header: it is not an image, and "
		              "'quenmark -c -f %s' makes %s.normal.out of an SPL "
		              "to write",
		              name, name, name);
	if (hdr_absent(judged.hdr))
		return refuse(HINT_GIVEN,
		              "%s holds no header: it is not an image, and "
		              "'quenmark -c -f SPL' makes SPL.normal.out of an SPL "
		              "to write",
		              name);
	return refuse(BY_FORCE, "%s holds no consistent header at 0", name);
}

} // namespace

int read_image(image_info &img, reader &rd)
{
	const bool from_stdin = strcmp(g_conf.image, "-") == 0;
	int fd = -1;
	std::size_t n = 0;
	int err = read_head(from_stdin ? nullptr : g_conf.image, image_bytes,
	                    IMG_MAX, n, img.st, &fd);
	if (err != 0)
		return sys_fail(g_conf.image_shown, err, nullptr);
	// Judged on the bytes read, whatever follows them: the header and the
	// largest payload.
	img.judged = judge_place(image_bytes, n, place_extent{n < IMG_MAX, true, n});
	const bool whole = hdr_consistent(img.judged.check);
	std::uint64_t more = 0;
	img.unread = false;
	int status = 0;
	if (!whole && !g_conf.force)
		status = refuse_image(img.judged, n, img.st);
	else if (n == IMG_MAX)
		status = count_left_out(rd, fd, whole, more, img.unread);
	// Only read: a failing close loses nothing. Standard input stays.
	if (!from_stdin)
		(void)close(fd);
	if (status != 0)
		return status;
	img.bytes = image_bytes;
	if (n < BOOT_HDR_SIZE)
		return refuse(NO_OVERRIDE, "%s is shorter than a header (%zu bytes)",
		              g_conf.image_shown, n);
	// The header and the payload it describes; with --force, whatever
	// is there of them, and at most an image's largest length.
	const boot_hdr &h = img.judged.hdr;
	std::uint64_t len = payload_wanted(h) ? check_end(h) : IMG_MAX;
	if (len > n)
		len = n;
	img.len = static_cast<std::size_t>(len);
	img.left_out = n - len + more;
	img.build = build_classify(image_bytes, img.len);
	return 0;
}
