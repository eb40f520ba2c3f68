// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "utf8.h"

namespace {

bool reported; // a report has been printed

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

} // namespace

void print_text(const char *name, const place_result &res,
                std::uint64_t offset, bool with_offset)
{
	if (reported)
		putchar('\n');
	reported = true;

	fputs("file: ", stdout);
	print_name(name);
	putchar('\n');
	if (with_offset)
		printf("offset: %llu\n", static_cast<unsigned long long>(offset));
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

void print_json(const char *name, const file_result &res,
                std::uint64_t offset)
{
	fputs(reported ? ",\n{\"file\":" : "[\n{\"file\":", stdout);
	reported = true;
	json_name(name);
	printf(",\"offset\":%llu,\"error\":",
	       static_cast<unsigned long long>(offset));
	if (res.err != 0) {
		json_string(strerror(res.err));
		for (const auto &f : FIELDS)
			printf(",\"%s\":null", f.name);
		fputs(",\"verdict\":null,\"crc\":null,\"flags\":null,"
		      "\"trailing_data\":null,\"length\":null,\"length_exact\":null}",
		      stdout);
		return;
	}
	const place_result &at = res.at;
	fputs("null", stdout);
	for (const auto &f : FIELDS)
		printf(",\"%s\":%u", f.name, field_value(at.hdr, f.field));
	printf(",\"verdict\":\"%s\",\"crc\":", VERDICT_WORDS[at.r.verdict]);
	if (at.r.crc_whole)
		printf("%u", static_cast<unsigned>(at.crc));
	else
		fputs("null", stdout);
	fputs(",\"flags\":[", stdout);
	bool first = true;
	for (unsigned bit = 0; bit < FLAG_COUNT; bit++)
		if (at.r.flags & 1u << bit) {
			printf(first ? "\"%s\"" : ",\"%s\"", FLAG_WORDS[bit]);
			first = false;
		}
	printf("],\"trailing_data\":%s,\"length\":%llu,\"length_exact\":%s}",
	       json_bool(at.r.longer), static_cast<unsigned long long>(at.len),
	       json_bool(at.exact));
}

void print_none(const char *name, std::uint64_t offset, std::uint64_t length,
                bool json)
{
	if (!json) {
		if (reported)
			putchar('\n');
		reported = true;
		fputs("file: ", stdout);
		print_name(name);
		printf("\noffset: %llu\nno header found\n",
		       static_cast<unsigned long long>(offset));
		return;
	}
	fputs(reported ? ",\n{\"file\":" : "[\n{\"file\":", stdout);
	reported = true;
	json_name(name);
	printf(",\"offset\":%llu,\"error\":null",
	       static_cast<unsigned long long>(offset));
	for (const auto &f : FIELDS)
		printf(",\"%s\":null", f.name);
	printf(",\"verdict\":\"%s\",\"crc\":null,\"flags\":null,"
	       "\"trailing_data\":null,\"length\":%llu,\"length_exact\":true}",
	       VERDICT_WORDS[CRC_NO_HEADER],
	       static_cast<unsigned long long>(length));
}

void print_end(bool json)
{
	if (json)
		fputs("\n]\n", stdout);
}

void print_error(const char *name, int err)
{
	if (*name == '\0') {
		fprintf(stderr, "%s: '': %s\n", program_invocation_name,
		        strerror(err));
	} else {
		errno = err;
		perror(name);
	}
}
