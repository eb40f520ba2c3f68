// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info: shows the boot headers of image files and checks them.
//
// For each file named on the command line (- for standard input) it reads
// the header, at the start of the file or at the offset given, runs the
// CRC-32 over the payload that the header points at (info_read), and
// prints the six fields, a verdict on the checksum and a line for each
// thing out of line; or, with --json, one JSON array with an object for
// each file (info_report). With --scan, it looks for headers at every
// sector of each file and reports each one found (info_scan).
// Exit status: 0 when every header is consistent, 1 when any is not (or a
// scan finds none), 2 when a file cannot be opened or read, or the report
// cannot be written.
// All working storage is static; nothing is allocated.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <getopt.h>
#include <sys/types.h>

#include "fd_io.h"
#include "info_consumer.h"
#include "info_read.h"
#include "info_report.h"
#include "info_scan.h"
#include "offset_arg.h"

namespace {

// The command line, the run's whole configuration.
struct info_conf {
	bool json;            // -j: one JSON array instead of the text reports
	bool scan;            // -s: every header from the offset on
	std::uint64_t offset; // -o: where the header lies in each file
};

info_conf g_info_conf;

// Any offset that -o takes can be sought, on any host.
static_assert(sizeof(off_t) == 8 && OFFSET_MAX == INT64_MAX,
              "a 64-bit off_t (_FILE_OFFSET_BITS=64)");
// getopt_long's value for --version, which has no short form.
constexpr int VERSION_OPT = 256;

constexpr char SYNOPSIS[] = "usage: quenmark-info [-j] [-s] [-o OFFSET] FILE...\n";

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Prints the boot header of each FILE, checks the CRC-32 of its\n"
	      "payload and flags what is out of line. A FILE of - is standard\n"
	      "input.\n"
	      "Exit status: 0 if every header is consistent, 1 if any is not\n"
	      "(or, in a scan, none is found), 2 if a file cannot be read.\n"
	      "-j, --json\tprint one JSON array, an object for each FILE\n"
	      "-o, --offset N\tread the header at byte N of each FILE: decimal,\n"
	      "\t\tor hexadecimal after 0x, times 1024 with K, M or G\n"
	      "-s, --scan\treport every header in each FILE, looked for at\n"
	      "\t\tevery 512 bytes from the offset to the end\n"
	      "-h, --help\tshow this information\n"
	      "    --version\tshow the version\n",
	      stdout);
}

// What a run keeps from one file to the next: the reading's buffers and
// standard input's result, the scan's window and progress line, and the
// reports. Static, as they are large.
struct info_run {
	reader rd;
	scanner sc;
	report_out out;
	consumer use;
};

info_run g_run;

// Reads the file name as the command line asks, at the offset or all
// through it, and hands what it finds to the run's consumer; returns the
// file's exit status, and sets stop when nothing more can be done.
int check_file(const char *name, bool &stop)
{
	if (g_info_conf.scan)
		return scan_file(g_run.sc, g_run.rd, name, g_info_conf.offset,
		                 g_run.use, stop);
	found_place f{};
	f.name = name;
	f.offset = g_info_conf.offset;
	f.show_offset = g_info_conf.offset != 0;
	f.err = read_file(g_run.rd, name, g_info_conf.offset, f.at);
	f.kind = f.err != 0 ? FOUND_ERROR : FOUND_HEADER;
	const taken t = hand_on(g_run.use, f);
	stop = t.stop;
	return t.status;
}

// Ends the run with status once standard output is out: a report that
// cannot be written is lost, which is a failure of its own.
int finish(int status)
{
	if (fflush(stdout) != 0 || ferror(stdout)) {
		perror("standard output");
		return 2;
	}
	return status;
}

// Takes -o's argument into the configuration, or says what is wrong with
// it.
bool set_offset(const char *prog, const char *arg)
{
	switch (parse_offset(arg, g_info_conf.offset)) {
	case OFFSET_OK:
		return true;
	case OFFSET_MALFORMED:
		fprintf(stderr,
		        "%s: invalid offset '%s': give a number of bytes, decimal "
		        "or hexadecimal after 0x, with K, M or G for 1024, 1024^2 or "
		        "1024^3 times it\n",
		        prog, arg);
		break;
	case OFFSET_TOO_LARGE:
		fprintf(stderr, "%s: offset '%s' is too large: at most %llu bytes\n",
		        prog, arg, static_cast<unsigned long long>(OFFSET_MAX));
		break;
	}
	return false;
}

} // namespace

int main(int argc, char *argv[])
{
	static const option long_options[] = {
		{"help", no_argument, nullptr, 'h'},
		{"json", no_argument, nullptr, 'j'},
		{"offset", required_argument, nullptr, 'o'},
		{"scan", no_argument, nullptr, 's'},
		{"version", no_argument, nullptr, VERSION_OPT},
		{nullptr, 0, nullptr, 0},
	};

	// Until the standard streams are open, a file opened below could take
	// one of their numbers.
	if (!std_fds_open()) {
		perror("/dev/null");
		return 2;
	}
	// A report over a file-size limit must fail with EFBIG and be
	// reported, not kill the run unheard.
	if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
		perror("SIGXFSZ");
		return 2;
	}

	for (;;) {
		const int c = getopt_long(argc, argv, "hjo:s", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'h':
			usage();
			return finish(0);
		case VERSION_OPT:
			fputs("quenmark-info (quenmark) " QUENMARK_VERSION "\n", stdout);
			return finish(0);
		case 'j':
			g_info_conf.json = true;
			break;
		case 's':
			g_info_conf.scan = true;
			break;
		case 'o':
			if (!set_offset(argv[0], optarg))
				return 2;
			break;
		default:
			// The parser has said what is wrong.
			fputs(SYNOPSIS, stderr);
			return 2;
		}
	}
	if (optind == argc) {
		fprintf(stderr, "%s: no file given\n%s", argv[0], SYNOPSIS);
		return 2;
	}

	g_run.out.json = g_info_conf.json;
	g_run.use = consumer{report_take, &g_run.out};
	if (g_info_conf.scan)
		scanner_init(g_run.sc);
	int status = 0;
	bool stop = false;
	for (int i = optind; i < argc && !stop; i++) {
		const int s = check_file(argv[i], stop);
		if (s > status)
			status = s;
	}
	report_end(g_run.out);
	return finish(status);
}
