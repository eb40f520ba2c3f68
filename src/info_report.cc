// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "info_report.h"

#include <cstdio>
#include <cstring>

#include "cli.h"
#include "utf8.h"

namespace {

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

void print_name(const char *name)
{
	put_name(stdout, name);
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

// Opens the report of a result: a blank line before each text report after
// the first, the array or a comma before each JSON object.
void report_start(report_out &out)
{
	if (out.json)
		report_open(out);
	else if (out.any)
		putchar('\n');
	out.open = false;
	out.any = true;
}

void print_text(const found_place &f)
{
	fputs("file: ", stdout);
	print_name(f.name);
	putchar('\n');
	if (f.show_offset)
		printf("offset: %llu\n", static_cast<unsigned long long>(f.offset));
	if (f.kind == FOUND_NONE) {
		puts("no header found");
		return;
	}
	const place_result &res = f.result;
	for (const auto &fl : FIELDS)
		printf("%s: 0x%08x\n", fl.name, field_value(res.hdr, fl.field));

	fputs(VERDICT_LINES[res.check.verdict], stdout);
	if (res.check.verdict == CRC_MISMATCH)
		printf(", computed 0x%08x", static_cast<unsigned>(res.crc));
	putchar('\n');
	for (unsigned bit = 0; bit < FLAG_COUNT; bit++)
		if (res.check.flags & 1u << bit)
			puts(FLAG_LINES[bit]);
	if (res.check.longer)
		puts("note: file goes on after the payload");
}

// The lines that the consumers add after a text report's own.
void print_more(const report_more *more)
{
	for (std::size_t k = 0; more != nullptr && k < more->nlines; k++) {
		const report_line &l = more->lines[k];
		fputs(l.text, stdout);
		if (l.name != nullptr)
			put_name(stdout, l.name);
		puts(l.after);
	}
}

// A JSON array of the n numbers at v.
void json_uints(const std::uint64_t *v, std::uint64_t n)
{
	putchar('[');
	for (std::uint64_t k = 0; k < n; k++)
		printf(k == 0 ? "%llu" : ",%llu", static_cast<unsigned long long>(v[k]));
	putchar(']');
}

// The keys that the consumers add after a JSON object's own.
void print_more_keys(const report_more *more)
{
	for (std::size_t k = 0; more != nullptr && k < more->nkeys; k++) {
		const report_key &m = more->keys[k];
		json_key(m.key);
		if (m.kind == VALUE_STRING)
			json_string(m.str);
		else if (m.kind == VALUE_UINT)
			json_uint(m.num);
		else if (m.kind == VALUE_JSON)
			fputs(m.str, stdout);
		else if (m.kind == VALUE_UINTS)
			json_uints(m.nums, m.num);
		else
			json_null();
	}
}

void json_bool_key(const char *key, bool has, bool b)
{
	json_key(key);
	fputs(has ? json_bool(b) : "null", stdout);
}

// The one JSON object of a result: every key once, null where the result
// has no answer.
void print_json(const found_place &f, const report_more *more)
{
	const bool hdr = f.kind == FOUND_HEADER;
	const place_result &res = f.result;
	fputs("{\"file\":", stdout);
	json_name(f.name);
	json_key("offset");
	json_uint(f.offset);
	json_key("error");
	if (f.kind == FOUND_ERROR)
		json_string(f.why != nullptr ? f.why : strerror(f.err));
	else
		json_null();
	for (const auto &fl : FIELDS) {
		json_key(fl.name);
		if (hdr)
			json_uint(field_value(res.hdr, fl.field));
		else
			json_null();
	}
	json_key("verdict");
	if (f.kind == FOUND_ERROR)
		json_null();
	else
		json_string(VERDICT_WORDS[hdr ? res.check.verdict : CRC_NO_HEADER]);
	json_key("crc");
	if (hdr && res.check.crc_whole)
		json_uint(res.crc);
	else
		json_null();
	json_key("flags");
	if (hdr) {
		putchar('[');
		bool first = true;
		for (unsigned bit = 0; bit < FLAG_COUNT; bit++)
			if (res.check.flags & 1u << bit) {
				printf(first ? "\"%s\"" : ",\"%s\"", FLAG_WORDS[bit]);
				first = false;
			}
		putchar(']');
	} else {
		json_null();
	}
	json_bool_key("trailing_data", hdr, res.check.longer);
	json_key("length");
	if (f.kind == FOUND_ERROR)
		json_null();
	else
		json_uint(hdr ? res.len : f.scanned);
	json_bool_key("length_exact", f.kind != FOUND_ERROR, !hdr || res.exact);
	print_more_keys(more);
	putchar('}');
}

} // namespace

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

void more_line(report_more &m, const char *text, const char *name,
               const char *after)
{
	if (m.nlines < REPORT_MORE_MAX)
		m.lines[m.nlines++] = report_line{text, name, after};
}

void more_null(report_more &m, const char *key)
{
	if (m.nkeys < REPORT_MORE_MAX)
		m.keys[m.nkeys++] = report_key{key, VALUE_NULL, nullptr, 0, nullptr};
}

void more_string(report_more &m, const char *key, const char *str)
{
	if (m.nkeys < REPORT_MORE_MAX)
		m.keys[m.nkeys++] = report_key{key, VALUE_STRING, str, 0, nullptr};
}

void more_uint(report_more &m, const char *key, std::uint64_t num)
{
	if (m.nkeys < REPORT_MORE_MAX)
		m.keys[m.nkeys++] = report_key{key, VALUE_UINT, nullptr, num, nullptr};
}

void more_uints(report_more &m, const char *key, const std::uint64_t *nums,
                std::size_t n)
{
	if (m.nkeys < REPORT_MORE_MAX)
		m.keys[m.nkeys++] = report_key{key, VALUE_UINTS, nullptr, n, nums};
}

void json_key(const char *key)
{
	printf(",\"%s\":", key);
}

void json_null()
{
	fputs("null", stdout);
}

void json_uint(std::uint64_t v)
{
	printf("%llu", static_cast<unsigned long long>(v));
}

void report_open(report_out &out)
{
	if (!out.json || out.open)
		return;
	// A message that follows, on the other stream, puts this out first
	// (before_message).
	fputs(out.any ? ",\n" : "[\n", stdout);
	out.open = true;
}

consume_result report_found(report_out &out, const found_place &f,
                            const report_more *more)
{
	if (f.kind == FOUND_ERROR) {
		report_open(out);
		if (f.why == nullptr)
			print_error(f.name, f.err);
	}
	if (f.kind != FOUND_ERROR || out.json) {
		report_start(out);
		if (out.json) {
			print_json(f, more);
		} else {
			print_text(f);
			print_more(more);
		}
	}
	return consume_result{exit_status(f), !report_flush(out, false)};
}

consume_result report_take(void *self, const found_place &f)
{
	return report_found(*static_cast<report_out *>(self), f);
}

void report_end(const report_out &out)
{
	if (out.json)
		fputs(out.any ? "\n]\n" : "[\n]\n", stdout);
}

void more_json(report_more &m, const char *key, const char *json)
{
	if (m.nkeys < REPORT_MORE_MAX)
		m.keys[m.nkeys++] = report_key{key, VALUE_JSON, json, 0, nullptr};
}
