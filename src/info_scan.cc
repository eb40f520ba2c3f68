// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "fd_io.h"

namespace {

// A sized file is read this much at a time, and SCAN_NEED bytes more, so
// that the last places of a piece can be looked at too.
constexpr std::size_t PIECE = 1 << 18;
static_assert(PIECE + SCAN_NEED <= SCAN_WINDOW && READ_MAX < SCAN_WINDOW / 2);
static_assert(PIECE % SCAN_STEP == 0);

// How often the progress line may change, in nanoseconds.
constexpr long PROGRESS_NS = 250000000;

// One scan: the file, where it started, what it has found and what was
// made of it.
struct scan_state {
	scanner &sc;
	reader &rd;
	const consumer &use;
	const char *name;
	std::uint64_t start;   // the first place, from where the file starts
	unsigned found;        // headers found so far
	int status;            // the highest status that use gave
	bool stop;             // use said to stop
};

// Whether the progress line may be drawn, ns after it was last drawn: the
// first time, and then once per PROGRESS_NS, also after it was taken away
// for a report.
bool due(const progress_line &pl, long long ns)
{
	return !pl.drawn || ns >= PROGRESS_NS;
}

// Writes the progress line, at most once per PROGRESS_NS: bytes scanned,
// the total when it is known, and headers found.
void progress(progress_line &pl, std::uint64_t done, bool sized,
              std::uint64_t total, unsigned found)
{
	if (!pl.on)
		return;
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	const long long ns = (now.tv_sec - pl.last.tv_sec) * 1000000000LL +
	                     (now.tv_nsec - pl.last.tv_nsec);
	if (!due(pl, ns))
		return;
	pl.last = now;
	pl.drawn = true;
	pl.shown = true;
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
void progress_clear(progress_line &pl)
{
	if (!pl.shown)
		return;
	fputs("\r\033[K", stderr);
	pl.shown = false;
}

// Hands a result on, the progress line taken away first; returns false
// when the scan must stop.
bool hand(scan_state &s, const found_place &f)
{
	progress_clear(s.sc.progress);
	const taken t = hand_on(s.use, f);
	if (t.status > s.status)
		s.status = t.status;
	s.stop = s.stop || t.stop;
	return !s.stop;
}

// Hands on the header judged at place (from where the file starts).
bool found(scan_state &s, std::uint64_t place, const place_result &at)
{
	s.found++;
	found_place f{};
	f.kind = FOUND_HEADER;
	f.name = s.name;
	f.offset = place;
	f.show_offset = true;
	f.at = at;
	return hand(s, f);
}

// Where a sized file ends, after a read at at came up short with got
// bytes: at at + got, or sooner than that where its size end says so.
// The piece was looked at only up to its hole, so the data after the hole
// is still to be looked at, up to this end: a short read ends the piece,
// not the scan.
std::uint64_t file_end(std::uint64_t at, std::size_t got, std::uint64_t end)
{
	return at + got < end ? at + got : end;
}

// Looks at every place of a sized file from start (in bytes of the file,
// which starts at base) to its end, skipping the holes of a regular file.
// Returns 0, or errno after a failure; sets scanned to the bytes looked at.
int scan_sized(int fd, const input_size &in, std::uint64_t base,
               scan_state &s, std::uint64_t &scanned)
{
	unsigned char *const window = s.sc.window;
	const std::uint64_t first = base + s.start;
	std::uint64_t end = in.size;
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
				const int err =
				        read_at(s.rd, s.rd.place, fd, in, at + i, r);
				if (err != 0)
					return err;
				if (!found(s, at + i - base, r))
					return 0;
			}
			scanned = (at + PIECE < end ? at + PIECE : end) - first;
			progress(s.sc.progress, scanned, true, end - first, s.found);
			if (got < PIECE + SCAN_NEED) {
				end = file_end(at, got, end);
				break;
			}
		}
		cur = hole > cur ? hole : cur + 1;
	}
	scanned = end > first ? end - first : 0;
	return 0;
}

// The bytes a header at p needs before a failing read for it to be
// judged: itself and its payload, where that is read at all.
std::size_t bytes_needed(const unsigned char *p, std::size_t avail)
{
	boot_hdr h{};
	memcpy(&h, p, avail < BOOT_HDR_SIZE ? avail : BOOT_HDR_SIZE);
	return payload_wanted(h) ? static_cast<std::size_t>(check_end(h))
	                         : BOOT_HDR_SIZE;
}

// After a read of a stream failed: hands on, from place at on, every
// header whose bytes all arrived before the failure, the n bytes at p, as
// a stream that may go on. The failure follows them.
void found_before_failure(scan_state &s, const unsigned char *p,
                          std::size_t n, std::uint64_t at)
{
	for (std::size_t i = 0; i + SCAN_NEED <= n; i += SCAN_STEP) {
		if (!fixed_fields_hold(p + i) ||
		    bytes_needed(p + i, n - i) > n - i)
			continue;
		if (!found(s, at + i, judge_place(p + i, n - i, {false, false, 0})))
			return;
	}
}

// Looks at every place of a stream, read once, from start to its end.
// Returns 0, or errno after a failure; sets scanned to the bytes looked at.
int scan_stream(int fd, scan_state &s, std::uint64_t &scanned)
{
	unsigned char *const window = s.sc.window;
	bool ended = false;
	int err = skip_stream(s.rd, fd, s.start, ended);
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
		std::size_t n = 0;
		err = read_most(fd, window + len, SCAN_WINDOW - len, n);
		ended = err == 0 && n < SCAN_WINDOW - len;
		len += n;
		if (err != 0) {
			found_before_failure(s, window + (at - base), len - (at - base),
			                     at);
			return err;
		}
		// A place is judged once the window holds all that its header
		// may take, or the stream has ended.
		for (; at - base + SCAN_NEED <= len &&
		       (ended || at - base + READ_MAX <= len);
		     at += SCAN_STEP) {
			const unsigned char *p = window + (at - base);
			if (!fixed_fields_hold(p))
				continue;
			const std::size_t avail = len - static_cast<std::size_t>(at - base);
			if (!found(s, at, judge_place(p, avail, {ended, false, 0})))
				return 0;
		}
		scanned = base + len - s.start;
		progress(s.sc.progress, scanned, false, 0, s.found);
	}
	scanned = base + len - s.start;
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
	if (b <= in.size && s.start <= in.size - b)
		err = scan_sized(fd, in, b, s, scanned);
	// Seeking data and holes moved it: standard input is left where it
	// stood, for a second - to scan the same.
	if (lseek(fd, base, SEEK_SET) < 0 && err == 0)
		err = errno;
	return err;
}

} // namespace

void scanner_init(scanner &sc)
{
	sc.progress = progress_line{};
	sc.progress.on = isatty(STDERR_FILENO) == 1;
}

int scan_file(scanner &sc, reader &rd, const char *name, std::uint64_t offset,
              const consumer &use, bool &stop)
{
	scan_state s{sc, rd, use, name, offset, 0, 0, false};
	const bool from_stdin = strcmp(name, "-") == 0;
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
		hand(s, f);
	} else if (s.found == 0 && !s.stop) {
		f.kind = FOUND_NONE;
		f.scanned = scanned;
		hand(s, f);
	}
	stop = s.stop;
	return s.status;
}
