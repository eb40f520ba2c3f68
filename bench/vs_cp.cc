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
// Memory: the peak resident set (VmHWM) of each command (timing.h).
//
// Works in a fresh temporary folder in TMPDIR (default /tmp), which it
// removes afterwards.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "timing.h"

namespace {

using namespace bench;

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

	// In TMPDIR, where run.sh gives it a folder that it removes on every
	// way out.
	const char *tmp = getenv("TMPDIR");
	std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") +
	                   "/quenmark-bench-XXXXXX";
	if (!mkdtemp(tmpl.data()))
		die(std::string("mkdtemp: ") + strerror(errno));
	const std::string dir = tmpl;
	const std::string spl = dir + "/spl.bin";
	const std::string img = dir + "/img";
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
	rmdir(dir.c_str());
	return 0;
}
