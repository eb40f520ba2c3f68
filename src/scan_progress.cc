// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "scan_progress.h"

#include <cstdio>

#include <unistd.h>

namespace {

// How often the progress line may change, in nanoseconds.
constexpr long PROGRESS_NS = 250000000;

// Whether the progress line may be drawn, ns after it was last drawn: the
// first time, and then once per PROGRESS_NS, also after it was taken away
// for a report.
bool due(const progress_line &pl, long long ns)
{
	return !pl.drawn || ns >= PROGRESS_NS;
}

} // namespace

void progress_init(progress_line &pl)
{
	pl = progress_line{};
	pl.on = isatty(STDERR_FILENO) == 1;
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
