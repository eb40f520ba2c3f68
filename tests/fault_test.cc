// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark under injected faults. A clean run of each
// job is traced first; then each call of that trace in turn is made to
// fail, to come up short or to be interrupted, so that every failure path
// is reached however the sequence of calls changes.
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using namespace e2e;

// One job on one file, and what it must leave behind.
struct Job {
	const char *what;
	Args args;
	std::string file, bytes;        // the file named by -f, and its bytes
	std::string target, good;       // the file written, its bytes on success
	std::string ok_out, failed_out; // standard output on success, failure
};

std::vector<Job> jobs()
{
	const std::string spl = random_bytes(3000, 40);
	const std::string img = random_bytes(2000, 41);
	const std::string small = random_bytes(100, 42);
	const std::string info_line = info(BOFS_DEFAULT, VERS_DEFAULT, "spl.bin");
	const Args create = {"-c", "-f", "spl.bin"};
	const Args fix = {"-i", "-f", "img"};
	return {
		{"creation", create, "spl.bin", spl, "spl.bin.normal.out",
		 created(spl), info_line + written("spl.bin"), info_line},
		{"creation from an empty SPL", create, "spl.bin", "",
		 "spl.bin.normal.out", created(""), info_line + written("spl.bin"),
		 info_line},
		{"fix", fix, "img", img, "img", fixed_image(img), fixed("img"), ""},
		{"fix of a file shorter than a header", fix, "img", small, "img",
		 fixed_image(small), fixed("img"), ""},
	};
}

// A call that the shim logged: its kind ("open", "read", ...), its number
// among the calls of that kind, and the file it concerns, as named to open.
struct Call {
	std::string kind;
	unsigned n = 0;
	std::string file;
	bool written = false; // a write went to its descriptor before it closed
};

// What to inject, and where the run must then fail: the index in the
// clean trace of the call whose failure is reported, and its errno.
struct Fault {
	std::string setting; // the shim's QUENMARK_FAULTS
	std::size_t at;
	int err; // 0: the run must succeed all the same
};

// The errno that a refused call of each kind gets.
int refusal(const std::string &kind)
{
	return kind == "open"    ? EACCES
	       : kind == "write" ? ENOSPC
	       : kind == "lseek" ? ESPIPE
	                         : EIO;
}

class Faults : public Quenmark {
protected:
	// The shim is preloaded into every run.
	void SetUp() override
	{
		Quenmark::SetUp();
		if (!preload_works())
			GTEST_SKIP() << NO_PRELOAD;
	}

	// Runs the job on a fresh copy of its file with the shim preloaded.
	Result run_job(const Job &j, const std::string &faults,
	               const std::string &trace = "") const
	{
		clear();
		write_file(j.file, j.bytes);
		Opts o;
		o.faults = faults;
		o.trace = trace;
		return run(j.args, o);
	}

	// The calls of a clean run of the job. The run must succeed as
	// usual, and the trace must show the job's files opened, read,
	// written and closed, or the shim did not see the calls it is meant
	// to break.
	std::vector<Call> trace(const Job &j) const
	{
		const std::string log = path("calls.trace");
		const Result r = run_job(j, "", log);
		EXPECT_EQ(0, r.status);
		EXPECT_EQ(j.ok_out, r.out);
		EXPECT_EQ("", r.err);
		EXPECT_EQ(j.good, read_file(j.target));

		std::vector<Call> calls;
		std::map<int, std::size_t> open_at; // open descriptor -> its open
		std::set<std::string> opened;
		std::set<std::string> read_from;
		std::set<std::string> written_to;
		std::istringstream lines(read_file("calls.trace"));
		for (std::string line; std::getline(lines, line);) {
			std::istringstream f(line);
			Call c;
			int fd;
			std::string sym;
			f >> c.kind >> c.n >> fd >> sym;
			if (c.kind == "open") {
				f.ignore(1);
				std::getline(f, c.file);
				open_at[fd] = calls.size();
				opened.insert(c.file);
			} else {
				if (open_at.count(fd) == 0) {
					ADD_FAILURE() << "not open: " << line;
					continue;
				}
				Call &o = calls[open_at[fd]];
				c.file = o.file;
				if (c.kind == "write") {
					o.written = true;
					written_to.insert(c.file);
				}
				if (c.kind == "read")
					read_from.insert(c.file);
				if (c.kind == "close") {
					c.written = o.written;
					open_at.erase(fd);
				}
			}
			calls.push_back(c);
		}
		EXPECT_EQ((std::set<std::string>{j.file, j.target}), opened);
		EXPECT_EQ(std::set<std::string>{j.file}, read_from);
		EXPECT_EQ(std::set<std::string>{j.target}, written_to);
		EXPECT_TRUE(open_at.empty()) << "a file was left open";
		return calls;
	}

	// Checks a run that failed at call `at` of the clean trace (or, with
	// f.err 0, one that must have succeeded).
	void check(const Job &j, const std::vector<Call> &calls, const Fault &f,
	           const Result &r) const
	{
		const bool in_place = j.file == j.target;
		if (f.err == 0) {
			EXPECT_EQ(0, r.status);
			EXPECT_EQ(j.ok_out, r.out);
			EXPECT_EQ("", r.err);
			EXPECT_EQ(j.good, read_file(j.target));
		} else {
			EXPECT_EQ(2, r.status);
			EXPECT_EQ(j.failed_out, r.out);
			EXPECT_EQ(sys_err(calls[f.at].file, f.err), r.err);
			check_target(j, calls, f.at);
		}
		if (!in_place) {
			EXPECT_EQ(j.bytes, read_file(j.file)) << "the input changed";
		}
	}

	// After a failure at call `at`: no output before it is opened, the
	// file as it was before the first write, and after that the file as
	// far as it was written, the rest as it was.
	void check_target(const Job &j, const std::vector<Call> &calls,
	                  std::size_t at) const
	{
		const bool in_place = j.file == j.target;
		std::size_t opened = 0;
		std::size_t first_write = 0;
		for (std::size_t i = calls.size(); i-- > 0;) {
			if (calls[i].file != j.target)
				continue;
			if (calls[i].kind == "open")
				opened = i;
			if (calls[i].kind == "write")
				first_write = i;
		}
		if (!in_place && at <= opened) {
			EXPECT_FALSE(exists(j.target)) << "output made before its open";
			return;
		}
		const std::string before = in_place ? j.bytes : "";
		const std::string now = read_file(j.target);
		if (at < first_write) {
			EXPECT_EQ(before, now) << "changed before the first write";
			return;
		}
		for (std::size_t k = 0; k <= j.good.size(); k++)
			if (now == j.good.substr(0, k) +
			                   (k < before.size() ? before.substr(k) : ""))
				return;
		ADD_FAILURE() << "the file is not as far as written, the rest "
		                 "as it was (" << now.size() << " bytes)";
	}

	// Runs each fault that faults_for makes of each call of each job.
	template <typename F> void sweep(F faults_for)
	{
		for (const Job &j : jobs()) {
			const std::vector<Call> calls = trace(j);
			for (std::size_t i = 0; i < calls.size(); i++)
				for (const Fault &f : faults_for(calls, i)) {
					SCOPED_TRACE(std::string(j.what) + ", " + f.setting);
					check(j, calls, f, run_job(j, f.setting));
				}
		}
	}
};

std::string setting(const Call &c, unsigned n, const std::string &what)
{
	return c.kind + ":" + std::to_string(n) + ":" + what;
}

// Each call refused in turn: the run reports it and fails, except when
// the refused call is the close of a file that was only read, which loses
// nothing. A write that goes through in part and is then refused is
// reported in the same way.
TEST_F(Faults, EachCallRefusedInTurn)
{
	sweep([](const std::vector<Call> &calls, std::size_t i) {
		const Call &c = calls[i];
		const int err = refusal(c.kind);
		const bool harmless = c.kind == "close" && !c.written;
		std::vector<Fault> faults = {
			{setting(c, c.n, std::to_string(err)), i, harmless ? 0 : err}};
		if (c.kind == "write")
			faults.push_back({setting(c, c.n, "short") + "," +
			                          setting(c, c.n + 1, std::to_string(err)),
			                  i, err});
		return faults;
	});
}

// Each read and write in turn comes up short, or is interrupted once: the
// run goes on and its output is exact.
TEST_F(Faults, EachTransferShortOrInterruptedInTurn)
{
	sweep([](const std::vector<Call> &calls, std::size_t i) {
		const Call &c = calls[i];
		if (c.kind != "read" && c.kind != "write")
			return std::vector<Fault>{};
		return std::vector<Fault>{{setting(c, c.n, "short"), i, 0},
		                          {setting(c, c.n, "intr"), i, 0}};
	});
}

} // namespace
