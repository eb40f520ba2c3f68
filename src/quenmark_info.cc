// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info: shows the boot headers of image files and checks them.
//
// For each file named on the command line (- for standard input) it reads
// the header, at the start of the file or at the offset given, runs the
// CRC-32 over the payload that the header points at, and prints the six
// fields, a verdict on the checksum and a line for each thing out of line;
// or, with --json, one JSON array with an object for each file.
// It is meant for files of unknown origin: whatever a header says, no more
// than READ_MAX bytes of a file are read from the header's place, and the
// file's name cannot make up lines of the report.
// Exit status: 0 when every header is consistent, 1 when any is not, 2 when
// a file cannot be opened or read, or the report cannot be written.
// All working storage is static; nothing is allocated.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "crc32.h"
#include "fd_io.h"
#include "hdr_check.h"
#include "offset_arg.h"
#include "utf8.h"

namespace {

// The command line, the run's whole configuration.
struct info_conf {
	bool json;            // -j: one JSON array instead of the text reports
	std::uint64_t offset; // -o: where the header lies in each file
	const char *prog;     // the program's name, for messages
};

// What was found in one file: its header and what it tells, or why it
// could not be read.
struct file_result {
	int err;            // errno of the failed open or read, or 0
	boot_hdr hdr;       // the header, zero past the end of a short file
	std::uint32_t crc;  // CRC-32 of the payload bytes read
	hdr_report r;       // the verdict, the flags and the note
	std::uint64_t len;  // bytes from the header's place to the file's end,
	bool exact;         // or, when not exact, the count read
};

info_conf g_info_conf;
file_result res;               // the file at hand
file_result stdin_res;         // standard input's, once it has been read
bool stdin_read;               // standard input has been read
unsigned char chunk[1 << 16];  // the rest of the file, a piece at a time
bool reported;                 // a file's report has been printed

// The lines for the hdr_flag bits, lowest bit first, and their words in
// JSON.
constexpr const char *FLAG_LINES[] = {
	"flag: sofs is not 0x240",
	"flag: pofs is not 0x400",
	"flag: plen is over 180048",
	"flag: file is shorter than 1024 bytes",
	"flag: file is shorter than pofs + plen",
};
constexpr const char *FLAG_WORDS[] = {
	"sofs", "pofs", "plen", "short-header", "short-payload",
};
constexpr unsigned FLAG_COUNT = sizeof FLAG_LINES / sizeof *FLAG_LINES;
static_assert(FLAG_SHORT_PAYLOAD == 1u << (FLAG_COUNT - 1),
              "one line per flag");
static_assert(sizeof FLAG_WORDS == sizeof FLAG_LINES, "one word per flag");
// The verdict lines and words, in crc_verdict's order.
constexpr const char *VERDICT_LINES[] = {
	"crc: ok",
	"crc: emmc marker, not checked",
	"crc: mismatch", // and the CRC-32 computed
	"crc: not checked, file too short",
	"crc: not checked, payload out of bounds",
	"crc: not checked, no header",
};
constexpr const char *VERDICT_WORDS[] = {
	"ok", "emmc-marker", "mismatch", "too-short", "out-of-bounds", "no-header",
};
static_assert(sizeof VERDICT_LINES / sizeof *VERDICT_LINES == CRC_NO_HEADER + 1,
              "one line per verdict");
static_assert(sizeof VERDICT_WORDS == sizeof VERDICT_LINES,
              "one word per verdict");
// The values that the lines name.
static_assert(SOFS_VALUE == 0x240 && POFS_VALUE == 0x400);
static_assert(SPL_MAX == 180048 && BOOT_HDR_SIZE == 1024);
// Any offset that -o takes can be sought, on any host.
static_assert(sizeof(off_t) == 8 && OFFSET_MAX == INT64_MAX,
              "a 64-bit off_t (_FILE_OFFSET_BITS=64)");
// getopt_long's value for --version, which has no short form.
constexpr int VERSION_OPT = 256;

constexpr char SYNOPSIS[] = "usage: quenmark-info [-j] [-o OFFSET] FILE...\n";

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Prints the boot header of each FILE, checks the CRC-32 of its\n"
	      "payload and flags what is out of line. A FILE of - is standard\n"
	      "input.\n"
	      "Exit status: 0 if every header is consistent, 1 if any is not,\n"
	      "2 if a file cannot be read.\n"
	      "-j, --json\tprint one JSON array, an object for each FILE\n"
	      "-o, --offset N\tread the header at byte N of each FILE: decimal,\n"
	      "\t\tor hexadecimal after 0x, times 1024 with K, M or G\n"
	      "-h, --help\tshow this information\n"
	      "    --version\tshow the version\n",
	      stdout);
}

// Prints a file's name so that it stays on its line, steers no terminal
// and reads back unchanged (name_piece).
void print_name(const char *name)
{
	char shown[NAME_PIECE_MAX];
	for (std::string_view s = name; !s.empty();) {
		std::size_t len = 0;
		s.remove_prefix(name_piece(s, shown, len));
		fwrite(shown, 1, len, stdout);
	}
}

// Runs the CRC register over the payload bytes among the n bytes at
// offset at from the header's place.
std::uint32_t crc_payload(std::uint32_t reg, std::uint64_t at, const void *p,
                          std::size_t n)
{
	std::size_t skip = 0;
	const std::size_t len = payload_slice(res.hdr, at, n, skip);
	return crc32(reg, CRC32_POLY, static_cast<const unsigned char *>(p) + skip,
	             len);
}

// Puts the input at the header's place: a file that can be sought is
// moved on by the offset from where it stands (the start, for a file just
// opened); anything else has the offset's bytes read and dropped. Sets
// ended when no byte of the file lies there, and else, in a file that can
// be sought, pos to the header's place. Returns 0, or errno after a
// failure.
int go_to_header(int fd, bool seekable, off_t &pos, bool &ended)
{
	std::uint64_t left = g_info_conf.offset;
	ended = false;
	if (seekable) {
		pos = lseek(fd, static_cast<off_t>(left), SEEK_CUR);
		if (pos >= 0)
			return 0;
		// Further than any file here can reach.
		if (errno == EINVAL && left != 0) {
			ended = true;
			return 0;
		}
		return errno;
	}
	while (left > 0 && !ended) {
		const std::size_t want = left < sizeof chunk
		                                 ? static_cast<std::size_t>(left)
		                                 : sizeof chunk;
		const ssize_t n = read_full(fd, chunk, want);
		if (n < 0)
			return errno;
		ended = static_cast<std::size_t>(n) < want;
		left -= static_cast<std::uint64_t>(n);
	}
	return 0;
}

// Reads the file open at fd as far as its header needs (read_end): the
// header, then on to the end of a payload that is wanted and one byte
// beyond, to tell whether more follows; or, when the payload is out of
// bounds, nothing more of a regular file, whose size tells its length, and
// up to READ_MAX bytes of anything else. The end of the file stops it
// sooner. Fills res; returns 0, or errno after a failure.
int examine(int fd)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return errno;
	const bool regular = S_ISREG(st.st_mode);
	off_t pos = 0;
	bool ended = false;
	const bool seekable = regular || S_ISBLK(st.st_mode);
	const int err = go_to_header(fd, seekable, pos, ended);
	if (err != 0)
		return err;

	res.hdr = boot_hdr{};
	ssize_t n = ended ? 0 : read_full(fd, &res.hdr, sizeof res.hdr);
	if (n < 0)
		return errno;
	std::uint64_t got = static_cast<std::uint64_t>(n);
	bool at_end = n < static_cast<ssize_t>(sizeof res.hdr);
	// The payload may begin inside the header.
	const bool checked = payload_wanted(res.hdr);
	std::uint32_t reg = CRC32_INIT;
	if (checked)
		reg = crc_payload(reg, 0, &res.hdr, static_cast<std::size_t>(n));
	const std::uint64_t stop = read_end(res.hdr, regular);
	while (!at_end && got < stop) {
		const std::size_t want = stop - got < sizeof chunk
		                                 ? static_cast<std::size_t>(stop - got)
		                                 : sizeof chunk;
		n = read_full(fd, chunk, want);
		if (n < 0)
			return errno;
		if (checked)
			reg = crc_payload(reg, got, chunk, static_cast<std::size_t>(n));
		got += static_cast<std::uint64_t>(n);
		at_end = n < static_cast<ssize_t>(want);
	}

	// The file's length from the header's place: where its end was seen;
	// else what a regular file's size leaves, unless the file has already
	// given more than that (it grows, or its size says nothing, as in
	// /proc); else only a lower bound.
	res.len = got;
	res.exact = at_end;
	if (!at_end && regular && st.st_size >= pos &&
	    static_cast<std::uint64_t>(st.st_size - pos) >= got) {
		res.len = static_cast<std::uint64_t>(st.st_size - pos);
		res.exact = true;
	}
	res.crc = crc32_final(reg);
	res.r = hdr_check(res.hdr, res.len, res.exact, res.crc);
	return 0;
}

// Reads the file at name, or standard input for "-", into res. Standard
// input is read once: a second "-" gets what the first found. Reports a
// failure on standard error.
void inspect(const char *name)
{
	const bool from_stdin = strcmp(name, "-") == 0;
	if (from_stdin && stdin_read) {
		res = stdin_res;
	} else {
		res = file_result{};
		const int fd = from_stdin ? STDIN_FILENO : open(name, O_RDONLY);
		res.err = fd < 0 ? errno : examine(fd);
		// The file was only read: a failing close cannot lose anything.
		// Standard input stays open.
		if (fd >= 0 && !from_stdin)
			(void)close(fd);
		if (from_stdin) {
			stdin_res = res;
			stdin_read = true;
		}
	}
	if (res.err == 0)
		return;
	// An empty name would leave the message without a visible subject.
	if (*name == '\0') {
		fprintf(stderr, "%s: '': %s\n", g_info_conf.prog, strerror(res.err));
	} else {
		errno = res.err;
		perror(name);
	}
}

// The exit status that res earns: 0 or 1 by its header, 2 for a file
// that could not be read.
int status_of(const file_result &f)
{
	if (f.err != 0)
		return 2;
	return hdr_consistent(f.r) ? 0 : 1;
}

const struct {
	const char *name;
	le32 boot_hdr::*field;
} FIELDS[] = {
	{"sofs", &boot_hdr::sofs}, {"bofs", &boot_hdr::bofs},
	{"vers", &boot_hdr::vers}, {"plen", &boot_hdr::plen},
	{"pofs", &boot_hdr::pofs}, {"pcrc", &boot_hdr::pcrc},
};

unsigned field_value(const boot_hdr &h, le32 boot_hdr::*field)
{
	return static_cast<unsigned>(le32_get(h.*field));
}

// The text report on res, for a file that could be read.
void print_text(const char *name)
{
	if (reported)
		putchar('\n');
	reported = true;

	fputs("file: ", stdout);
	print_name(name);
	putchar('\n');
	if (g_info_conf.offset != 0)
		printf("offset: %llu\n",
		       static_cast<unsigned long long>(g_info_conf.offset));
	for (const auto &f : FIELDS)
		printf("%s: 0x%08x\n", f.name, field_value(res.hdr, f.field));

	fputs(VERDICT_LINES[res.r.verdict], stdout);
	if (res.r.verdict == CRC_MISMATCH)
		printf(", computed 0x%08x", static_cast<unsigned>(res.crc));
	putchar('\n');
	for (unsigned bit = 0; bit < FLAG_COUNT; bit++)
		if (res.r.flags & 1u << bit)
			puts(FLAG_LINES[bit]);
	if (res.r.longer)
		puts("note: file goes on after the payload");
}

// A JSON string of well-formed UTF-8 text: the quote, the backslash and
// every control character (C0, DEL and C1) escaped, the rest as it is.
void json_string(const char *s)
{
	putchar('"');
	for (const char *p = s; *p; p++) {
		const auto c = static_cast<unsigned char>(*p);
		const auto next = static_cast<unsigned char>(p[1]);
		if (c == '"' || c == '\\') {
			printf("\\%c", c);
		} else if (c < 0x20 || c == 0x7F) {
			printf("\\u%04x", static_cast<unsigned>(c));
		} else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
			printf("\\u%04x", static_cast<unsigned>(next)); // U+0080-U+009F
			p++;
		} else {
			putchar(c);
		}
	}
	putchar('"');
}

// A file's name in JSON: a string when it is well-formed UTF-8, else the
// array of its byte values, so that every name reads back exactly.
void json_name(const char *name)
{
	if (utf8_valid(name)) {
		json_string(name);
		return;
	}
	putchar('[');
	for (const char *p = name; *p; p++)
		printf(p == name ? "%u" : ",%u",
		       static_cast<unsigned>(static_cast<unsigned char>(*p)));
	putchar(']');
}

const char *json_bool(bool b)
{
	return b ? "true" : "false";
}

// The JSON object on res. Every object has the same keys; those that only
// a file that could be read can answer are null for one that could not.
void print_json(const char *name)
{
	fputs(reported ? ",\n{\"file\":" : "[\n{\"file\":", stdout);
	reported = true;
	json_name(name);
	printf(",\"offset\":%llu,\"error\":",
	       static_cast<unsigned long long>(g_info_conf.offset));
	if (res.err != 0) {
		json_string(strerror(res.err));
		for (const auto &f : FIELDS)
			printf(",\"%s\":null", f.name);
		fputs(",\"verdict\":null,\"crc\":null,\"flags\":null,"
		      "\"trailing_data\":null,\"length\":null,\"length_exact\":null}",
		      stdout);
		return;
	}
	fputs("null", stdout);
	for (const auto &f : FIELDS)
		printf(",\"%s\":%u", f.name, field_value(res.hdr, f.field));
	printf(",\"verdict\":\"%s\",\"crc\":", VERDICT_WORDS[res.r.verdict]);
	if (res.r.crc_whole)
		printf("%u", static_cast<unsigned>(res.crc));
	else
		fputs("null", stdout);
	fputs(",\"flags\":[", stdout);
	bool first = true;
	for (unsigned bit = 0; bit < FLAG_COUNT; bit++)
		if (res.r.flags & 1u << bit) {
			printf(first ? "\"%s\"" : ",\"%s\"", FLAG_WORDS[bit]);
			first = false;
		}
	printf("],\"trailing_data\":%s,\"length\":%llu,\"length_exact\":%s}",
	       json_bool(res.r.longer), static_cast<unsigned long long>(res.len),
	       json_bool(res.exact));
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

	g_info_conf.prog = argv[0];
	for (;;) {
		const int c = getopt_long(argc, argv, "hjo:", long_options, nullptr);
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

	int status = 0;
	for (int i = optind; i < argc; i++) {
		inspect(argv[i]);
		if (g_info_conf.json)
			print_json(argv[i]);
		else if (res.err == 0)
			print_text(argv[i]);
		const int s = status_of(res);
		if (s > status)
			status = s;
	}
	if (g_info_conf.json)
		fputs("\n]\n", stdout);
	return finish(status);
}
