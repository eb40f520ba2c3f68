// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crc32.h"
#include "fd_io.h"

namespace {

// The bytes of one place, as far as its header needs them.
unsigned char place[READ_MAX];
file_result stdin_res;         // standard input's, once it has been read
bool stdin_read;               // standard input has been read

// Puts the input at the header's place: a file that can be sought is
// moved on by offset from where it stands (the start, for a file just
// opened); anything else has the offset's bytes read and dropped. Sets
// ended when no byte of the file lies there, and else, in a file that can
// be sought, pos to the header's place. Returns 0, or errno after a
// failure.
int go_to_header(int fd, std::uint64_t offset, bool seekable, off_t &pos,
                 bool &ended)
{
	ended = false;
	if (seekable) {
		pos = lseek(fd, static_cast<off_t>(offset), SEEK_CUR);
		if (pos >= 0)
			return 0;
		// Further than any file here can reach.
		if (errno == EINVAL && offset != 0) {
			ended = true;
			return 0;
		}
		return errno;
	}
	return skip_stream(fd, offset, ended);
}

// Reads the bytes of a place into place, as far as its header needs
// (read_end): the header, then on to its stop, or less where the file ends
// first. Reads with pread at pos, or from where fd stands where pos is
// negative. Sets got and at_end; returns 0, or errno after a failure.
int read_place(int fd, off_t pos, bool sized, std::size_t &got, bool &at_end)
{
	const auto get = [&](std::size_t from, std::size_t len) {
		return pos < 0 ? read_full(fd, place + from, len)
		               : pread_full(fd, place + from, len,
		                            pos + static_cast<off_t>(from));
	};
	ssize_t n = get(0, BOOT_HDR_SIZE);
	if (n < 0)
		return errno;
	got = static_cast<std::size_t>(n);
	at_end = got < BOOT_HDR_SIZE;
	boot_hdr h{};
	memcpy(&h, place, got);
	const std::uint64_t stop = read_end(h, sized);
	if (!at_end && got < stop) {
		const std::size_t want = static_cast<std::size_t>(stop) - got;
		n = get(got, want);
		if (n < 0)
			return errno;
		got += static_cast<std::size_t>(n);
		at_end = static_cast<std::size_t>(n) < want;
	}
	return 0;
}

// Reads the file open at fd, from offset on, as far as its header needs
// (read_end): the header, then on to the end of a payload that is wanted
// and one byte beyond, to tell whether more follows; or, when the payload
// is out of bounds, nothing more of a sized file, whose size tells its
// length, and up to READ_MAX bytes of anything else. The end of the file
// stops it sooner. Returns 0, or errno after a failure.
int examine(int fd, std::uint64_t offset, place_result &out)
{
	input_size in{};
	int err = size_input(fd, in);
	if (err != 0)
		return err;
	off_t pos = 0;
	bool ended = false;
	err = go_to_header(fd, offset, in.seekable, pos, ended);
	if (err != 0)
		return err;

	std::size_t got = 0;
	bool at_end = true;
	if (!ended) {
		err = read_place(fd, -1, in.sized, got, at_end);
		if (err != 0)
			return err;
	}
	const std::uint64_t left =
	        in.size > static_cast<std::uint64_t>(pos)
	                ? in.size - static_cast<std::uint64_t>(pos)
	                : 0;
	out = judge_place(place, got, at_end, in.sized, left);
	return 0;
}

} // namespace

int size_input(int fd, input_size &in)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return errno;
	in = input_size{};
	in.seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
	if (S_ISREG(st.st_mode)) {
		in.sized = true;
		in.holes = true;
		in.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
	} else if (S_ISBLK(st.st_mode)) {
		std::uint64_t bytes = 0;
		if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
			return errno;
		in.sized = true;
		in.size = bytes;
	}
	return 0;
}

place_result judge_place(const unsigned char *p, std::size_t n, bool ended,
                         bool sized, std::uint64_t size_left)
{
	place_result out{};
	memcpy(&out.hdr, p, n < BOOT_HDR_SIZE ? n : BOOT_HDR_SIZE);
	const std::uint64_t stop = read_end(out.hdr, sized);
	// A file read to its stop has not shown its end, even when it ends
	// right there.
	const std::size_t got = n < stop ? n : static_cast<std::size_t>(stop);
	const bool at_end = ended && n < stop;

	std::uint32_t reg = CRC32_INIT;
	if (payload_wanted(out.hdr)) {
		std::size_t skip = 0;
		const std::size_t len = payload_slice(out.hdr, 0, got, skip);
		reg = crc32(reg, CRC32_POLY, p + skip, len);
	}
	// The file's length from the header's place: where its end was seen;
	// else what a sized file's size leaves, unless the file has already
	// given more than that (it grows, or its size says nothing, as in
	// /proc); else only a lower bound.
	out.len = got;
	out.exact = at_end;
	if (!at_end && sized && size_left >= got) {
		out.len = size_left;
		out.exact = true;
	}
	out.crc = crc32_final(reg);
	out.r = hdr_check(out.hdr, out.len, out.exact, out.crc);
	return out;
}

int read_place_at(int fd, std::uint64_t pos, const input_size &in,
                  place_result &out)
{
	std::size_t got = 0;
	bool at_end = false;
	const int err =
	        read_place(fd, static_cast<off_t>(pos), in.sized, got, at_end);
	if (err != 0)
		return err;
	out = judge_place(place, got, at_end, in.sized,
	                  in.size > pos ? in.size - pos : 0);
	return 0;
}

int skip_stream(int fd, std::uint64_t left, bool &ended)
{
	ended = false;
	while (left > 0 && !ended) {
		const std::size_t want = left < sizeof place
		                                 ? static_cast<std::size_t>(left)
		                                 : sizeof place;
		const ssize_t n = read_full(fd, place, want);
		if (n < 0)
			return errno;
		ended = static_cast<std::size_t>(n) < want;
		left -= static_cast<std::uint64_t>(n);
	}
	return 0;
}

file_result inspect(const char *name, std::uint64_t offset)
{
	const bool from_stdin = strcmp(name, "-") == 0;
	file_result res{};
	if (from_stdin && stdin_read) {
		res = stdin_res;
	} else {
		const int fd = from_stdin ? STDIN_FILENO : open(name, O_RDONLY);
		res.err = fd < 0 ? errno : examine(fd, offset, res.at);
		// The file was only read: a failing close cannot lose anything.
		// Standard input stays open.
		if (fd >= 0 && !from_stdin)
			(void)close(fd);
		if (from_stdin) {
			stdin_res = res;
			stdin_read = true;
		}
	}
	return res;
}
