// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_image.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "fd_io.h"
#include "hdr_check.h"

namespace {

// The image as read: its first READ_MAX bytes.
unsigned char image_bytes[READ_MAX];

// Counts the bytes of the image open at fd after the first READ_MAX, which
// are left out: a file that can be sized by its size less where the
// reading stands, a stream by reading it to its end. Returns 0, or the
// status of a failure, said.
int count_left_out(reader &rd, int fd, std::uint64_t &more)
{
	input_size in{};
	const int err = size_input(fd, in);
	const off_t pos = err == 0 && in.sized ? lseek(fd, 0, SEEK_CUR) : 0;
	if (err != 0 || pos < 0)
		return sys_fail(g_conf.image_shown, err != 0 ? err : errno, nullptr);
	if (!in.sized) {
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

// Reads the image's first READ_MAX bytes into image_bytes, counts the
// rest into more and sets st to the file's status. Returns 0, or the
// status of a failure, said.
int read_bytes(reader &rd, struct stat &st, std::size_t &n,
               std::uint64_t &more)
{
	const bool from_stdin = strcmp(g_conf.image, "-") == 0;
	int fd = -1;
	const int err = read_head(from_stdin ? nullptr : g_conf.image,
	                          image_bytes, sizeof image_bytes, n, st, &fd);
	if (err != 0)
		return sys_fail(g_conf.image_shown, err, nullptr);
	const int status =
	        n == sizeof image_bytes ? count_left_out(rd, fd, more) : 0;
	// Only read: a failing close loses nothing. Standard input stays.
	if (!from_stdin)
		(void)close(fd);
	return status;
}

} // namespace

int read_image(image_info &img, reader &rd)
{
	std::size_t n = 0;
	std::uint64_t more = 0;
	const int status = read_bytes(rd, img.st, n, more);
	if (status != 0)
		return status;
	img.bytes = image_bytes;
	const std::uint64_t whole = n + more;
	img.judged = judge_place(image_bytes, n, place_extent{true, true, whole});
	const boot_hdr &h = img.judged.hdr;
	if (!hdr_consistent(img.judged.check) && !g_conf.force)
		return refuse(true, "%s holds no consistent header at 0",
		              g_conf.image_shown);
	if (n < BOOT_HDR_SIZE)
		return refuse(false, "%s is shorter than a header (%zu bytes)",
		              g_conf.image_shown, n);
	// The header and the payload it describes; with --force, whatever
	// is there of them, and at most an image's largest length.
	std::uint64_t len = payload_wanted(h) ? check_end(h) : IMG_MAX;
	if (len > n)
		len = n;
	if (len > IMG_MAX)
		len = IMG_MAX;
	img.len = static_cast<std::size_t>(len);
	img.left_out = whole - len;
	img.build = build_classify(image_bytes, img.len);
	return 0;
}
