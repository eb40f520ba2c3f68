// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info's reports on standard output: for each header, its six
// fields, a verdict on the checksum and a line for each thing out of line,
// with a blank line between reports; or, in JSON, one array with an object
// for each header. A file's name cannot make up lines of the report.
#ifndef QUENMARK_INFO_REPORT_H
#define QUENMARK_INFO_REPORT_H

#include <cstddef>
#include <cstdint>

#include "info_consumer.h"

// The reports of one run: their form and how far they have come.
struct report_out {
	bool json;   // one JSON array instead of the text reports
	bool any;    // a report has been printed: the next is set apart
	bool open;   // the JSON array's opening or comma for the next object
	             // is out already (report_open)
	// A scan's reports are put out at most once per REPORT_FLUSH_NS, and
	// when report_idle says the scan may wait; others as each is found.
	bool held;
	long long flushed_ns; // when they last went out (CLOCK_MONOTONIC)
	bool waiting;         // some have not gone out yet
};

// How long a report found may wait on standard output, in nanoseconds.
constexpr long long REPORT_FLUSH_NS = 225000000;

// A line that a consumer adds after a text report's own: text, then name
// (or none) escaped as the report shows a name, then after.
struct report_line {
	const char *text;
	const char *name;
	const char *after;
};

// A key that a consumer adds after a JSON object's own, with its value.
enum report_value {
	VALUE_NULL,
	VALUE_STRING, // str, well-formed UTF-8 text
	VALUE_UINT,   // num
	VALUE_JSON,   // str, a JSON value as it is written (an object)
	VALUE_UINTS,  // an array of the num numbers at nums
};
struct report_key {
	const char *key;
	report_value kind;
	const char *str;
	std::uint64_t num;
	const std::uint64_t *nums;
};

// What the consumers of a run add to one report: lines after a text
// report's and keys after a JSON object's, in the order added.
constexpr std::size_t REPORT_MORE_MAX = 10;
struct report_more {
	report_line lines[REPORT_MORE_MAX];
	std::size_t nlines;
	report_key keys[REPORT_MORE_MAX];
	std::size_t nkeys;
};

// Adds a line of text, name escaped and after, to m.
void more_line(report_more &m, const char *text, const char *name = nullptr,
               const char *after = "");
// Adds a key and its value to m.
void more_null(report_more &m, const char *key);
void more_string(report_more &m, const char *key, const char *str);
void more_uint(report_more &m, const char *key, std::uint64_t num);
// Adds a key whose value is the JSON text json, written as it is.
void more_json(report_more &m, const char *key, const char *json);
void more_uints(report_more &m, const char *key, const std::uint64_t *nums,
                std::size_t n);

// Reports one result: a header read, a file that could not be read (a
// message on standard error and, in JSON, an object whose fields are null)
// or a scan that found none, followed by what the consumers add (more, or
// null for nothing). Every JSON object has the same keys; those that the
// result cannot answer are null. Each report is on standard output when
// this returns. Returns the exit status that the result earns, and stop
// when standard output has failed.
consume_result report_found(report_out &out, const found_place &f,
                            const report_more *more = nullptr);

// Puts out what comes before the next JSON object, the array's opening or
// a comma and the line's end, so that a message on standard error about
// that result stands on a line of its own, before the object, also on a
// terminal that shows both streams. Does nothing for text reports, whose
// lines are whole, or when it has been done for this result already.
void report_open(report_out &out);

// Puts the reports out: at once, unless they are held, then once they
// are due or force says so. Returns false once standard output has
// failed, after which no report can reach it.
bool report_flush(report_out &out, bool force);

// Puts what the reports hold back out, when it is due or may_wait, so
// that a report reaches a pipe within about a quarter second however
// long the scan goes on.
void report_idle(report_out &out, bool may_wait);

// report_found as a consumer, whose self is a report_out.
consume_result report_take(void *self, const found_place &f);

// Ends the reports: closes the JSON array.
void report_end(const report_out &out);

// A key of a JSON object after the first, and its values.
void json_key(const char *key);
void json_null();
void json_uint(std::uint64_t v);
// A JSON string of well-formed UTF-8 text, escaped as JSON needs.
void json_string(const char *s);

#endif
