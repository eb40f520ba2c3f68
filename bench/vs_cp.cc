// Times the header creation of a largest-size SPL against cp of the same
// file, whole process each, interleaved run by run so that both see the
// same machine state. Prints the median and mean of each and their ratio.
//
//   bench_vs_cp QUENMARK [ROUNDS]
//
// Works in a fresh temporary folder, which it removes afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has the program declare it; glibc's unistd.h does so only with
// _GNU_SOURCE.
extern char **environ; // NOLINT(readability-redundant-declaration)

namespace {

double run_ms(const std::vector<std::string> &argv)
{
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);

	const auto t0 = std::chrono::steady_clock::now();
	pid_t pid;
	if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
		perror(args[0]);
		exit(1);
	}
	int status = 0;
	if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
	    WEXITSTATUS(status) != 0) {
		fprintf(stderr, "%s failed\n", args[0]);
		exit(1);
	}
	const auto t1 = std::chrono::steady_clock::now();
	posix_spawn_file_actions_destroy(&fa);
	return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void report(const char *what, std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	double sum = 0;
	for (double x : v)
		sum += x;
	printf("%-10s median %.3f ms  mean %.3f ms\n", what, v[v.size() / 2],
	       sum / static_cast<double>(v.size()));
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: bench_vs_cp QUENMARK [ROUNDS]\n");
		return 2;
	}
	const std::string qm = argv[1];
	int rounds = 2000;
	if (argc > 2) {
		// The medians need at least one round.
		char *end = nullptr;
		const long n = strtol(argv[2], &end, 10);
		if (*argv[2] == '\0' || *end != '\0' || n < 1 || n > 1000000) {
			fprintf(stderr, "bench_vs_cp: ROUNDS must be 1 to 1000000\n");
			return 2;
		}
		rounds = static_cast<int>(n);
	}

	char dir[] = "/tmp/quenmark-bench-XXXXXX";
	if (!mkdtemp(dir)) {
		perror("mkdtemp");
		return 1;
	}
	const std::string spl = std::string(dir) + "/spl.bin";
	FILE *f = fopen(spl.c_str(), "wb");
	if (!f) {
		perror(spl.c_str());
		return 1;
	}
	srand(1);
	for (int i = 0; i < 180048; i++)
		fputc(rand() & 0xFF, f);
	fclose(f);

	const std::vector<std::string> q = {qm, "-c", "-f", spl};
	const std::vector<std::string> c = {"/bin/cp", spl, spl + ".cp"};
	std::vector<double> tq;
	std::vector<double> tc;
	for (int i = 0; i < 50; i++) { // warm up the page cache and the CPU
		run_ms(q);
		run_ms(c);
	}
	for (int i = 0; i < rounds; i++) {
		if (i % 2) {
			tq.push_back(run_ms(q));
			tc.push_back(run_ms(c));
		} else {
			tc.push_back(run_ms(c));
			tq.push_back(run_ms(q));
		}
	}
	report("quenmark", tq);
	report("cp", tc);
	printf("ratio of medians %.2f\n", median(tq) / median(tc));

	unlink(spl.c_str());
	unlink((spl + ".cp").c_str());
	unlink((spl + ".normal.out").c_str());
	rmdir(dir);
	return 0;
}
