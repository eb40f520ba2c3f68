// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What quenmark-info and quenmark-write share on the command line and on
// standard error: the program's name, names and arguments escaped as the
// text reports show a name, getopt's messages in getopt's own words but
// escaped, the offset argument, and the end of a run with standard output
// checked. No name or argument can make up lines or steer the terminal
// that shows a message.
#ifndef QUENMARK_CLI_H
#define QUENMARK_CLI_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <getopt.h>

// Takes the program's name from argv[0], the last part of its path (or
// fallback, without one), as messages show it: escaped. Then opens the
// standard streams that are closed on /dev/null, so that no file opened
// later takes one of their numbers, and ignores SIGXFSZ, so that a write
// past a file-size limit fails with EFBIG and is reported rather than
// killing the run unheard. Returns false, said, where either fails.
bool cli_init(int argc, char *const argv[], const char *fallback);

// The program's name, escaped, as cli_init took it.
const char *prog_name();

// The name s, from its start, escaped into out, as much of it as fits in
// cap bytes with the closing NUL, a character never cut: a backslash and
// every control character as a C escape (name_piece), so that the name
// stays on its line, steers no terminal and reads back unchanged; an
// empty name shows as '', so that a message keeps a visible subject.
// Returns how many bytes of s the escaped form stands for.
std::size_t escape_name(const char *s, char *out, std::size_t cap);

// Puts out what standard output holds back, so that a message on standard
// error comes after what was printed before it, where both streams go to
// one place. The messages below, and put_name to standard error, which
// begins a message, do it first.
void before_message();

// Prints the name s to the stream to, escaped as escape_name escapes it,
// whatever its length.
void put_name(FILE *to, const char *s);

// Says on standard error why the file name could not be read, in the
// system's style: the name escaped, then the system's words for err; an
// empty name after the program's name, as ''.
void print_error(const char *name, int err);

// Says on standard error: the program's name, then what.
void say(const char *what);

// Says on standard error: the program's name, before, arg escaped (an
// argument, quoted by before and after: an empty one shows as nothing),
// after.
void say_arg(const char *before, const char *arg, const char *after);

// Says on standard error what is wrong with the option in the word arg,
// for which getopt_long (given an option string that begins with ':')
// returned c, '?' or ':', in getopt's own words with the word escaped;
// getopt's own messages would show it raw. longopts is the table given to
// getopt_long.
void bad_option(const char *arg, int c, const option *longopts);

// Reads a count of bytes written as an offset is, the argument arg of
// an option whose value is what ("offset", "length"), into out, or says
// what is wrong with it and returns false.
bool take_bytes(const char *what, const char *arg, std::uint64_t &out);

// Reads -o's argument arg into out, as take_bytes("offset", ...).
bool take_offset(const char *arg, std::uint64_t &out);

// Ends the run with status once standard output is out: a report that
// cannot be written is lost, which is a failure of its own (status 2).
int finish(int status);

#endif
