// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark under injected faults. A clean run of each
// job is traced first; then each call of that trace in turn is made to
// fail, to come up short or to be interrupted, so that every failure path
// is reached however the sequence of calls changes. Each job is run with
// all standard streams open, and again with standard output or standard
// error closed, as a script's `>&-` or `2>&-` leaves them: then no message
// and no buffered line may land in the file the job works on.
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

// How the standard streams are when a job starts.
struct Streams {
	const char *what;
	bool close_in, close_out, close_err;
};

const Streams STREAMS[] = {
	{"standard streams open", false, false, false},
	{"standard input closed", true, false, false},
	{"standard output closed", false, true, false},
	{"standard error closed", false, false, true},
};

// A call that the shim logged: its kind ("open", "read", ...), its number
// among the calls of that kind, and the file it concerns, as named to open.
struct Call {
	std::string kind;
	unsigned n = 0;
	std::string file;
	bool written = false; // a write went to its descriptor before it closed
	bool std_stream = false; // an open of a closed standard stream's number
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
	Result run_job(const Job &j, const Streams &st, const std::string &faults,
	               const std::string &trace = "") const
	{
		clear();
		write_file(j.file, j.bytes);
		Opts o;
		o.faults = faults;
		o.trace = trace;
		o.close_in = st.close_in;
		o.close_out = st.close_out;
		o.close_err = st.close_err;
		return run(j.args, o);
	}

	// The calls of a clean run of the job. The run must succeed as
	// usual, and the trace must show the job's files opened, read,
	// written and closed, or the shim did not see the calls it is meant
	// to break. A closed standard stream is opened again on /dev/null
	// first, and stays open.
	std::vector<Call> trace(const Job &j, const Streams &st) const
	{
		const std::string log = path("calls.trace");
		const Result r = run_job(j, st, "", log);
		EXPECT_EQ(0, r.status);
		EXPECT_EQ(st.close_out ? "" : j.ok_out, r.out);
		EXPECT_EQ("", r.err);
		EXPECT_EQ(j.good, read_file(j.target));

		std::vector<Call> calls;
		std::map<int, std::size_t> open_at; // open descriptor -> its open
		std::set<std::string> opened;
		std::set<std::string> read_from;
		std::set<std::string> written_to;
		unsigned reopened = 0;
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
				c.std_stream = fd >= 0 && fd <= 2;
				if (c.std_stream) {
					EXPECT_EQ("/dev/null", c.file) << line;
					reopened++;
				} else {
					open_at[fd] = calls.size();
					opened.insert(c.file);
				}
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
		EXPECT_EQ(st.close_in + st.close_out + st.close_err, reopened)
		        << "closed standard streams opened on /dev/null";
		return calls;
	}

	// Checks a run that failed at call `at` of the clean trace (or, with
	// f.err 0, one that must have succeeded).
	void check(const Job &j, const Streams &st, const std::vector<Call> &calls,
	           const Fault &f, const Result &r) const
	{
		const bool in_place = j.file == j.target;
		if (f.err == 0) {
			EXPECT_EQ(0, r.status);
			EXPECT_EQ(st.close_out ? "" : j.ok_out, r.out);
			EXPECT_EQ("", r.err);
			EXPECT_EQ(j.good, read_file(j.target));
		} else {
			// Nothing is printed before the standard streams are open.
			const bool printed = !st.close_out && !calls[f.at].std_stream;
			EXPECT_EQ(2, r.status);
			EXPECT_EQ(printed ? j.failed_out : "", r.out);
			EXPECT_EQ(st.close_err ? "" : sys_err(calls[f.at].file, f.err),
			          r.err);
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

	// Runs each fault that faults_for makes of each call of each job,
	// with each state of the standard streams.
	template <typename F> void sweep(F faults_for)
	{
		for (const Job &j : jobs())
			for (const Streams &st : STREAMS) {
				SCOPED_TRACE(std::string(j.what) + ", " + st.what);
				const std::vector<Call> calls = trace(j, st);
				for (std::size_t i = 0; i < calls.size(); i++)
					for (const Fault &f : faults_for(calls, i)) {
						SCOPED_TRACE(f.setting);
						check(j, st, calls, f,
						      run_job(j, st, f.setting));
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
// reported in the same way, and one that takes nothing and gives no
// reason is reported as a full device.
TEST_F(Faults, EachCallRefusedInTurn)
{
	sweep([](const std::vector<Call> &calls, std::size_t i) {
		const Call &c = calls[i];
		const int err = refusal(c.kind);
		const bool harmless = c.kind == "close" && !c.written;
		std::vector<Fault> faults = {
			{setting(c, c.n, std::to_string(err)), i, harmless ? 0 : err}};
		if (c.kind == "write") {
			faults.push_back({setting(c, c.n, "short") + "," +
			                          setting(c, c.n + 1, std::to_string(err)),
			                  i, err});
			faults.push_back({setting(c, c.n, "zero"), i, ENOSPC});
		}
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

// The failures that a closed standard stream once turned into damage: the
// message, or the buffered information line, went into the file that had
// taken the stream's descriptor. Each must leave the file byte for byte as
// the failure alone leaves it.
TEST_F(Faults, ClosedStreamsKeepTheFileClean)
{
	const std::vector<Job> all = jobs();
	const Job &creation = all[0];
	const Job &fix = all[2];
	// The rewind of the fix: the last seek of a clean run.
	unsigned rewind = 0;
	for (const Call &c : trace(fix, STREAMS[0]))
		if (c.kind == "lseek")
			rewind = c.n;
	ASSERT_NE(0u, rewind);
	const std::string header = creation.good.substr(0, 1024);

	struct Case {
		const char *what;
		const Job &job;
		const Streams &st;
		std::string faults;
		std::string file, out, err; // the file after the run
	} const cases[] = {
		{"fix, header write refused", fix, STREAMS[3], "write:1:28", fix.bytes,
		 "", ""},
		{"fix, rewind refused", fix, STREAMS[3],
		 "lseek:" + std::to_string(rewind) + ":29", fix.bytes, "", ""},
		{"creation, payload write refused", creation, STREAMS[2], "write:2:28",
		 header, "", sys_err(creation.target, ENOSPC)},
		{"creation, payload write refused", creation, STREAMS[3], "write:2:28",
		 header, creation.failed_out, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.what) + ", " + c.st.what);
		const Result r = run_job(c.job, c.st, c.faults);
		EXPECT_EQ(2, r.status);
		EXPECT_EQ(c.out, r.out);
		EXPECT_EQ(c.err, r.err);
		EXPECT_EQ(c.file, read_file(c.job.target));
	}
}

} // namespace
