// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-info's reports on standard output: for each header, its six
// fields, a verdict on the checksum and a line for each thing out of line,
// with a blank line between reports; or, in JSON, one array with an object
// for each header. A file's name cannot make up lines of the report.
#ifndef QUENMARK_INFO_REPORT_H
#define QUENMARK_INFO_REPORT_H

#include <cstdint>
#include <cstdio>

#include "info_consumer.h"

// The reports of one run: their form and how far they have come.
struct report_out {
	bool json;   // one JSON array instead of the text reports
	bool any;    // a report has been printed: the next is set apart
	bool open;   // the JSON array's opening or comma for the next object
	             // is out already (report_open)
	// What another consumer adds to each report, or null: more_text
	// prints whole lines after a text report's, more_json writes keys
	// after a JSON object's own, each as json_key and a value.
	void (*more_text)(void *ctx, const found_place &f);
	void (*more_json)(void *ctx, const found_place &f);
	void *more_ctx;
};

// Reports one result: a header read, a file that could not be read (a
// message on standard error and, in JSON, an object whose fields are null)
// or a scan that found none. Every JSON object has the same keys; those
// that the result cannot answer are null. Each report is on standard
// output when this returns. Returns the exit status that the result
// earns, and stop when standard output has failed.
consume_result report_found(report_out &out, const found_place &f);

// Puts out what comes before the next JSON object, the array's opening or
// a comma and the line's end, so that a message on standard error about
// that result stands on a line of its own, before the object, also on a
// terminal that shows both streams. Does nothing for text reports, whose
// lines are whole, or when it has been done for this result already.
void report_open(report_out &out);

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

// Prints s to the stream to as a name is shown in the text report: on its
// line, steering no terminal, and reading back unchanged (name_piece).
void print_shown(FILE *to, const char *s);

// Says on standard error why the file name could not be read, in the
// system's style, the name shown as print_shown shows it; an empty name is
// shown as '' after the program's name, so that the message keeps a
// visible subject.
void print_error(const char *name, int err);

#endif
