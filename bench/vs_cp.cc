// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Times quenmark's two jobs on a largest-size SPL against cp of the same
// file, whole process each, and measures the peak resident memory of each.
//
//   bench_vs_cp QUENMARK [PAIRS [BASELINE]]
//
// Timing: PAIRS rounds (default 1000, at least 30), each running
// "quenmark -c -f spl.bin" and "cp spl.bin", then "quenmark -i -f img" and
// "cp img", with the order within each pair alternating from round to round
// so that both sides see the same machine state. Prints the median and mean
// of each and the ratio of the medians. Then, the same way, "quenmark -c"
// against /bin/true (the cost of starting a process at all), and the
// quenmark-info beside QUENMARK on the image that -c made against "cat" of
// it to /dev/null. With BASELINE, another build of quenmark, it then times
// "QUENMARK -c" against "BASELINE -c": how much one build's binary costs
// beside the other's.
//
// Memory: the peak resident set (VmHWM) of each command, read from
// /proc/PID/status while the process is stopped at its exit under ptrace.
// getrusage's ru_maxrss is no use here: at exec the kernel folds the
// launching process's own peak into the child's, so every child would
// report at least the size of this program.
//
// Works in a fresh temporary folder, which it removes afterwards.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has the program declare it; glibc's unistd.h does so only with
// _GNU_SOURCE.
extern char **environ; // NOLINT(readability-redundant-declaration)

namespace {

using Cmd = std::vector<std::string>;

std::vector<char *> c_args(const Cmd &cmd)
{
	std::vector<char *> args;
	for (const auto &a : cmd)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	return args;
}

[[noreturn]] void die(const std::string &what)
{
	fprintf(stderr, "bench_vs_cp: %s\n", what.c_str());
	exit(1);
}

void check_status(const Cmd &cmd, int status)
{
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		die(cmd[0] + " " + cmd[1] + " failed");
}

// Runs cmd with standard output discarded and returns its wall time.
double run_ms(const Cmd &cmd)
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
long peak_kib(const Cmd &cmd)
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

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	const std::size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<double> &v)
{
	double sum = 0;
	for (double x : v)
		sum += x;
	return sum / static_cast<double>(v.size());
}

// Times a against b over the pairs, interleaved, and prints both and the
// ratio of the medians beside the target.
void compare(const char *job, const Cmd &a, const char *what_b, const Cmd &b,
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

// Peak memory of a against b: the largest VmHWM over a few runs each.
void compare_memory(const char *job, const Cmd &a, const Cmd &b)
{
	long ka = 0;
	long kb = 0;
	for (int i = 0; i < 5; i++) {
		ka = std::max(ka, peak_kib(a));
		kb = std::max(kb, peak_kib(b));
	}
	printf("%-22s peak %ld KiB, cp %ld KiB, difference %+ld KiB "
	       "(target: within 1024)\n",
	       job, ka, kb, ka - kb);
}

void write_random(const std::string &path, std::size_t n)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		die(path + ": " + strerror(errno));
	std::srand(1);
	for (std::size_t i = 0; i < n; i++)
		if (fputc(std::rand() & 0xFF, f) == EOF)
			break;
	if (ferror(f) != 0 || fclose(f) != 0)
		die(path + ": " + strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: bench_vs_cp QUENMARK [PAIRS [BASELINE]]\n");
		return 2;
	}
	const std::string qm = argv[1];
	// Junk reads as 0, and so is refused.
	const int pairs = argc > 2 ? atoi(argv[2]) : 1000; // NOLINT(cert-err34-c)
	if (pairs < 30)
		die("PAIRS must be at least 30");
	const std::string base = argc > 3 ? argv[3] : "";

	char dir[] = "/tmp/quenmark-bench-XXXXXX";
	if (!mkdtemp(dir))
		die(std::string("mkdtemp: ") + strerror(errno));
	const std::string spl = std::string(dir) + "/spl.bin";
	const std::string img = std::string(dir) + "/img";
	write_random(spl, 180048);

	const Cmd creat = {qm, "-c", "-f", spl};
	const Cmd cp_spl = {"/bin/cp", spl, spl + ".cp"};
	const Cmd fix = {qm, "-i", "-f", img};
	const Cmd cp_img = {"/bin/cp", img, img + ".cp"};
	const Cmd base_creat = {base, "-c", "-f", spl};
	const std::string::size_type slash = qm.rfind('/');
	const std::string info_bin =
	        (slash == std::string::npos ? "" : qm.substr(0, slash + 1)) +
	        "quenmark-info";
	const std::string made = spl + ".normal.out";
	const Cmd info = {info_bin, made};
	const Cmd cat_made = {"/bin/cat", made};
	const Cmd true_cmd = {"/bin/true"};
	run_ms(creat);
	run_ms({"/bin/cp", spl + ".normal.out", img});

	for (int i = 0; i < 50; i++) { // warm up the page cache and the CPU
		run_ms(creat);
		run_ms(cp_spl);
		run_ms(fix);
		run_ms(cp_img);
		run_ms(info);
		run_ms(cat_made);
		run_ms(true_cmd);
		if (!base.empty())
			run_ms(base_creat);
	}
	printf("%d interleaved pairs each, 180048-byte SPL\n\n", pairs);
	compare("quenmark -c", creat, "cp of the same file", cp_spl, pairs, 0.76);
	compare("quenmark -i", fix, "cp of the same file", cp_img, pairs, 1.10);
	compare("quenmark -c", creat, "/bin/true", true_cmd, pairs, 1.52);
	compare("quenmark-info", info, "cat of the same file", cat_made, pairs,
	        0.90);
	if (!base.empty())
		compare("quenmark -c", creat, "the baseline's -c", base_creat,
		        pairs, 1.05);
	compare_memory("quenmark -c", creat, cp_spl);
	compare_memory("quenmark -i", fix, cp_img);

	for (const std::string &f :
	     {spl, spl + ".cp", spl + ".normal.out", img, img + ".cp"})
		unlink(f.c_str());
	rmdir(dir);
	return 0;
}
