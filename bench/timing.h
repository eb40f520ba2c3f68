// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What the timing tools share: running a command as a whole process with
// its standard output discarded, timed or under ptrace for its peak
// resident set, and the statistics of the times.
//
// Memory: the peak resident set (VmHWM) of each command, read from
// /proc/PID/status while the process is stopped at its exit under ptrace.
// getrusage's ru_maxrss is no use here: at exec the kernel folds the
// launching process's own peak into the child's, so every child would
// report at least the size of the launching program.
#ifndef QUENMARK_BENCH_TIMING_H
#define QUENMARK_BENCH_TIMING_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has the program declare it; glibc's unistd.h does so only with
// _GNU_SOURCE.
extern char **environ; // NOLINT(readability-redundant-declaration)

namespace bench {

using Cmd = std::vector<std::string>;

inline std::vector<char *> c_args(const Cmd &cmd)
{
	std::vector<char *> args;
	for (const auto &a : cmd)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	return args;
}

[[noreturn]] inline void die(const std::string &what)
{
	fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
	exit(1);
}

// The highest exit status that is no failure: 0, unless a tool sets it to
// 1 for quenmark-info, whose 1 is a verdict (a header that is not
// consistent, or none found).
inline int g_status_ok = 0;

inline void check_status(const Cmd &cmd, int status)
{
	if (!WIFEXITED(status) || WEXITSTATUS(status) > g_status_ok)
		die(cmd[0] + " " + (cmd.size() > 1 ? cmd[1] : "") + " failed");
}

// Runs cmd with standard output discarded and returns its wall time.
inline double run_ms(const Cmd &cmd)
{
	std::vector<char *> args = c_args(cmd);
	posix_spawn_file_actions_t fa;
	if (posix_spawn_file_actions_init(&fa) != 0 ||
	    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) != 0)
		die("cannot set up standard output for " + cmd[0]);

	const auto t0 = std::chrono::steady_clock::now();
	pid_t pid;
	if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
		die(std::string(args[0]) + ": cannot start");
	int status = 0;
	if (waitpid(pid, &status, 0) < 0)
		die("waitpid: " + std::string(strerror(errno)));
	const auto t1 = std::chrono::steady_clock::now();
	posix_spawn_file_actions_destroy(&fa);
	check_status(cmd, status);
	return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Runs cmd under ptrace and returns its peak resident set in KiB, read when
// the process stops on its way out.
inline long peak_kib(const Cmd &cmd)
{
	std::vector<char *> args = c_args(cmd);
	const pid_t pid = fork();
	if (pid < 0)
		die("fork: " + std::string(strerror(errno)));
	if (pid == 0) {
		const int null = open("/dev/null", O_WRONLY);
		if (null < 0 || dup2(null, 1) < 0 ||
		    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0)
			_exit(126);
		execv(args[0], args.data());
		_exit(127);
	}
	int status = 0;
	long kib = -1;
	// The first stop is the exec; ask for a stop at exit, then go on.
	if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status))
		die(cmd[0] + ": did not stop at exec");
	// ptrace takes its options and signal numbers as a pointer argument.
	if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
	           reinterpret_cast<void *>( // NOLINT(performance-no-int-to-ptr)
	                   PTRACE_O_TRACEEXIT)) < 0)
		die("ptrace: " + std::string(strerror(errno)));
	int sig = 0;
	for (;;) {
		if (ptrace(PTRACE_CONT, pid, nullptr,
		           reinterpret_cast<void *>( // NOLINT(performance-no-int-to-ptr)
		                   static_cast<long>(sig))) < 0)
			die("ptrace: " + std::string(strerror(errno)));
		if (waitpid(pid, &status, 0) < 0)
			die("waitpid: " + std::string(strerror(errno)));
		if (WIFEXITED(status) || WIFSIGNALED(status))
			break;
		sig = 0;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
			char path[64];
			snprintf(path, sizeof path, "/proc/%d/status", pid);
			FILE *f = fopen(path, "r");
			char line[256];
			while (f && fgets(line, sizeof line, f))
				// The kernel writes a number that fits.
				if (sscanf(line, "VmHWM: %ld kB", // NOLINT(cert-err34-c)
				           &kib) == 1)
					break;
			if (f)
				fclose(f);
		} else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
			sig = WSTOPSIG(status); // pass real signals on
		}
	}
	check_status(cmd, status);
	if (kib < 0)
		die(cmd[0] + ": no VmHWM at exit");
	return kib;
}

inline double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	const std::size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double mean(const std::vector<double> &v)
{
	double sum = 0;
	for (double x : v)
		sum += x;
	return sum / static_cast<double>(v.size());
}

// Times a against b over the pairs, interleaved, and prints both and the
// ratio of the medians beside the target.
inline void compare(const char *job, const Cmd &a, const char *what_b, const Cmd &b,
             int pairs, double target)
{
	std::vector<double> ta;
	std::vector<double> tb;
	for (int i = 0; i < pairs; i++) {
		if (i % 2) {
			ta.push_back(run_ms(a));
			tb.push_back(run_ms(b));
		} else {
			tb.push_back(run_ms(b));
			ta.push_back(run_ms(a));
		}
	}
	printf("%-22s median %.3f ms  mean %.3f ms\n", job, median(ta), mean(ta));
	printf("%-22s median %.3f ms  mean %.3f ms\n", what_b, median(tb),
	       mean(tb));
	printf("%-22s %.2f (target: at most %.2f)\n\n", "ratio of medians",
	       median(ta) / median(tb), target);
}

} // namespace bench

#endif
