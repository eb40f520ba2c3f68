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

// Where the bytes of one place come from: pread at pos in a file that can
// be sought, else read from where a stream stands.
struct place_source {
	int fd;
	bool seekable;
	off_t pos;
};

// Reads len bytes, from byte from of the place on, to dst.
ssize_t get_bytes(const place_source &src, unsigned char *dst,
                  std::size_t from, std::size_t len)
{
	return src.seekable ? pread_full(src.fd, dst, len,
	                                 src.pos + static_cast<off_t>(from))
	                    : read_full(src.fd, dst, len);
}

// The register of the payload bytes among the n bytes at p, which lie at
// offset at from the header's place, run on from reg.
std::uint32_t crc_payload(std::uint32_t reg, const boot_hdr &h,
                          std::uint64_t at, const unsigned char *p,
                          std::size_t n)
{
	std::size_t skip = 0;
	const std::size_t len = payload_slice(h, at, n, skip);
	return crc32(reg, CRC32_POLY, p + skip, len);
}

// Hands judge_place the register that read_place ran over the pieces.
std::uint32_t given_reg(void *self, const unsigned char * /*payload*/,
                        std::size_t /*len*/)
{
	return *static_cast<const std::uint32_t *>(self);
}

// Reads the bytes of a place into buf, as far as its header needs
// (read_end): the header, then on to its stop, or less where the file ends
// first. With piece, only the header goes to buf and the rest is read a
// piece at a time into piece (1 << 16 bytes), the payload's register run
// over each as it comes into reg, and the header and each piece handed to
// feed when its span is set. Sets got and at_end; returns 0, or errno
// after a failure.
int read_place(const place_source &src, bool sized, unsigned char *buf,
               unsigned char *piece, const payload_feed &feed,
               std::size_t &got, bool &at_end, std::uint32_t &reg)
{
	ssize_t n = get_bytes(src, buf, 0, BOOT_HDR_SIZE);
	if (n < 0)
		return errno;
	got = static_cast<std::size_t>(n);
	at_end = got < BOOT_HDR_SIZE;
	boot_hdr h{};
	memcpy(&h, buf, got);
	const std::uint64_t stop = read_end(h, sized);
	if (piece == nullptr) {
		if (!at_end && got < stop) {
			const std::size_t want = static_cast<std::size_t>(stop) - got;
			n = get_bytes(src, buf + got, got, want);
			if (n < 0)
				return errno;
			got += static_cast<std::size_t>(n);
			at_end = static_cast<std::size_t>(n) < want;
		}
		return 0;
	}
	// The payload may begin inside the header.
	reg = crc_payload(CRC32_INIT, h, 0, buf, got);
	const bool fed = feed.span != nullptr;
	if (fed) {
		feed.begin(feed.self, h);
		feed.span(feed.self, 0, buf, got);
	}
	while (!at_end && got < stop) {
		const std::size_t left = static_cast<std::size_t>(stop) - got;
		const std::size_t want = left < (1 << 16) ? left : 1 << 16;
		n = get_bytes(src, piece, got, want);
		if (n < 0)
			return errno;
		reg = crc_payload(reg, h, got, piece, static_cast<std::size_t>(n));
		if (fed)
			feed.span(feed.self, got, piece, static_cast<std::size_t>(n));
		got += static_cast<std::size_t>(n);
		at_end = static_cast<std::size_t>(n) < want;
	}
	return 0;
}

// read_at, the payload's bytes dropped when drop says so.
int read_into(reader &rd, unsigned char *buf, bool drop, int fd,
              const input_size &in, std::uint64_t pos, place_result &out)
{
	std::size_t got = 0;
	bool at_end = true;
	std::uint32_t reg = CRC32_INIT;
	unsigned char *const piece = drop ? rd.skipped : nullptr;
	const payload_feed &feed = rd.feed;
	if (in.seekable) {
		// Nothing lies past a sized file's end (and pread might not
		// reach that far).
		if (!in.sized || pos < in.size) {
			const place_source src{fd, true, static_cast<off_t>(pos)};
			const int err = read_place(src, in.sized && !rd.to_bound,
			                           buf, piece, feed, got, at_end, reg);
			if (err != 0)
				return err;
		}
	} else {
		bool ended = false;
		int err = skip_stream(rd, fd, pos, ended);
		if (err == 0 && !ended)
			err = read_place(place_source{fd, false, 0}, in.sized, buf,
			                 piece, feed, got, at_end, reg);
		if (err != 0)
			return err;
	}
	const place_extent ext{at_end, in.sized, in.size > pos ? in.size - pos : 0,
	                       rd.to_bound};
	if (piece == nullptr) {
		out = judge_place(buf, got, ext);
		return 0;
	}
	// Only the header is in buf: the register run over the pieces stands
	// for the payload, whose bytes are gone.
	const payload_crc given{given_reg, &reg};
	out = judge_place(buf, got, ext, &given);
	out.payload = nullptr;
	return 0;
}

// Reads the file open at fd at offset bytes from where it stands.
int read_open(reader &rd, unsigned char *buf, bool drop, int fd,
              std::uint64_t offset, place_result &out)
{
	input_size in{};
	const int err = size_input(fd, in);
	if (err != 0)
		return err;
	std::uint64_t base = 0;
	if (in.seekable) {
		const off_t cur = lseek(fd, 0, SEEK_CUR);
		if (cur < 0)
			return errno;
		base = static_cast<std::uint64_t>(cur);
	}
	return read_into(rd, buf, drop, fd, in, base + offset, out);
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
		// A size of 0 may say nothing, as in /proc and /sys: such a file
		// is read to its end, as a stream is.
		in.sized = st.st_size > 0;
		in.size = in.sized ? static_cast<std::uint64_t>(st.st_size) : 0;
		// Looking for holes costs time of its own (on tmpfs, a walk of
		// the whole file): only a file that has fewer blocks than its
		// size can have any.
		in.holes = static_cast<std::uint64_t>(st.st_blocks) * 512 < in.size;
	} else if (S_ISBLK(st.st_mode)) {
		std::uint64_t bytes = 0;
		if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
			return errno;
		in.sized = true;
		in.size = bytes;
	}
	return 0;
}

place_result judge_place(const unsigned char *p, std::size_t n,
                         const place_extent &ext, const payload_crc *crc)
{
	place_result out{};
	memcpy(&out.hdr, p, n < BOOT_HDR_SIZE ? n : BOOT_HDR_SIZE);
	const std::uint64_t stop = read_end(out.hdr, ext.sized && !ext.to_bound);
	// A file read to its stop has not shown its end, even when it ends
	// right there.
	const std::size_t got = n < stop ? n : static_cast<std::size_t>(stop);
	const bool at_end = ext.ended && n < stop;

	std::size_t skip = 0;
	const std::size_t len =
	        hdr_absent(out.hdr) ? 0 : payload_slice(out.hdr, 0, got, skip);
	out.payload = p + skip;
	out.payload_len = len;
	std::uint32_t reg = CRC32_INIT;
	if (payload_wanted(out.hdr))
		reg = crc != nullptr ? crc->reg(crc->self, out.payload, len)
		                     : crc32(reg, CRC32_POLY, out.payload, len);
	// The file's length from the header's place: where its end was seen;
	// else what a sized file's size leaves, unless the file has already
	// given more than that (it grows, or its size says nothing, as in
	// /proc); else only a lower bound.
	out.len = got;
	out.exact = at_end;
	if (!at_end && ext.sized && ext.size_left >= got) {
		out.len = ext.size_left;
		out.exact = true;
	}
	out.crc = crc32_final(reg);
	out.check = hdr_check(out.hdr, out.len, out.exact, out.crc);
	return out;
}

int read_at(reader &rd, unsigned char *buf, int fd, const input_size &in,
            std::uint64_t pos, place_result &out)
{
	return read_into(rd, buf, rd.drop_payload, fd, in, pos, out);
}

int skip_stream(reader &rd, int fd, std::uint64_t left, bool &ended)
{
	std::uint64_t count = 0;
	return drain(fd, rd.skipped, sizeof rd.skipped, left, count, ended);
}

int read_file(reader &rd, const char *name, std::uint64_t offset,
              place_result &out)
{
	if (strcmp(name, "-") != 0) {
		const int fd = open(name, O_RDONLY);
		if (fd < 0)
			return errno;
		const int err =
		        read_open(rd, rd.place, rd.drop_payload, fd, offset, out);
		// The file was only read: a failing close cannot lose anything.
		(void)close(fd);
		return err;
	}
	// Standard input stays open, and is read once.
	if (!rd.stdin_read) {
		// A second "-" gets no feed again: where there is one, the
		// payload is kept whole for it.
		const bool drop = rd.drop_payload && rd.feed.span == nullptr;
		rd.stdin_err = read_open(rd, rd.stdin_place, drop, STDIN_FILENO,
		                         offset, rd.stdin_res);
		rd.stdin_read = true;
	}
	out = rd.stdin_res;
	return rd.stdin_err;
}
