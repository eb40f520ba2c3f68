// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write: puts an image, as quenmark makes it, at one or more
// places of a disk image or a block device, and proves it is there. This
// file is its command line; the run's order is in write_run.cc, and each
// room of its work in a file of its own: the image (write_image), the
// target (write_target), the copies (write_copies), the reading back and
// its reports (write_readback).
//
// Every check runs before the first byte is written (write_plan, and
// write_layout for what the partition table says is in use). Each copy
// is then written in three steps, each followed by fdatasync: zeros over
// the old header, the payload, the header; so a run cut short leaves each
// place with its old image, no header, or the new image. A place that
// already holds the image is left alone. Once all is written, the cached
// pages are dropped and each copy is read back from the medium, judged as
// quenmark-info judges it and reported.
// Exit status: 0 when every copy reads back as the image, 1 when one does
// not, 2 on a refusal or an I/O error.
// All working storage is static; nothing is allocated here.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <getopt.h>

#include "cli.h"
#include "utf8.h"
#include "write_run.h"

write_conf g_conf;

namespace {

// Room for a name as shown: the longest path, each byte as long as it
// can show.
constexpr std::size_t SHOWN_MAX = 4096 * NAME_PIECE_MAX + 1;
char g_image_shown[SHOWN_MAX];
char g_target_shown[SHOWN_MAX];

// getopt_long's values for the options without a short form.
constexpr int VERSION_OPT = 256;
constexpr int CREATE_OPT = 257;
constexpr int FORCE_OPT = 258;
constexpr int OVERWRITE_OPT = 259;

constexpr char SYNOPSIS[] =
        "usage: quenmark-write [-b] [-n] [-j] [-o N]... [--create] [--force] "
        "[--overwrite] IMAGE TARGET\n";

// The run, passed down to each room.
write_run g_run;

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Writes IMAGE, a header and its payload as quenmark makes them, at\n"
	      "each place asked for in TARGET, a disk image or a block device:\n"
	      "the old header cleared, then the payload, then the header, each\n"
	      "synced; then reads each copy back and reports on it as\n"
	      "quenmark-info does. An IMAGE of - is standard input.\n"
	      "Exit status: 0 if every copy reads back as IMAGE, 1 if one does\n"
	      "not, 2 if a check refuses the run or a write fails.\n"
	      "-o, --offset N\twrite a copy at byte N of TARGET: decimal, or\n"
	      "\t\thexadecimal after 0x, times 1024 with K, M or G; repeatable\n"
	      "-b, --backup\talso write a copy at the header's bofs, in bytes\n"
	      "-n, --dry-run\tcheck and report what is there, write nothing\n"
	      "-j, --json\tprint the reports as one JSON array\n"
	      "    --create\tcreate TARGET as a file if it does not exist\n"
	      "    --force\twrite an IMAGE without a consistent header, or off\n"
	      "\t\ta sector boundary\n"
	      "    --overwrite\twrite over what TARGET holds: a partition table,\n"
	      "\t\ta partition or a file system; or into a partition\n"
	      "-h, --help\tshow this information\n"
	      "    --version\tshow the version\n",
	      stdout);
}

// Takes -o's argument as one more place, or says what is wrong with it.
bool add_offset(const char *arg)
{
	std::uint64_t at = 0;
	if (!take_offset(arg, at))
		return false;
	if (g_conf.noffsets == PLACES_MAX) {
		fprintf(stderr, "%s: at most %zu places\n", prog_name(), PLACES_MAX);
		return false;
	}
	g_conf.offsets[g_conf.noffsets++] = at;
	return true;
}

const option LONG_OPTIONS[] = {
	{"backup", no_argument, nullptr, 'b'},
	{"create", no_argument, nullptr, CREATE_OPT},
	{"dry-run", no_argument, nullptr, 'n'},
	{"force", no_argument, nullptr, FORCE_OPT},
	{"help", no_argument, nullptr, 'h'},
	{"json", no_argument, nullptr, 'j'},
	{"offset", required_argument, nullptr, 'o'},
	{"overwrite", no_argument, nullptr, OVERWRITE_OPT},
	{"version", no_argument, nullptr, VERSION_OPT},
	{nullptr, 0, nullptr, 0},
};

// Reads the options into the configuration. Returns -1 for the run to go
// on, or the status to end it with: after --help or --version, or a bad
// option, said.
int parse_options(int argc, char *argv[])
{
	for (;;) {
		// Leading ':': a missing argument is told from an unknown option.
		const int c = getopt_long(argc, argv, ":bhjno:", LONG_OPTIONS, nullptr);
		if (c == -1)
			return -1;
		switch (c) {
		case 'h':
			usage();
			return finish(0);
		case VERSION_OPT:
			fputs("quenmark-write (quenmark) " QUENMARK_VERSION "\n", stdout);
			return finish(0);
		case 'b':
			g_conf.backup = true;
			break;
		case 'j':
			g_conf.json = true;
			break;
		case 'n':
			g_conf.dry_run = true;
			break;
		case 'o':
			if (!add_offset(optarg))
				return 2;
			break;
		case CREATE_OPT:
			g_conf.create = true;
			break;
		case FORCE_OPT:
			g_conf.force = true;
			break;
		case OVERWRITE_OPT:
			g_conf.overwrite = true;
			break;
		default:
			bad_option(argv[optind - 1], c, LONG_OPTIONS);
			fputs(SYNOPSIS, stderr);
			return 2;
		}
	}
}

} // namespace

int main(int argc, char *argv[])
{
	if (!cli_init(argc, argv, "quenmark-write"))
		return 2;
	const int status = parse_options(argc, argv);
	if (status >= 0)
		return status;
	if (argc - optind != 2) {
		fprintf(stderr, "%s: %s\n%s", prog_name(),
		        argc - optind < 2 ? "give IMAGE and TARGET"
		                          : "too many arguments",
		        SYNOPSIS);
		return 2;
	}
	g_conf.image = argv[optind];
	g_conf.target = argv[optind + 1];
	(void)escape_name(g_conf.image, g_image_shown, SHOWN_MAX);
	(void)escape_name(g_conf.target, g_target_shown, SHOWN_MAX);
	g_conf.image_shown = g_image_shown;
	g_conf.target_shown = g_target_shown;
	return finish(write_main(g_run));
}
