// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What the end-to-end harness itself promises: a run leaves nothing of it
// behind, whether its program ends or is killed at the deadline.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using namespace e2e;

class Harness : public Quenmark {
protected:
	// The process whose number the run wrote to the file name; 0 if none.
	pid_t pid_in(const std::string &name) const
	{
		std::ifstream in(path(name));
		long pid = 0;
		in >> pid;
		return static_cast<pid_t>(pid);
	}

	// Whether the process pid is gone: not running, nor left unreaped.
	static bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
};

// A shell starts quenmark in the background, where it waits for a writer
// of a FIFO that never comes, and then waits itself: at the deadline the
// run is killed, and with it quenmark, which holds the run's standard
// output; the run's failure is reported, and nothing of it is left. A
// shell that leaves quenmark waiting in the background, its output
// elsewhere, and exits has it killed too, as the run ends.
TEST_F(Harness, RunLeavesNothingBehind)
{
	ASSERT_EQ(0, mkfifo(path("never.fifo").c_str(), 0600)) << strerror(errno);
	// $@: the words that start quenmark, then its arguments.
	const std::string start_it = "echo $! >tool.pid; echo $$ >sh.pid; ";
	Args words = tool_wrapper();
	words.push_back(tool_bin());
	words.insert(words.end(), {"-c", "-f", "never.fifo"});
	for (const bool waits : {true, false}) {
		fs::remove(path("tool.pid"));
		fs::remove(path("sh.pid"));
		Args args = {"-c",
		             (waits ? "\"$@\" & " : "\"$@\" >/dev/null 2>&1 & ") +
		                     start_it + (waits ? "wait" : "exit 0"),
		             "sh"};
		args.insert(args.end(), words.begin(), words.end());
		Opts o;
		o.timeout_ms = 300;
		const auto start = std::chrono::steady_clock::now();
		::testing::TestPartResultArray failures;
		bool thrown = false;
		{
			const ::testing::ScopedFakeTestPartResultReporter catcher(
			        ::testing::ScopedFakeTestPartResultReporter::
			                INTERCEPT_ONLY_CURRENT_THREAD,
			        &failures);
			try {
				run_bin("/bin/sh", args, o);
			} catch (const std::runtime_error &) {
				thrown = true;
			}
		}
		const auto took = std::chrono::steady_clock::now() - start;
		EXPECT_EQ(waits, thrown) << "waits: " << waits;
		ASSERT_EQ(waits ? 1 : 0, failures.size()) << "waits: " << waits;
		if (waits) {
			const std::string said = failures.GetTestPartResult(0).message();
			EXPECT_NE(std::string::npos, said.find("still ran after 300 ms: killed"))
			        << said;
		}
		// Neither the second that a killed run's output is awaited, nor
		// the program's time.
		EXPECT_LT(took, std::chrono::milliseconds(1200)) << "waits: " << waits;
		const pid_t tool = pid_in("tool.pid");
		const pid_t shell = pid_in("sh.pid");
		ASSERT_GT(tool, 0) << "waits: " << waits;
		ASSERT_GT(shell, 0) << "waits: " << waits;
		EXPECT_TRUE(gone(tool)) << "quenmark is left, waits: " << waits;
		EXPECT_TRUE(gone(shell)) << "the shell is left, waits: " << waits;
	}
}

} // namespace
