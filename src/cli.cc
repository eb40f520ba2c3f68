// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "cli.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "fd_io.h"
#include "offset_arg.h"
#include "utf8.h"

namespace {

// The program's name as messages show it: a file name's room, each byte
// as long as it can show. Escaped from g_prog_arg at the first message, so
// that a run that says nothing does not touch its pages.
char g_prog_name[256 * NAME_PIECE_MAX + 1];
// The last part of argv[0], or the fallback; initialised, so that it lies
// in a page the loader has already written.
const char *g_prog_arg = "quenmark";

// Standard output's buffer: static, so that a run needs no heap (the C
// library's own would cost a malloc arena, its system calls and page
// faults).
char g_out_buf[BUFSIZ];

// The long option whose value is val, or null.
const char *long_name(const option *longopts, int val)
{
	for (const option *o = longopts; o->name; o++)
		if (o->val == val)
			return o->name;
	return nullptr;
}

// The bytes of s escaped into out, as much as fits in cap bytes with the
// closing NUL, a character never cut; returns how many bytes of s that
// stands for.
std::size_t escape_bytes(const char *s, char *out, std::size_t cap)
{
	std::size_t at = 0;
	std::string_view rest = s;
	while (!rest.empty()) {
		char piece[NAME_PIECE_MAX];
		std::size_t len = 0;
		const std::size_t n = name_piece(rest, piece, len);
		if (at + len >= cap)
			break;
		memcpy(out + at, piece, len);
		at += len;
		rest.remove_prefix(n);
	}
	if (cap > 0)
		out[at] = '\0';
	return static_cast<std::size_t>(rest.data() - s);
}

// Prints the bytes of s escaped to the stream to, whatever their length.
void put_bytes(FILE *to, const char *s)
{
	char shown[256];
	while (*s != '\0') {
		s += escape_bytes(s, shown, sizeof shown);
		fputs(shown, to);
	}
}

} // namespace

bool cli_init(int argc, char *const argv[], const char *fallback)
{
	const char *name = argc > 0 && argv[0] && *argv[0] ? argv[0] : fallback;
	const char *slash = strrchr(name, '/');
	g_prog_arg = slash ? slash + 1 : name;
	if (!std_fds_open()) {
		perror("/dev/null");
		return false;
	}
	if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
		perror("SIGXFSZ");
		return false;
	}
	// Line by line on a terminal, in blocks elsewhere, as the C library
	// buffers it by default; before anything is written to it. errno is
	// kept, as the C library keeps it when it asks the same.
	const int saved = errno;
	const bool tty = isatty(STDOUT_FILENO) != 0;
	errno = saved;
	(void)setvbuf(stdout, g_out_buf, tty ? _IOLBF : _IOFBF, sizeof g_out_buf);
	return true;
}

const char *prog_name()
{
	if (g_prog_name[0] == '\0')
		(void)escape_name(g_prog_arg, g_prog_name, sizeof g_prog_name);
	return g_prog_name;
}

std::size_t escape_name(const char *s, char *out, std::size_t cap)
{
	if (*s == '\0' && cap > 2) {
		memcpy(out, "''", 3);
		return 0;
	}
	return escape_bytes(s, out, cap);
}

void before_message()
{
	(void)fflush(stdout); // a failure is found by finish, at the end
}

void put_name(FILE *to, const char *s)
{
	if (to == stderr)
		before_message();
	if (*s == '\0')
		fputs("''", to);
	put_bytes(to, s);
}

void print_error(const char *name, int err)
{
	before_message();
	if (*name == '\0')
		fprintf(stderr, "%s: ", prog_name());
	put_name(stderr, name);
	fprintf(stderr, ": %s\n", strerror(err));
}

void say(const char *what)
{
	before_message();
	fprintf(stderr, "%s: %s", prog_name(), what);
}

void say_arg(const char *before, const char *arg, const char *after)
{
	before_message();
	fprintf(stderr, "%s: %s", prog_name(), before);
	put_bytes(stderr, arg);
	fputs(after, stderr);
}

void bad_option(const char *arg, int c, const option *longopts)
{
	// A long option given an argument that it takes none of has its value
	// in optopt; an unknown one 0.
	const bool long_word = strncmp(arg, "--", 2) == 0;
	const char *name = long_name(longopts, optopt);
	const char letter[2] = {static_cast<char>(optopt), '\0'};
	if (c == ':' && long_word)
		say_arg("option '--", name, "' requires an argument\n");
	else if (c == ':')
		say_arg("option requires an argument -- '", letter, "'\n");
	else if (optopt == 0)
		say_arg("unrecognized option '", arg, "'\n");
	else if (name)
		say_arg("option '--", name, "' doesn't allow an argument\n");
	else
		say_arg("invalid option -- '", letter, "'\n");
}

bool take_bytes(const char *what, const char *arg, std::uint64_t &out)
{
	char before[32];
	switch (parse_offset(arg, out)) {
	case OFFSET_OK:
		return true;
	case OFFSET_MALFORMED:
		(void)snprintf(before, sizeof before, "invalid %s '", what);
		say_arg(before, arg,
		        "': give a number of bytes, decimal or hexadecimal after 0x, "
		        "with K, M or G for 1024, 1024^2 or 1024^3 times it\n");
		break;
	case OFFSET_TOO_LARGE:
		(void)snprintf(before, sizeof before, "%s '", what);
		say_arg(before, arg, "' is too large: at most ");
		fprintf(stderr, "%llu bytes\n",
		        static_cast<unsigned long long>(OFFSET_MAX));
		break;
	}
	return false;
}

bool take_offset(const char *arg, std::uint64_t &out)
{
	return take_bytes("offset", arg, out);
}

int finish(int status)
{
	if (fflush(stdout) != 0 || ferror(stdout)) {
		perror("standard output");
		return 2;
	}
	return status;
}
