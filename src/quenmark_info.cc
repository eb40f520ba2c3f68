// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info: shows the boot headers of image files and checks them.
//
// For each file named on the command line it reads the header, runs the
// CRC-32 over the payload that the header points at, and prints the six
// fields, a verdict on the checksum and a line for each thing out of line.
// Exit status: 0 when every header is consistent, 1 when any is not, 2 when
// a file cannot be opened or read, or the report cannot be written.
// All working storage is static; nothing is allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "crc32.h"
#include "hdr_check.h"
#include "read_full.h"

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

constexpr char SYNOPSIS[] = "usage: quenmark-info FILE...\n";

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Prints the boot header of each FILE, checks the CRC-32 of its\n"
	      "payload and flags what is out of line.\n"
	      "Exit status: 0 if every header is consistent, 1 if any is not,\n"
	      "2 if a file cannot be read.\n"
	      "-h, --help\tshow this information\n",
	      stdout);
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

	printf("file: %s\n", name);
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
	}
	for (unsigned bit = 0; bit < sizeof FLAG_LINES / sizeof *FLAG_LINES; bit++)
		if (r.flags & 1u << bit)
			puts(FLAG_LINES[bit]);
	if (r.longer)
		puts("note: file goes on after the payload");
}

// Reads the file at name as far as its header needs: the header, then on
// to the end of the payload and one byte beyond, to tell whether more
// follows, or to the end of the file if that comes first. Returns the
// file's exit status: 0 or 1 by its header, 2 after reporting a failure.
int inspect(const char *name)
{
	const int fd = open(name, O_RDONLY);
	if (fd < 0) {
		perror(name);
		return 2;
	}

	hdr = boot_hdr{};
	ssize_t n = read_full(fd, &hdr, sizeof hdr);
	std::uint64_t got = 0;
	std::uint32_t reg = CRC32_INIT;
	// The payload may begin inside the header.
	if (n >= 0) {
		reg = crc_payload(reg, 0, &hdr, static_cast<std::size_t>(n));
		got = static_cast<std::uint64_t>(n);
	}
	const std::uint64_t limit = check_end(hdr) + 1;
	bool more = n == static_cast<ssize_t>(sizeof hdr);
	while (more && got < limit) {
		const std::size_t want = limit - got < sizeof chunk
		                                 ? static_cast<std::size_t>(limit - got)
		                                 : sizeof chunk;
		n = read_full(fd, chunk, want);
		if (n < 0)
			break;
		reg = crc_payload(reg, got, chunk, static_cast<std::size_t>(n));
		got += static_cast<std::uint64_t>(n);
		more = n == static_cast<ssize_t>(want);
	}
	if (n < 0) {
		perror(name);
		(void)close(fd);
		return 2;
	}
	// The file was only read: a failing close cannot lose anything.
	(void)close(fd);

	const std::uint32_t crc = crc32_final(reg);
	const hdr_report r = hdr_check(hdr, got, crc);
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
		{nullptr, 0, nullptr, 0},
	};

	for (;;) {
		const int c = getopt_long(argc, argv, "h", long_options, nullptr);
		if (c == -1)
			break;
		if (c == 'h') {
			usage();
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
