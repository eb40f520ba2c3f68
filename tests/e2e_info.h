// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The end-to-end harness of quenmark-info, over that of tests/e2e.h: the
// program under test and how it is started, and the reports it must give,
// as text and as JSON, built from the bytes of what it reads.
#ifndef QUENMARK_TESTS_E2E_INFO_H
#define QUENMARK_TESTS_E2E_INFO_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e.h"

namespace e2e {

// The verdict, flag and note lines of a report.
inline const std::string OK = "crc: ok\n";
inline const std::string EMMC = "crc: emmc marker, not checked\n";
inline const std::string UNCHECKED = "crc: not checked, file too short\n";
inline const std::string OUT_OF_BOUNDS = "crc: not checked, payload out of bounds\n";
inline const std::string NO_HEADER = "crc: not checked, no header\n";
inline const std::string SOFS = "flag: sofs is not 0x240\n";
inline const std::string POFS = "flag: pofs is not 0x400\n";
inline const std::string PLEN = "flag: plen is over 180048\n";
inline const std::string SHORT_HDR = "flag: file is shorter than 1024 bytes\n";
inline const std::string SHORT_PAYLOAD = "flag: file is shorter than pofs + plen\n";
inline const std::string LONGER = "note: file goes on after the payload\n";

inline std::string mismatch(std::uint32_t crc)
{
	char buf[64];
	snprintf(buf, sizeof buf, "crc: mismatch, computed 0x%08x\n", crc);
	return buf;
}

inline std::uint32_t crc_of(const std::string &bytes)
{
	return zlib_crc32(reinterpret_cast<const unsigned char *>(bytes.data()),
	                  bytes.size());
}

// The six fields of a header and where they lie.
struct Field {
	const char *name;
	std::size_t off;
};
inline constexpr Field FIELDS[] = {{"sofs", 0x000}, {"bofs", 0x004}, {"vers", 0x284},
              {"plen", 0x288}, {"pofs", 0x28C}, {"pcrc", 0x290}};

// The field at off of a header, read little-endian from its bytes; 0 past
// their end.
inline std::uint32_t get32(const std::string &hdr, std::size_t off)
{
	std::uint32_t v = 0;
	for (std::size_t i = 4; i-- > 0;)
		v = v << 8 | (off + i < hdr.size()
		                      ? static_cast<unsigned char>(hdr[off + i])
		                      : 0u);
	return v;
}

// The report on the header that the start of image holds, read at offset
// of the file name: its name, the offset unless it is 0, and the six
// fields as the image's bytes hold them (zero where the image ends early),
// then tail, the given verdict and flag lines. A scan's report gives the
// offset always: scan_report.
inline std::string report(const std::string &name, const std::string &image,
                          const std::string &tail, std::uint64_t offset = 0,
                          bool offset_always = false)
{
	std::string s = "file: " + name + "\n";
	if (offset != 0 || offset_always)
		s += "offset: " + std::to_string(offset) + "\n";
	for (const auto &f : FIELDS) {
		char line[32];
		snprintf(line, sizeof line, "%s: 0x%08x\n", f.name, get32(image, f.off));
		s += line;
	}
	return s + tail;
}

// The report on a header that a scan found at offset of the file name.
inline std::string scan_report(const std::string &name,
                               const std::string &image,
                               const std::string &tail, std::uint64_t offset)
{
	return report(name, image, tail, offset, true);
}

// What a scan of the file name from offset on says when it finds no header.
inline std::string none(const std::string &name, std::uint64_t offset = 0)
{
	return "file: " + name + "\noffset: " + std::to_string(offset) +
	       "\nno header found\n";
}

using nlohmann::json;

// What --json must say of a file that was read: its name, the offset, the
// fields of the header in image, and the verdict, the CRC-32 computed
// (null for none), the flags, the note, and the length from the header's
// place with whether it is exact.
struct JsonFacts {
	const char *verdict;
	json crc;
	std::vector<std::string> flags;
	bool trailing;
	std::uint64_t length;
	bool exact = true;
};

inline json json_report(const json &name, const std::string &image,
                        const JsonFacts &f, std::uint64_t offset = 0)
{
	json o = {{"file", name}, {"offset", offset}, {"error", nullptr}};
	for (const auto &field : FIELDS)
		o[field.name] = get32(image, field.off);
	o["verdict"] = f.verdict;
	o["crc"] = f.crc;
	o["flags"] = f.flags;
	o["trailing_data"] = f.trailing;
	o["length"] = f.length;
	o["length_exact"] = f.exact;
	// Without --compare.
	o["compare"] = nullptr;
	o["first_difference"] = nullptr;
	return o;
}

// What --json must say of a file that could not be read: the system's
// error text, and null for all that only its bytes could tell.
inline json json_error(const json &name, int err, std::uint64_t offset = 0)
{
	json o = {{"file", name}, {"offset", offset}, {"error", strerror(err)}};
	for (const char *key : {"sofs", "bofs", "vers", "plen", "pofs", "pcrc",
	                        "verdict", "crc", "flags", "trailing_data",
	                        "length", "length_exact", "compare",
	                        "first_difference"})
		o[key] = nullptr;
	return o;
}

// What --json must say where a scan from offset finds no header in the
// file name of length bytes: null for all that a header would tell.
inline json json_none(const json &name, std::uint64_t length,
                      std::uint64_t offset = 0)
{
	json o = {{"file", name}, {"offset", offset}, {"error", nullptr},
	          {"verdict", "no-header"}, {"length", length},
	          {"length_exact", true}};
	for (const char *key : {"sofs", "bofs", "vers", "plen", "pofs", "pcrc",
	                        "crc", "flags", "trailing_data", "compare",
	                        "first_difference"})
		o[key] = nullptr;
	return o;
}

// The JSON document that out holds, or a failure and null.
inline json parse_json(const std::string &out)
{
	try {
		return json::parse(out);
	} catch (const json::exception &e) {
		ADD_FAILURE() << e.what() << " in:\n" << out;
		return nullptr;
	}
}

class QuenmarkInfo : public Quenmark {
protected:
	// The quenmark-info under test (QUENMARK_TEST_INFO_BIN, run through
	// QUENMARK_TEST_INFO_WRAPPER), as the harness finds quenmark.
	static std::string info_bin()
	{
		return bin_from("QUENMARK_TEST_INFO_BIN", QUENMARK_INFO_BIN);
	}

	static Args info_wrapper() { return words_of("QUENMARK_TEST_INFO_WRAPPER"); }

	// The words that start it, as a shell command.
	static std::string info_cmd()
	{
		Args words = info_wrapper();
		words.push_back(info_bin());
		return shell_words(words);
	}

	Result info_run(const Args &args, const Opts &o = {}) const
	{
		return run_bin(info_bin(), args, o, info_wrapper());
	}

	// Makes name.normal.out from payload with the built quenmark -c and
	// returns its bytes.
	std::string make_image(const std::string &name, const std::string &payload,
	                       const Args &opts = {})
	{
		write_file(name, payload);
		Args args = {"-c", "-f", name};
		args.insert(args.end(), opts.begin(), opts.end());
		const Result r = run(args);
		EXPECT_EQ(0, r.status) << r.err;
		return read_file(name + ".normal.out");
	}

	// A command line and all that quenmark-info must answer to it.
	struct Expected {
		Args args;
		int status;
		std::string out, err;
	};

	// Runs quenmark-info on each command line and checks everything it
	// says.
	void expect_runs(const std::vector<Expected> &runs) const
	{
		for (const auto &e : runs) {
			const Result r = info_run(e.args);
			EXPECT_EQ(e.status, r.status) << describe(e.args);
			EXPECT_EQ(e.out, r.out) << describe(e.args);
			EXPECT_EQ(e.err, r.err) << describe(e.args);
		}
	}

	// Runs quenmark-info on one file and checks everything it says.
	void expect_report(const std::string &name, const std::string &image,
	                   const std::string &tail, int status,
	                   const std::string &what)
	{
		const Result r = info_run({name});
		EXPECT_EQ(status, r.status) << what;
		EXPECT_EQ(report(name, image, tail), r.out) << what;
		EXPECT_EQ("", r.err) << what;
	}

	// Runs quenmark-info on the file name, after the options opts, under
	// the fault shim's trace and sets bytes to what the read and pread calls
	// delivered from it, summed over every descriptor opened on name;
	// where the shim cannot reach the program, to nothing.
	Result counted_run(const std::string &name,
	                   std::optional<std::uint64_t> &bytes, Args opts = {}) const
	{
		const std::string log = path("reads.trace");
		fs::remove(log);
		Opts o;
		o.trace = preload_works() ? log : "";
		opts.push_back(name);
		Result r = info_run(opts, o);
		bytes.reset();
		if (!preload_works())
			return r;
		bytes = 0;
		std::ifstream in(log);
		std::set<long> fds; // open on name
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			std::string kind;
			std::string sym;
			unsigned n = 0;
			long fd = -1;
			words >> kind >> n >> fd >> sym;
			if (kind == "open") {
				std::string opened;
				words.get(); // the blank before the path
				std::getline(words, opened);
				if (opened == name && fd >= 0)
					fds.insert(fd);
			} else if (kind == "close") {
				fds.erase(fd);
			} else if ((kind == "read" || kind == "pread") && fds.count(fd)) {
				long long count = 0;
				long long result = 0;
				words >> count >> result;
				if (result > 0)
					*bytes += static_cast<std::uint64_t>(result);
			}
		}
		EXPECT_FALSE(in.bad()) << log;
		return r;
	}

	// Checks the count that counted_run took, where it could take one.
	template <typename What>
	static void expect_read(std::uint64_t want,
	                        const std::optional<std::uint64_t> &got,
	                        const What &what)
	{
		if (got) {
			EXPECT_EQ(want, *got) << what;
		}
	}
};

} // namespace e2e

#endif
