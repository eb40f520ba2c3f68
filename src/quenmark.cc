// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark: prepares SPL images for booting.
//
// Two jobs, at most one per run, chosen on the command line:
//   -c  puts a boot header in front of an SPL file and writes the result to
//       "<file>.normal.out";
//   -i  patches the boot header of an existing image in place for eMMC boot.
// main reads every option into g_hdr_conf first, then runs the chosen job.
// Every failure goes through xerror, which reports it and exits with status 2.
// All working storage is static; nothing is allocated.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "crc32.h"
#include "fd_io.h"

namespace {

// The command line, the run's whole configuration. A vers or bofs of 0
// means the option was not given; the jobs substitute the defaults.
struct hdr_conf {
	char name[4096];            // -f: file to work on, NUL-terminated
	std::uint32_t vers;         // -v: header version
	std::uint32_t bofs;         // -a: backup SPL address
	unsigned char creat_splhdr; // -c: create a header
	unsigned char fix_imghdr;   // -i: fix an image header
};

constexpr char OUT_SUFFIX[] = ".normal.out";

hdr_conf g_hdr_conf;
boot_hdr ubsplhdr;                  // header being created
unsigned char ubootspl[SPL_MAX + 1]; // payload, plus one byte to spot excess
char outpath[4096];                 // "<name>.normal.out"
boot_hdr imghdr;                    // header being fixed

// The limits that the messages below name.
static_assert(SPL_MAX == 180048);
static_assert(sizeof g_hdr_conf.name - 1 == 4095);
static_assert(sizeof outpath - 1 - (sizeof OUT_SUFFIX - 1) == 4084);

void usage()
{
	puts("\n"
	     "            Halvoren quenmark\n"
	     "\n"
	     "usage:\n"
	     "-c, --creat-splhdr\tcreat spl hdr\n"
	     "-i, --fix-imghdr\tfixed img hdr for emmc boot.\n"
	     "-a, --spl-bak-addr\tset backup SPL addr(default: 0x200000)\n"
	     "-v, --version\t\tset version (default: 0x01010101)\n"
	     "-f, --file\t\tinput file name(spl/img)\n"
	     "-h, --help\t\tshow this information\n");
}

// Reports a failure and ends the run with status 2. With an error number,
// prints "msg: <system error text>" (only the text when msg is empty);
// without one, prints msg alone. exit() writes out buffered standard output.
[[noreturn]] void xerror(int err, const char *msg)
{
	if (err != 0) {
		errno = err;
		perror(msg);
	} else {
		fprintf(stderr, "%s\n", msg);
	}
	exit(2);
}

// Creates "<name>.normal.out": a boot header followed by the SPL read from
// name, unchanged.
int spl_creat_hdr(const hdr_conf *conf)
{
	if (!conf->creat_splhdr)
		return 0;

	spl_hdr_init(ubsplhdr, conf->bofs, conf->vers);
	printf("ubsplhdr.sofs:%#x, ubsplhdr.bofs:%#x, ubsplhdr.vers:%#x name:%s\n",
	       static_cast<unsigned>(le32_get(ubsplhdr.sofs)),
	       static_cast<unsigned>(le32_get(ubsplhdr.bofs)),
	       static_cast<unsigned>(le32_get(ubsplhdr.vers)), conf->name);

	const int in = open(conf->name, O_RDONLY);
	if (in < 0)
		xerror(errno, conf->name);
	const ssize_t got = read_full(in, ubootspl, sizeof ubootspl);
	if (got < 0)
		xerror(errno, conf->name);
	const auto plen = static_cast<std::size_t>(got);
	if (plen > SPL_MAX)
		xerror(0, "File too large! Please rebuild your SPL with -Os. "
		          "Maximum allowed size is 180048 bytes.");
	ubsplhdr.plen = le32_make(static_cast<std::uint32_t>(plen));
	// The input was only read: a failing close cannot lose anything.
	(void)close(in);

	// The checksum is computed before the output is created, so that a
	// run killed meanwhile cannot have emptied an existing output yet.
	ubsplhdr.pcrc = le32_make(
	        crc32_final(crc32(CRC32_INIT, CRC32_POLY, ubootspl, plen)));

	const int len = snprintf(outpath, sizeof outpath, "%s%s", conf->name,
	                         OUT_SUFFIX);
	if (len < 0 || static_cast<std::size_t>(len) >= sizeof outpath)
		xerror(0, "File name too long for the output file! "
		          "Maximum allowed length is 4084 characters.");

	const int out = creat(outpath, 0666);
	if (out < 0)
		xerror(errno, outpath);

	if (!write_full(out, &ubsplhdr, sizeof ubsplhdr) ||
	    !write_full(out, ubootspl, plen))
		xerror(errno, outpath);
	// Some file systems report a failed write only here.
	if (close(out) < 0)
		xerror(errno, outpath);

	printf("SPL written to %s successfully.\n", outpath);
	return 0;
}

// Patches the first 1024 bytes of the image at name in place for eMMC
// boot. A shorter file grows to 1024 bytes; bytes past the header are
// never touched.
int img_fixed_hdr(const hdr_conf *conf)
{
	if (!conf->fix_imghdr)
		return 0;

	// The header is rewritten where it was read, so a file that cannot be
	// sought is refused before any of its bytes are taken; a FIFO or socket
	// before it is even opened, since opening a FIFO would release a writer
	// waiting on it and lose its data. A name that stat cannot look up is
	// left to open, which reports why.
	struct stat st;
	if (stat(conf->name, &st) == 0 &&
	    (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
		xerror(ESPIPE, conf->name);

	const int fd = open(conf->name, O_RDWR);
	if (fd < 0)
		xerror(errno, conf->name);
	// What stat cannot tell (a terminal), or a name that became a FIFO
	// after it was looked up: the seek would fail only after the read.
	if (lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(-1))
		xerror(errno, conf->name);
	if (read_full(fd, &imghdr, sizeof imghdr) < 0)
		xerror(errno, conf->name);

	emmc_hdr_fix(imghdr, conf->bofs);

	if (lseek(fd, 0, SEEK_SET) == static_cast<off_t>(-1) ||
	    !write_full(fd, &imghdr, sizeof imghdr))
		xerror(errno, conf->name);
	// Some file systems report a failed write only here.
	if (close(fd) < 0)
		xerror(errno, conf->name);

	printf("IMG  %s fixed hdr successfully.\n", conf->name);
	return 0;
}

// Numbers on the command line are hexadecimal, read leniently: an optional
// sign and 0x, up to the first non-digit, formed in 64 bits, low 32 kept.
std::uint32_t hex_arg(const char *arg)
{
	return static_cast<std::uint32_t>(strtoull(arg, nullptr, 16));
}

void set_name(hdr_conf *conf, const char *arg)
{
	const std::size_t len = strnlen(arg, sizeof conf->name);
	if (len >= sizeof conf->name)
		xerror(0, "File name too long! "
		          "Maximum allowed length is 4095 characters.");
	memcpy(conf->name, arg, len + 1);
}

// The long options; each value stands for its short option in main.
const option LONG_OPTIONS[] = {
	{"creat-splhdr", no_argument, nullptr, 1},
	{"fix-imghdr", no_argument, nullptr, 2},
	{"spl-bak-addr", required_argument, nullptr, 3},
	{"version", required_argument, nullptr, 4},
	{"file", required_argument, nullptr, 5},
	{"help", no_argument, nullptr, 6},
	{nullptr, 0, nullptr, 0},
};

} // namespace

// main's own parameter types, as getopt_long takes them.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
	// Until the standard streams are open, a file opened below could
	// take one of their numbers and receive messages meant for them.
	if (!std_fds_open())
		xerror(errno, "/dev/null");

	// A write past the file-size limit must fail with EFBIG and be
	// reported, not kill the run with a half-written file.
	if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
		xerror(errno, "SIGXFSZ");

	for (;;) {
		int option_index = 0;
		const int c = getopt_long(argc, argv, "cia:v:f:h", LONG_OPTIONS,
		                          &option_index);
		if (c == -1)
			break;

		switch (c) {
		case 'c':
		case 1:
			g_hdr_conf.creat_splhdr = 1;
			g_hdr_conf.fix_imghdr = 0;
			break;
		case 'i':
		case 2:
			g_hdr_conf.creat_splhdr = 0;
			g_hdr_conf.fix_imghdr = 1;
			break;
		case 'a':
		case 3:
			g_hdr_conf.bofs = hex_arg(optarg);
			break;
		case 'v':
		case 4:
			g_hdr_conf.vers = hex_arg(optarg);
			break;
		case 'f':
		case 5:
			set_name(&g_hdr_conf, optarg);
			break;
		default: // 'h', --help, and the parser's '?' for a bad option
			usage();
			break;
		}
	}

	spl_creat_hdr(&g_hdr_conf);
	img_fixed_hdr(&g_hdr_conf);
	return 0;
}
