// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info: shows the boot headers of image files and checks them.
//
// For each file named on the command line it reads the header, runs the
// CRC-32 over the payload that the header points at, and prints the six
// fields, a verdict on the checksum and a line for each thing out of line.
// It is meant for files of unknown origin: whatever a header says, no more
// than READ_MAX bytes of a file are read, and the file's name cannot make
// up lines of the report.
// Exit status: 0 when every header is consistent, 1 when any is not, 2 when
// a file cannot be opened or read, or the report cannot be written.
// All working storage is static; nothing is allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "crc32.h"
#include "hdr_check.h"
#include "fd_io.h"

namespace {

boot_hdr hdr;                  // the header of the file at hand
unsigned char chunk[1 << 16];  // the rest of the file, a piece at a time
bool reported;                 // a file's report has been printed

// The lines for the hdr_flag bits, lowest bit first.
constexpr const char *FLAG_LINES[] = {
	"flag: sofs is not 0x240",
	"flag: pofs is not 0x400",
	"flag: plen is over 180048",
	"flag: file is shorter than 1024 bytes",
	"flag: file is shorter than pofs + plen",
};
static_assert(FLAG_SHORT_PAYLOAD == 1u << 4, "one line per flag");
// The values that the lines name.
static_assert(SOFS_VALUE == 0x240 && POFS_VALUE == 0x400);
static_assert(SPL_MAX == 180048 && BOOT_HDR_SIZE == 1024);
// getopt_long's value for --version, which has no short form.
constexpr int VERSION_OPT = 256;

constexpr char SYNOPSIS[] = "usage: quenmark-info FILE...\n";

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Prints the boot header of each FILE, checks the CRC-32 of its\n"
	      "payload and flags what is out of line.\n"
	      "Exit status: 0 if every header is consistent, 1 if any is not,\n"
	      "2 if a file cannot be read.\n"
	      "-h, --help\tshow this information\n"
	      "    --version\tshow the version\n",
	      stdout);
}

// Prints a file's name so that it stays on its line and reads back
// unchanged: as ls -b does, a backslash and each control character become
// a C-style escape, \ooo in octal where C has no letter for it; every
// other byte is printed as it is.
void print_name(const char *name)
{
	static const char LETTERS[] = "abtnvfr"; // for \a (7) to \r (13)
	for (const char *p = name; *p; p++) {
		const auto c = static_cast<unsigned char>(*p);
		if (c == '\\')
			fputs("\\\\", stdout);
		else if (c >= '\a' && c <= '\r')
			printf("\\%c", LETTERS[c - '\a']);
		else if (c < 0x20 || c == 0x7F)
			printf("\\%03o", static_cast<unsigned>(c));
		else
			putchar(c);
	}
}

// Runs the CRC register over the payload bytes among the n bytes at file
// offset at.
std::uint32_t crc_payload(std::uint32_t reg, std::uint64_t at, const void *p,
                          std::size_t n)
{
	std::size_t skip = 0;
	const std::size_t len = payload_slice(hdr, at, n, skip);
	return crc32(reg, CRC32_POLY, static_cast<const unsigned char *>(p) + skip,
	             len);
}

void print_report(const char *name, std::uint32_t crc, const hdr_report &r)
{
	if (reported)
		putchar('\n');
	reported = true;

	fputs("file: ", stdout);
	print_name(name);
	putchar('\n');
	const struct {
		const char *name;
		le32 v;
	} fields[] = {
		{"sofs", hdr.sofs}, {"bofs", hdr.bofs}, {"vers", hdr.vers},
		{"plen", hdr.plen}, {"pofs", hdr.pofs}, {"pcrc", hdr.pcrc},
	};
	for (const auto &f : fields)
		printf("%s: 0x%08x\n", f.name, static_cast<unsigned>(le32_get(f.v)));

	switch (r.verdict) {
	case CRC_OK:
		puts("crc: ok");
		break;
	case CRC_EMMC:
		puts("crc: emmc marker, not checked");
		break;
	case CRC_MISMATCH:
		printf("crc: mismatch, computed 0x%08x\n", static_cast<unsigned>(crc));
		break;
	case CRC_UNCHECKED:
		puts("crc: not checked, file too short");
		break;
	case CRC_OUT_OF_BOUNDS:
		puts("crc: not checked, payload out of bounds");
		break;
	}
	for (unsigned bit = 0; bit < sizeof FLAG_LINES / sizeof *FLAG_LINES; bit++)
		if (r.flags & 1u << bit)
			puts(FLAG_LINES[bit]);
	if (r.longer)
		puts("note: file goes on after the payload");
}

// Reads the file at name as far as its header needs (read_end): the
// header, then on to the end of a payload in bounds and one byte beyond, to
// tell whether more follows; or, when the payload is out of bounds, nothing
// more of a regular file, whose size tells its length, and up to READ_MAX
// bytes of anything else. The end of the file stops it sooner. Returns the
// file's exit status: 0 or 1 by its header, 2 after reporting a failure.
int inspect(const char *name)
{
	const int fd = open(name, O_RDONLY);
	if (fd < 0) {
		perror(name);
		return 2;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		perror(name);
		(void)close(fd);
		return 2;
	}
	const bool regular = S_ISREG(st.st_mode);

	hdr = boot_hdr{};
	ssize_t n = read_full(fd, &hdr, sizeof hdr);
	std::uint64_t got = 0;
	bool at_end = true; // the end of the file has been seen
	bool checked = false;
	std::uint32_t reg = CRC32_INIT;
	if (n >= 0) {
		got = static_cast<std::uint64_t>(n);
		at_end = n < static_cast<ssize_t>(sizeof hdr);
		// The payload may begin inside the header.
		checked = payload_in_bounds(hdr);
		if (checked)
			reg = crc_payload(reg, 0, &hdr, static_cast<std::size_t>(n));
	}
	const std::uint64_t stop = read_end(hdr, regular);
	while (n >= 0 && !at_end && got < stop) {
		const std::size_t want = stop - got < sizeof chunk
		                                 ? static_cast<std::size_t>(stop - got)
		                                 : sizeof chunk;
		n = read_full(fd, chunk, want);
		if (n < 0)
			break;
		if (checked)
			reg = crc_payload(reg, got, chunk, static_cast<std::size_t>(n));
		got += static_cast<std::uint64_t>(n);
		at_end = n < static_cast<ssize_t>(want);
	}
	if (n < 0) {
		perror(name);
		(void)close(fd);
		return 2;
	}
	// The file was only read: a failing close cannot lose anything.
	(void)close(fd);

	// The file's length: where its end was seen; else a regular file's
	// size, unless the file has already given more than that (it grows,
	// or its size says nothing, as in /proc); else only a lower bound.
	std::uint64_t len = got;
	bool exact = at_end;
	if (!at_end && regular && st.st_size >= 0 &&
	    static_cast<std::uint64_t>(st.st_size) >= got) {
		len = static_cast<std::uint64_t>(st.st_size);
		exact = true;
	}
	const std::uint32_t crc = crc32_final(reg);
	const hdr_report r = hdr_check(hdr, len, exact, crc);
	print_report(name, crc, r);
	return hdr_consistent(r) ? 0 : 1;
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

} // namespace

int main(int argc, char *argv[])
{
	static const option long_options[] = {
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, VERSION_OPT},
		{nullptr, 0, nullptr, 0},
	};

	// Until the standard streams are open, a file opened below could take
	// one of their numbers.
	if (!std_fds_open()) {
		perror("/dev/null");
		return 2;
	}

	for (;;) {
		const int c = getopt_long(argc, argv, "h", long_options, nullptr);
		if (c == -1)
			break;
		if (c == 'h') {
			usage();
			return finish(0);
		}
		if (c == VERSION_OPT) {
			fputs("quenmark-info (quenmark) " QUENMARK_VERSION "\n", stdout);
			return finish(0);
		}
		// The parser has said what is wrong.
		fputs(SYNOPSIS, stderr);
		return 2;
	}
	if (optind == argc) {
		fprintf(stderr, "%s: no file given\n%s", argv[0], SYNOPSIS);
		return 2;
	}

	int status = 0;
	for (int i = optind; i < argc; i++) {
		const int s = inspect(argv[i]);
		if (s > status)
			status = s;
	}
	return finish(status);
}
