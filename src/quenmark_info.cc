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
// sector of each file and reports each one found (info_scan). With
// --compare, it says of each header whether it is a given build; with
// --extract, it writes each consistent header's payload to a file
// (info_actions).
// Exit status: 0 when every header is consistent (and the build's), 1 when
// any is not (or a scan finds none), 2 when a file cannot be opened or
// read, the build cannot be loaded, a payload cannot be written, or the
// report cannot be written.
// All working storage is static; nothing is allocated.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>
#include <sys/types.h>
#include <unistd.h>

#include "build_file.h"
#include "cli.h"
#include "info_actions.h"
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
	std::uint64_t length; // -l: how far from the offset -s looks
	bool length_given;
	const char *build;    // -C: the build to compare with, or null
	const char *extract;  // -x: where payloads go, "-" for standard
	                      // output, or null
	bool force;           // --force: extract whatever, over what is there
};

// Any offset that -o takes can be sought, on any host.
static_assert(sizeof(off_t) == 8 && OFFSET_MAX == INT64_MAX,
              "a 64-bit off_t (_FILE_OFFSET_BITS=64)");
// getopt_long's values for the options with no short form.
constexpr int VERSION_OPT = 256;
constexpr int FORCE_OPT = 257;

constexpr char SYNOPSIS[] =
        "usage: quenmark-info [-j] [-s [-l LENGTH]] [-o OFFSET] [-C BUILD] "
        "[-x OUT [--force]] FILE...\n";

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Prints the boot header of each FILE, checks the CRC-32 of its\n"
	      "payload and flags what is out of line. A FILE of - is standard\n"
	      "input.\n"
	      "Exit status: 0 if every header is consistent, 1 if any is not\n"
	      "(or, in a scan, none is found), 2 if a file cannot be read or\n"
	      "written.\n"
	      "-j, --json\tprint one JSON array, an object for each FILE\n"
	      "-o, --offset N\tread the header at byte N of each FILE: decimal,\n"
	      "\t\tor hexadecimal after 0x, times 1024 with K, M or G\n"
	      "-s, --scan\treport every header in each FILE, looked for at\n"
	      "\t\tevery 512 bytes from the offset to the end\n"
	      "-l, --length N\twith -s, look for headers only in the N bytes\n"
	      "\t\tfrom the offset on (a header found is read whole)\n"
	      "-C, --compare BUILD\n"
	      "\t\tsay of each header whether it is BUILD (an image that\n"
	      "\t\tquenmark -c made, or a bare SPL): same, emmc-patched\n"
	      "\t\t(as quenmark -i leaves it) or differs, and where\n"
	      "\t\t(a header that differs counts as not consistent)\n"
	      "-x, --extract OUT\n"
	      "\t\twrite the payload of the header read to OUT (with -s,\n"
	      "\t\tof each header found to OUT.OFFSET); - for standard\n"
	      "\t\toutput, with no report; only of a consistent header\n"
	      "    --force\twith -x: extract whatever the header places, and\n"
	      "\t\treplace an existing OUT\n"
	      "-h, --help\tshow this information\n"
	      "    --version\tshow the version\n",
	      stdout);
}

// What a run keeps from one file to the next: the reading's buffers and
// standard input's result, the scan's window and progress line, and the
// reports. Static, as they are large. Laid out for a run that reads one
// image, where each page touched is a page fault that costs about as much
// as reading 20 KiB: the small members first, then the actions (whose
// small members come first too), then the reader, whose piece buffer
// comes before the place; so the members that the run writes, its
// payload's pieces and the header's bytes lie in 17 pages, the first of
// them the one that the loader has written already.
struct info_run {
	report_out out;
	consumer use;
	actions act;
	reader rd;
	build_ref build;
	scanner sc;
};

info_run g_run;

// Defined after g_run: g++ lays out a file's statics last defined first,
// so the record lies in front of the run's, in the page written already.
info_conf g_info_conf;

// Reads the file name as the command line asks, at the offset or all
// through it, and hands what it finds to the run's consumer; returns the
// file's exit status, and sets stop when nothing more can be done.
int check_file(const char *name, bool &stop)
{
	if (g_info_conf.scan)
		return scan_file(g_run.sc, g_run.rd, name, g_info_conf.offset,
		                 g_info_conf.length_given ? g_info_conf.length
		                                          : SCAN_ALL,
		                 g_run.use, stop);
	found_place f{};
	f.name = name;
	f.offset = g_info_conf.offset;
	f.show_offset = g_info_conf.offset != 0;
	f.err = read_file(g_run.rd, name, g_info_conf.offset, f.result);
	f.kind = f.err != 0 ? FOUND_ERROR : FOUND_HEADER;
	const consume_result t = hand_on(g_run.use, f);
	stop = t.stop;
	return t.status;
}

const option LONG_OPTIONS[] = {
	{"compare", required_argument, nullptr, 'C'},
	{"extract", required_argument, nullptr, 'x'},
	{"force", no_argument, nullptr, FORCE_OPT},
	{"help", no_argument, nullptr, 'h'},
	{"json", no_argument, nullptr, 'j'},
	{"length", required_argument, nullptr, 'l'},
	{"offset", required_argument, nullptr, 'o'},
	{"scan", no_argument, nullptr, 's'},
	{"version", no_argument, nullptr, VERSION_OPT},
	{nullptr, 0, nullptr, 0},
};

// Refuses the options that do not go together, saying why.
bool options_agree(int files)
{
	const info_conf &c = g_info_conf;
	const char *why = nullptr;
	const bool to_stdout = c.extract != nullptr && strcmp(c.extract, "-") == 0;
	if (c.force && c.extract == nullptr)
		why = "--force goes with --extract\n";
	else if (c.length_given && !c.scan)
		why = "--length bounds a scan: give --scan (-s) too\n";
	else if (to_stdout && c.scan)
		why = "-x - writes one payload: not with --scan\n";
	else if (to_stdout && c.json)
		why = "-x - prints no report: not with --json\n";
	else if (c.extract != nullptr && !c.scan && files > 1)
		why = "--extract without --scan writes one payload: give one FILE\n";
	else if (to_stdout && isatty(STDOUT_FILENO) == 1)
		why = "-x - will not write a payload to a terminal: redirect "
		      "standard output\n";
	if (why != nullptr)
		say(why);
	return why == nullptr;
}

// Reads the options into the configuration. Returns -1 for the run to go
// on, or the status to end it with: after --help or --version, or a bad
// option, said.
int parse_options(int argc, char *argv[])
{
	for (;;) {
		// Leading ':': a missing argument is told from an unknown option.
		const int c = getopt_long(argc, argv, ":C:hjl:o:sx:", LONG_OPTIONS,
		                          nullptr);
		switch (c) {
		case -1:
			return -1;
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
			if (!take_offset(optarg, g_info_conf.offset))
				return 2;
			break;
		case 'l':
			if (!take_bytes("length", optarg, g_info_conf.length))
				return 2;
			g_info_conf.length_given = true;
			break;
		case 'C':
			g_info_conf.build = optarg;
			break;
		case 'x':
			g_info_conf.extract = optarg;
			break;
		case FORCE_OPT:
			g_info_conf.force = true;
			break;
		default:
			bad_option(argv[optind - 1], c, LONG_OPTIONS);
			fputs(SYNOPSIS, stderr);
			return 2;
		}
	}
}

// What is checked before any file is read: the options agree, the build
// loads, and the one file to extract to may be written. Returns false,
// said, when the run is refused.
bool ready(char *const files[], int count)
{
	if (!options_agree(count))
		return false;
	// The build is read once, before any file.
	if (g_info_conf.build != nullptr &&
	    !load_build(g_info_conf.build, g_run.build))
		return false;
	// One file to write: refused before anything is read.
	const char *out = g_info_conf.extract;
	return out == nullptr || g_info_conf.scan || strcmp(out, "-") == 0 ||
	       extract_check(out, g_info_conf.force, files[0]) == EXTRACT_WRITTEN;
}

// Sets up the run's consumer, reads each file in turn and ends the
// reports. Returns the exit status.
int run(char *const files[], int count)
{
	const char *out = g_info_conf.extract;
	g_run.out.json = g_info_conf.json;
	actions &act = g_run.act;
	act.compare.build = g_info_conf.build != nullptr ? &g_run.build : nullptr;
	act.extracting = out != nullptr;
	act.extract.out = out;
	act.extract.force = g_info_conf.force;
	act.extract.per_place = g_info_conf.scan;
	if (act.extracting)
		act.extract.mode = new_file_mode();
	act.out = &g_run.out;
	// A scan's reports go out a few times a second, not at each find.
	g_run.out.held = g_info_conf.scan;
	g_run.use = consumer{actions_take, &act, actions_idle};
	// The reports need a payload's CRC, not its bytes, and a comparison
	// takes them in pieces as they are read; an extraction needs them
	// whole.
	g_run.rd.drop_payload = !act.extracting;
	if (act.compare.build != nullptr)
		g_run.rd.feed = compare_feed(act.compare);
	// --force writes a payload out of bounds, up to where the file ends.
	g_run.rd.to_bound = act.extracting && g_info_conf.force;
	if (g_info_conf.scan)
		scanner_init(g_run.sc);
	int status = 0;
	bool stop = false;
	for (int i = 0; i < count && !stop; i++) {
		const int s = check_file(files[i], stop);
		if (s > status)
			status = s;
	}
	if (out == nullptr || strcmp(out, "-") != 0)
		report_end(g_run.out);
	return status;
}

} // namespace

int main(int argc, char *argv[])
{
	if (!cli_init(argc, argv, "quenmark-info"))
		return 2;
	const int status = parse_options(argc, argv);
	if (status >= 0)
		return status;
	if (optind == argc) {
		say("no file given\n");
		fputs(SYNOPSIS, stderr);
		return 2;
	}
	if (!ready(argv + optind, argc - optind))
		return 2;
	return finish(run(argv + optind, argc - optind));
}
