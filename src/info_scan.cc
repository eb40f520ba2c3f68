// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "crc32.h"
#include "fd_io.h"
#include "scan_window.h"

namespace {

// The prefix registers run this far past the payload that needs them, as
// far as the window holds bytes: the payloads of the next places that
// hold a header are then mostly run already.
constexpr std::size_t PREFIX_AHEAD = 1 << 16;

// Hands a result on, the progress line taken away first; returns false
// when the scan must stop.
bool emit(scan_state &s, const found_place &f)
{
	progress_clear(s.sc.progress);
	const consume_result t = hand_on(s.use, f);
	if (t.status > s.status)
		s.status = t.status;
	s.stop = s.stop || t.stop;
	return !s.stop;
}

// Hands on the header judged at place (from where the file starts).
bool emit_header(scan_state &s, std::uint64_t place, const place_result &res)
{
	s.found++;
	found_place f{};
	f.kind = FOUND_HEADER;
	f.name = s.name;
	f.offset = place;
	f.show_offset = true;
	f.result = res;
	return emit(s, f);
}

// The register of CRC32_INIT over the len payload bytes at payload, which
// lie in the window: from the prefix registers, which are started at the
// payload when they hold nothing of it, and run on over the window's bytes
// as far as it needs and PREFIX_AHEAD more.
std::uint32_t prefix_reg(void *self, const unsigned char *payload,
                         std::size_t len)
{
	auto &s = *static_cast<scan_state *>(self);
	crc32_prefix &pre = s.sc.prefix;
	const unsigned char *const w = s.sc.window;
	const std::uint64_t from = s.base + static_cast<std::uint64_t>(payload - w);
	const std::uint64_t to = from + len;
	if (!s.prefix_on || from < crc32_prefix_first(pre) || from > pre.end ||
	    pre.end < s.base) {
		crc32_prefix_start(pre, CRC32_POLY, from);
		s.prefix_on = true;
	}
	if (pre.end < to) {
		const std::uint64_t wend = s.base + s.len;
		const std::uint64_t upto =
		        to + PREFIX_AHEAD < wend ? to + PREFIX_AHEAD : wend;
		crc32_prefix_feed(pre, w + (pre.end - s.base),
		                  static_cast<std::size_t>(upto - pre.end));
	}
	std::uint32_t reg = 0;
	if (crc32_prefix_slice(pre, CRC32_INIT, from, to, w, s.base, s.len, reg))
		return reg;
	return crc32(CRC32_INIT, CRC32_POLY, payload, len);
}

// The bytes a header at p needs to be judged: up to its read_end; or,
// after a failed read, itself and its payload, where that is read at all.
std::uint64_t bytes_needed(const unsigned char *p, std::size_t avail,
                           bool sized, window_state w)
{
	if (avail < BOOT_HDR_SIZE)
		return BOOT_HDR_SIZE;
	boot_hdr h{};
	memcpy(&h, p, BOOT_HDR_SIZE);
	if (w != READ_FAILED)
		return read_end(h, sized);
	return payload_wanted(h) ? check_end(h) : BOOT_HDR_SIZE;
}

// Whether the avail bytes at p, where the file ends short of SCAN_NEED
// bytes, hold a header as the offset reads one: the missing bytes as
// zeros (the last two of pofs, in a file that ends 654 or 655 bytes after
// the place).
bool tail_holds(const unsigned char *p, std::size_t avail)
{
	unsigned char tail[SCAN_NEED] = {};
	memcpy(tail, p, avail < SCAN_NEED ? avail : SCAN_NEED);
	return fixed_fields_hold(tail);
}

// Looks at every place of a stream, read once, from start to its end.
// Returns 0, or errno after a failure; sets scanned to the bytes looked at.
int scan_stream(int fd, scan_state &s, std::uint64_t &scanned)
{
	bool ended = false;
	int err = skip_stream(s.rd, fd, s.start, ended);
	if (err != 0 || ended)
		return err;
	std::uint64_t at = s.start;
	const std::uint64_t places_end = add_sat(s.start, s.length);
	s.base = at;
	s.len = 0;
	std::uint64_t need = at;
	while (!ended && at < places_end) {
		const std::uint64_t want = min_of(
		        PIECE, scan_reach(need, places_end) - (s.base + s.len));
		make_room(s, at, static_cast<std::size_t>(want));
		err = fill(s, fd, static_cast<std::size_t>(want), ended);
		scanned = min_of(s.base + s.len, places_end) - s.start;
		// What had arrived before a failure is judged first.
		const window_state w = err != 0 ? READ_FAILED
		                       : ended  ? FILE_ENDED
		                                : MORE_TO_COME;
		if (!judge_ready(s, at, places_end, w, need) || err != 0)
			return err;
		progress(s.sc.progress, scanned, false, 0, s.found);
	}
	return 0;
}

// Scans the file open at fd, sized or as a stream. Returns 0, or errno
// after a failure; sets scanned to the bytes looked at.
int scan_open(int fd, scan_state &s, std::uint64_t &scanned)
{
	input_size in{};
	int err = size_input(fd, in);
	if (err != 0)
		return err;
	if (!in.sized)
		return scan_stream(fd, s, scanned);
	// Standard input starts where it stands.
	const off_t base = lseek(fd, 0, SEEK_CUR);
	if (base < 0)
		return errno;
	const auto b = static_cast<std::uint64_t>(base);
	s.file_base = b;
	s.sized = true;
	s.size = in.size;
	if (b <= in.size && s.start <= in.size - b)
		err = scan_sized(fd, in, s, scanned);
	// Seeking data and holes moved it: standard input is left where it
	// stood, for a second - to scan the same.
	if (lseek(fd, base, SEEK_SET) < 0 && err == 0)
		err = errno;
	return err;
}

} // namespace

// Judges the places from at on, short of places_end, as far as the window
// holds what each needs: SCAN_NEED bytes to be looked at, and for a header
// what bytes_needed says; or what is left, once the file has ended. Leaves
// at at the first place not judged and sets need to where the window must
// reach for it. Returns false when the scan must stop.
bool judge_ready(scan_state &s, std::uint64_t &at, std::uint64_t places_end,
                 window_state w, std::uint64_t &need)
{
	const std::uint64_t wend = s.base + s.len;
	const payload_crc crc{prefix_reg, &s};
	const bool ended = w == FILE_ENDED;
	for (; at < places_end; at += SCAN_STEP) {
		need = at + SCAN_NEED;
		const unsigned char *p = s.sc.window + (at - s.base);
		const auto avail = static_cast<std::size_t>(wend - at);
		if (need > wend && !(ended && tail_holds(p, avail)))
			return true; // or, ended, too short to hold a header
		if (!fixed_fields_hold(p))
			continue;
		need = at + bytes_needed(p, avail, s.sized && !s.rd.to_bound, w);
		if (need > wend && !ended) {
			// After a failed read, a header whose bytes did not all
			// arrive is passed over: the failure is reported.
			if (w == READ_FAILED)
				continue;
			return true;
		}
		const place_extent ext{ended, s.sized,
		                       s.sized && s.size > at ? s.size - at : 0,
		                       s.rd.to_bound};
		if (!emit_header(s, at - s.file_base, judge_place(p, avail, ext, &crc)))
			return false;
	}
	return true;
}

// Makes room in the window for at least want more bytes, dropping those
// before at, the first place not judged. While few bytes wait to be judged
// (no header waits for its payload), they are moved to the front at every
// read, so that the reads go to the same few hundred KiB, which stay in
// the CPU's cache, not through the whole window.
void make_room(scan_state &s, std::uint64_t at, std::size_t want)
{
	const auto drop = static_cast<std::size_t>(at - s.base);
	if (SCAN_WINDOW - s.len >= want && s.len - drop > SCAN_STEP * 8)
		return;
	memmove(s.sc.window, s.sc.window + drop, s.len - drop);
	s.base = at;
	s.len -= drop;
}

namespace {

// Whether a read of the stream at fd would find bytes, or its end, at
// once.
bool readable(int fd)
{
	pollfd p{fd, POLLIN, 0};
	return poll(&p, 1, 0) == 1;
}

} // namespace

// Reads up to len bytes into the window's end: with pread at the window's
// end in a sized file, else from where the stream stands. Keeps what came
// before a failure. Sets ended when the file gave fewer; returns 0, or
// errno after a failure.
int fill(scan_state &s, int fd, std::size_t len, bool &ended)
{
	unsigned char *const dst = s.sc.window + s.len;
	std::size_t got = 0;
	int err = 0;
	idle_now(s.use, !s.sized && !readable(fd));
	if (s.sized) {
		const ssize_t n = pread_full(fd, dst, len,
		                             static_cast<off_t>(s.base + s.len));
		err = n < 0 ? errno : 0;
		got = n < 0 ? 0 : static_cast<std::size_t>(n);
	} else {
		err = read_most(fd, dst, len, got);
	}
	s.len += got;
	ended = err == 0 && got < len;
	return err;
}

void scanner_init(scanner &sc)
{
	progress_init(sc.progress);
}

int scan_file(scanner &sc, reader &rd, const char *name, std::uint64_t offset,
              std::uint64_t length, const consumer &use, bool &stop)
{
	scan_state s{sc, rd, use, name, offset, length, 0, 0, false, 0, false,
	             0, 0, 0, false};
	const bool from_stdin = strcmp(name, "-") == 0;
	// The last file's reports are out before this one, a FIFO say, waits.
	idle_now(use, true);
	const int fd = from_stdin ? STDIN_FILENO : open(name, O_RDONLY);
	std::uint64_t scanned = 0;
	const int err = fd < 0 ? errno : scan_open(fd, s, scanned);
	// The file was only read: a failing close cannot lose anything.
	if (fd >= 0 && !from_stdin)
		(void)close(fd);
	progress_clear(sc.progress);

	found_place f{};
	f.name = name;
	f.offset = offset;
	f.show_offset = true;
	if (err != 0) {
		f.kind = FOUND_ERROR;
		f.err = err;
		emit(s, f);
	} else if (s.found == 0 && !s.stop) {
		f.kind = FOUND_NONE;
		f.scanned = scanned;
		emit(s, f);
	}
	stop = s.stop;
	return s.status;
}
