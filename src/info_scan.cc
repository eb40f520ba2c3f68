// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "fd_io.h"
#include "info_read.h"
#include "info_report.h"

namespace {

// A sized file is read this much at a time, and SCAN_NEED bytes more, so
// that the last places of a piece can be looked at too.
constexpr std::size_t PIECE = 1 << 18;
// A stream is read into a window that keeps, for every place not yet
// looked at, the READ_MAX bytes that judging a header there may take.
constexpr std::size_t WINDOW = 1 << 21;
static_assert(PIECE + SCAN_NEED <= WINDOW && READ_MAX < WINDOW / 2);
static_assert(PIECE % SCAN_STEP == 0);

unsigned char window[WINDOW];

// The progress line on standard error, when that is a terminal.
struct progress_line {
	bool on;         // standard error is a terminal
	bool shown;      // a line is on it now
	timespec last;   // when it was last written
};
progress_line g_progress;

// How often the progress line may change, in nanoseconds.
constexpr long PROGRESS_NS = 250000000;

// One scan: the file, where it started, what it has found.
struct scan_state {
	const char *name;
	bool json;
	std::uint64_t start;   // the first place, from where the file starts
	unsigned found;        // headers found so far
	bool clean;            // all of them consistent
};

// Writes the progress line, at most once per PROGRESS_NS: bytes scanned,
// the total when it is known, and headers found.
void progress(std::uint64_t done, bool sized, std::uint64_t total,
              unsigned found)
{
	if (!g_progress.on)
		return;
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	const long long ns =
	        (now.tv_sec - g_progress.last.tv_sec) * 1000000000LL +
	        (now.tv_nsec - g_progress.last.tv_nsec);
	if (g_progress.shown && ns < PROGRESS_NS)
		return;
	g_progress.last = now;
	g_progress.shown = true;
	constexpr double MIB = 1024.0 * 1024.0;
	if (sized)
		fprintf(stderr, "\r\033[Kscanned %.1f of %.1f MiB, %u found",
		        static_cast<double>(done) / MIB,
		        static_cast<double>(total) / MIB, found);
	else
		fprintf(stderr, "\r\033[Kscanned %.1f MiB, %u found",
		        static_cast<double>(done) / MIB, found);
}

// Takes the progress line off the terminal, so that a report or a message
// does not run into it.
void progress_clear()
{
	if (!g_progress.shown)
		return;
	fputs("\r\033[K", stderr);
	g_progress.shown = false;
}

// Reports the header judged at place (from where the file starts).
void found(scan_state &s, std::uint64_t place, const place_result &at)
{
	progress_clear();
	s.found++;
	s.clean = s.clean && hdr_consistent(at.r);
	if (s.json)
		print_json(s.name, file_result{0, at}, place);
	else
		print_text(s.name, at, place, true);
	if (g_progress.on)
		(void)fflush(stdout);
}

// Looks at every place of a sized file from start (in bytes of the file,
// which starts at base) to its end, skipping the holes of a regular file.
// Returns 0, or errno after a failure; sets scanned to the bytes looked at.
int scan_sized(int fd, const input_size &in, std::uint64_t base,
               scan_state &s, std::uint64_t &scanned)
{
	const std::uint64_t first = base + s.start;
	const std::uint64_t end = in.size;
	bool holes = in.holes;
	std::uint64_t cur = first;
	while (cur < end) {
		std::uint64_t data = cur;
		std::uint64_t hole = end;
		if (holes) {
			const off_t d = lseek(fd, static_cast<off_t>(cur), SEEK_DATA);
			if (d < 0 && errno == ENXIO)
				break;
			if (d < 0 && errno != EINVAL && errno != EOPNOTSUPP)
				return errno;
			if (d < 0) {
				holes = false; // the file system keeps no holes
			} else {
				data = static_cast<std::uint64_t>(d);
				const off_t h = lseek(fd, d, SEEK_HOLE);
				if (h < 0)
					return errno;
				hole = static_cast<std::uint64_t>(h);
			}
		}
		// The first place at or after the data.
		std::uint64_t at = first + (data - first + SCAN_STEP - 1) /
		                                   SCAN_STEP * SCAN_STEP;
		for (; at < hole; at += PIECE) {
			const ssize_t n = pread_full(fd, window, PIECE + SCAN_NEED,
			                             static_cast<off_t>(at));
			if (n < 0)
				return errno;
			const auto got = static_cast<std::size_t>(n);
			for (std::size_t i = 0; i < PIECE && at + i < hole &&
			                        i + SCAN_NEED <= got;
			     i += SCAN_STEP) {
				if (!fixed_fields_hold(window + i))
					continue;
				place_result r{};
				const int err = read_place_at(fd, at + i, in, r);
				if (err != 0)
					return err;
				found(s, at + i - base, r);
			}
			scanned = (at + PIECE < end ? at + PIECE : end) - first;
			progress(scanned, true, end - first, s.found);
			// The file ends here, sooner than its size said.
			if (got < PIECE + SCAN_NEED) {
				scanned = at + got - first;
				return 0;
			}
		}
		cur = hole > cur ? hole : cur + 1;
	}
	scanned = end > first ? end - first : 0;
	return 0;
}

// Looks at every place of a stream, read once, from start to its end.
// Returns 0, or errno after a failure; sets scanned to the bytes looked at.
int scan_stream(int fd, scan_state &s, std::uint64_t &scanned)
{
	bool ended = false;
	int err = skip_stream(fd, s.start, ended);
	if (err != 0 || ended)
		return err;
	// The window holds the stream's bytes from base on, len of them.
	std::uint64_t base = s.start;
	std::size_t len = 0;
	std::uint64_t at = s.start;
	while (!ended) {
		const std::size_t keep = len - static_cast<std::size_t>(at - base);
		memmove(window, window + (at - base), keep);
		base = at;
		len = keep;
		const ssize_t n = read_full(fd, window + len, WINDOW - len);
		if (n < 0)
			return errno;
		ended = static_cast<std::size_t>(n) < WINDOW - len;
		len += static_cast<std::size_t>(n);
		// A place is judged once the window holds all that its header
		// may take, or the stream has ended.
		for (; at - base + SCAN_NEED <= len &&
		       (ended || at - base + READ_MAX <= len);
		     at += SCAN_STEP) {
			const unsigned char *p = window + (at - base);
			if (!fixed_fields_hold(p))
				continue;
			const std::size_t avail = len - static_cast<std::size_t>(at - base);
			found(s, at, judge_place(p, avail, ended, false, 0));
		}
		scanned = base + len - s.start;
		progress(scanned, false, 0, s.found);
	}
	scanned = base + len - s.start;
	return 0;
}

} // namespace

int scan_file(const char *name, std::uint64_t offset, bool json)
{
	static bool checked_terminal;
	if (!checked_terminal) {
		g_progress.on = isatty(STDERR_FILENO) == 1;
		checked_terminal = true;
	}

	scan_state s{name, json, offset, 0, true};
	const bool from_stdin = strcmp(name, "-") == 0;
	const int fd = from_stdin ? STDIN_FILENO : open(name, O_RDONLY);
	int err = fd < 0 ? errno : 0;
	input_size in{};
	std::uint64_t scanned = 0;
	if (err == 0)
		err = size_input(fd, in);
	if (err == 0 && in.sized) {
		// Standard input starts where it stands.
		const off_t base = lseek(fd, 0, SEEK_CUR);
		if (base < 0)
			err = errno;
		else if (static_cast<std::uint64_t>(base) <= in.size &&
		         offset <= in.size - static_cast<std::uint64_t>(base))
			err = scan_sized(fd, in, static_cast<std::uint64_t>(base), s,
			                 scanned);
		// Seeking data and holes moved it: standard input is left where
		// it stood, for a second - to scan the same.
		if (base >= 0 && lseek(fd, base, SEEK_SET) < 0 && err == 0)
			err = errno;
	} else if (err == 0) {
		err = scan_stream(fd, s, scanned);
	}
	// The file was only read: a failing close cannot lose anything.
	if (fd >= 0 && !from_stdin)
		(void)close(fd);
	progress_clear();

	if (err != 0) {
		print_error(name, err);
		if (json)
			print_json(name, file_result{err, {}}, offset);
		return 2;
	}
	if (s.found == 0) {
		print_none(name, offset, scanned, json);
		return 1;
	}
	return s.clean ? 0 : 1;
}
