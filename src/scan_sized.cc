// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The scan of a sized file: its data in pieces, its long holes skipped
// with SEEK_DATA and SEEK_HOLE where the file has fewer blocks than its
// size, the places before a hole given its zeros without reading.

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "fd_io.h"
#include "scan_progress.h"
#include "scan_window.h"

namespace {

// A hole shorter than this is read through, its zeros from the file; a
// longer one is skipped, and the places before it that reach into it are
// given its zeros without reading (it has at least READ_MAX of them).
constexpr std::uint64_t HOLE_MIN = 1 << 20;
static_assert(HOLE_MIN >= READ_MAX);

// Looks up the stretch of a file with holes that holds data from at on:
// sets d to where its data starts (or the file's end when none follows)
// and e to where it ends, holes shorter than HOLE_MIN read through, and
// next to where the data after it starts (the file's end when none
// follows), so that the next stretch needs no lookup of its start. Where
// next_known, at is known to start data. Sets holes false where the file
// system keeps none. Returns 0, or errno.
int data_stretch(int fd, std::uint64_t at, std::uint64_t end, bool &holes,
                 bool next_known, std::uint64_t &d, std::uint64_t &e,
                 std::uint64_t &next)
{
	d = at;
	e = end;
	next = end;
	if (!holes)
		return 0;
	off_t found_d = static_cast<off_t>(at);
	if (!next_known) {
		found_d = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
		if (found_d < 0 && errno == ENXIO) {
			d = end;
			return 0;
		}
		if (found_d < 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
			holes = false;
			return 0;
		}
		if (found_d < 0)
			return errno;
		d = static_cast<std::uint64_t>(found_d);
	}
	for (;;) {
		const off_t h = lseek(fd, found_d, SEEK_HOLE);
		if (h < 0)
			return errno;
		e = static_cast<std::uint64_t>(h);
		if (e >= end)
			return 0;
		found_d = lseek(fd, h, SEEK_DATA);
		if (found_d < 0 && errno == ENXIO)
			return 0;
		if (found_d < 0)
			return errno;
		if (static_cast<std::uint64_t>(found_d) - e >= HOLE_MIN) {
			next = static_cast<std::uint64_t>(found_d);
			return 0;
		}
	}
}

// Brings more of a stretch of data into the window, for the places from
// at on: the file's bytes up to e, the stretch's end, in pieces of up to
// PIECE; past e, the hole's zeros as far as the place waiting needs them
// (need), up to zeros_end. Where the file ends sooner than its size said,
// e and end move to where it ended. Returns 0, or errno after a failure,
// once what had arrived is judged.
int extend_window(int fd, scan_state &s, std::uint64_t at, std::uint64_t need,
                  std::uint64_t zeros_end, std::uint64_t &e,
                  std::uint64_t &end, bool &ended)
{
	const std::uint64_t wend = s.base + s.len;
	if (wend >= e) {
		const std::uint64_t to = need < zeros_end ? need : zeros_end;
		make_room(s, at, static_cast<std::size_t>(to - wend));
		memset(s.sc.window + s.len, 0, static_cast<std::size_t>(to - wend));
		s.len += static_cast<std::size_t>(to - wend);
		ended = to == end;
		return 0;
	}
	std::uint64_t want = e - wend;
	want = want < PIECE ? want : PIECE;
	make_room(s, at, static_cast<std::size_t>(want));
	const std::size_t room = SCAN_WINDOW - s.len;
	const int err = fill(
	        s, fd, want < room ? static_cast<std::size_t>(want) : room, ended);
	if (err != 0) {
		// What had arrived is judged first.
		judge_ready(s, at, e, READ_FAILED, need);
		return err;
	}
	// The file ends here, sooner than its size said.
	if (ended)
		end = e = s.base + s.len;
	return 0;
}

} // namespace

// Looks at every place of a sized file from start (in bytes of the file,
// which starts at s.file_base) to its end: the data in pieces of up to
// PIECE, the long holes of a file with holes skipped. Returns 0, or errno
// after a failure; sets scanned to the bytes looked at.
int scan_sized(int fd, const input_size &in, scan_state &s,
               std::uint64_t &scanned)
{
	const std::uint64_t first = s.file_base + s.start;
	std::uint64_t end = in.size;
	bool holes = in.holes;
	std::uint64_t at = first;
	bool ended = false;
	bool next_known = false; // at is where the next data starts
	while (at < end && !ended) {
		std::uint64_t d = at;
		std::uint64_t e = end;
		std::uint64_t next = end;
		int err = data_stretch(fd, at, end, holes, next_known, d, e, next);
		if (err != 0)
			return err;
		// The first place at or after the data; the window starts there.
		at = first + (d - first + SCAN_STEP - 1) / SCAN_STEP * SCAN_STEP;
		s.base = at;
		s.len = 0;
		// After the data come the hole's zeros, as far as the places
		// before it need them, or the file's end.
		const std::uint64_t zeros_end =
		        e + READ_MAX < end ? e + READ_MAX : end;
		std::uint64_t need = at;
		while (at < e && !s.stop) {
			if (!judge_ready(s, at, e, ended ? FILE_ENDED : MORE_TO_COME,
			                 need))
				return 0;
			if (at >= e || ended)
				break;
			err = extend_window(fd, s, at, need, zeros_end, e, end, ended);
			if (err != 0)
				return err;
			if (s.base + s.len == end)
				ended = true;
			scanned = s.base + s.len - first;
			progress(s.sc.progress, scanned, true, end - first, s.found);
		}
		if (s.stop)
			return 0;
		// The next stretch starts with the next data, which is known,
		// or past this one's.
		next_known = holes && next < end;
		at = next_known ? next : at > e ? at : e;
	}
	scanned = end > first ? end - first : 0;
	return 0;
}
