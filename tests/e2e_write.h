// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's side of the harness: the program under test, the
// system's tools, the images and targets the tests make, the reports
// that quenmark-info gives of a copy.
#ifndef QUENMARK_E2E_WRITE_H
#define QUENMARK_E2E_WRITE_H

#include "e2e.h"

namespace e2e_write {


using e2e::Args;
using e2e::Result;

inline constexpr std::uint32_t BACKUP = 0x100000; // the images' bofs: 1 MiB
inline constexpr std::uint64_t MIB = 1 << 20;

// A program of the system, found on PATH or in the sbin folders, or "".
inline std::string system_tool(const std::string &name)
{
	const char *p = getenv("PATH");
	std::string path = p ? p : "";
	path += ":/usr/sbin:/sbin:/usr/bin";
	std::istringstream in(path);
	for (std::string dir; std::getline(in, dir, ':');) {
		if (dir.empty())
			continue;
		dir += "/";
		dir += name;
		if (access(dir.c_str(), X_OK) == 0)
			return dir;
	}
	return "";
}

// Whether two byte strings are equal; else where they first differ, so
// that a failure does not print megabytes.
inline ::testing::AssertionResult same_bytes(const std::string &want,
                                      const std::string &got)
{
	if (want == got)
		return ::testing::AssertionSuccess();
	std::size_t k = 0;
	while (k < want.size() && k < got.size() && want[k] == got[k])
		k++;
	return ::testing::AssertionFailure()
	       << "lengths " << want.size() << " and " << got.size()
	       << ", first difference at byte " << k;
}

class QuenmarkWrite : public e2e::Quenmark {
protected:
	// The quenmark-write under test (QUENMARK_TEST_WRITE_BIN, run through
	// QUENMARK_TEST_WRITE_WRAPPER), as the harness finds quenmark.
	static std::string write_bin()
	{
		return e2e::bin_from("QUENMARK_TEST_WRITE_BIN", QUENMARK_WRITE_BIN);
	}
	static Args write_wrapper()
	{
		return e2e::words_of("QUENMARK_TEST_WRITE_WRAPPER");
	}
	static std::string info_bin()
	{
		return e2e::bin_from("QUENMARK_TEST_INFO_BIN", QUENMARK_INFO_BIN);
	}
	static Args info_wrapper()
	{
		return e2e::words_of("QUENMARK_TEST_INFO_WRAPPER");
	}

	Result wr(const Args &args, const e2e::Opts &o = {}) const
	{
		return run_bin(write_bin(), args, o, write_wrapper());
	}
	Result info(const Args &args) const
	{
		return run_bin(info_bin(), args, {}, info_wrapper());
	}

	// Runs a shell command in the test's folder, with the sbin folders
	// on PATH, and expects it to succeed.
	void sh(const std::string &cmd) const
	{
		const Result r = run_bin("/bin/sh", {"-c", "PATH=$PATH:/usr/sbin:/sbin; " + cmd});
		ASSERT_EQ(0, r.status) << cmd << "\n" << r.out << r.err;
	}

	// A file of size bytes: random (seeded), so that every byte a run
	// changes shows.
	std::string make_target(const std::string &name, std::size_t size,
	                        unsigned seed = 7) const
	{
		std::string b = e2e::random_bytes(size, seed);
		write_file(name, b);
		return b;
	}

	// The bytes of name with bytes put at each place.
	static std::string with_copies(std::string b, const std::string &img,
	                               const std::vector<std::uint64_t> &at)
	{
		for (const std::uint64_t p : at) {
			if (b.size() < p + img.size())
				b.resize(p + img.size(), '\0');
			b.replace(p, img.size(), img);
		}
		return b;
	}

	// What quenmark-write reports on the copy of image at place at of
	// target: the report of quenmark-info --compare=image at that place,
	// then its write line.
	std::string report(const std::string &target, std::uint64_t at,
	                   const std::string &state,
	                   const std::string &image = "spl.img") const
	{
		const Result r = info(
		        {"-o", std::to_string(at), "--compare=" + image, target});
		return r.out + "write: " + state + "\n";
	}

	std::string reports(const std::string &target,
	                    const std::vector<std::uint64_t> &at,
	                    const std::string &state) const
	{
		std::string s;
		for (const std::uint64_t p : at)
			s += (s.empty() ? "" : "\n") + report(target, p, state);
		return s;
	}

	// The image that quenmark -c makes of a payload of n random bytes,
	// with the backup address at 1 MiB.
	std::string image(const std::string &name, std::size_t n, unsigned seed)
	{
		std::string img = e2e::created(e2e::random_bytes(n, seed), BACKUP);
		write_file(name, img);
		return img;
	}
};

} // namespace e2e_write

#endif
