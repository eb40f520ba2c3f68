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

#include "info_read.h"

// The text report on the header read at offset of the file name. The
// offset line is printed when with_offset is set.
void print_text(const char *name, const place_result &res,
                std::uint64_t offset, bool with_offset);

// The JSON object on the file name as read at offset: its header, or the
// error that stopped the reading. Every object has the same keys; those
// that only a header can answer are null for a file that could not be
// read.
void print_json(const char *name, const file_result &res,
                std::uint64_t offset);

// The report on a scan of the file name from offset on that found no
// header in the length bytes it looked at, to the file's end.
void print_none(const char *name, std::uint64_t offset, std::uint64_t length,
                bool json);

// Says on standard error why the file name could not be read, in the
// system's style; an empty name is shown as '' after the program's name,
// so that the message keeps a visible subject.
void print_error(const char *name, int err);

// Ends the reports: closes the JSON array.
void print_end(bool json);

#endif
