// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Times quenmark-write, whole process each, putting an image at two places
// with each copy read back, against the four dd runs that write the same
// bytes in the same safe order with conv=notrunc,fsync: each copy's
// payload, then its header.
//
//   bench_vs_dd QUENMARK_WRITE TARGET [PAIRS [DIR [RATIO]]]
//
// In DIR (default /dev/shm) it writes two images of the largest SPL that
// differ in every payload byte, so that each run has both copies to
// write; TARGET is a disk image (made there, 16 MiB, when it is not a
// block device) or a block device of at least 4 MiB. Then, in PAIRS
// interleaved pairs (default 20, at least 5):
//   quenmark-write -o 8K -b IMAGE TARGET    (the images in turn)
//   dd if=IMAGE of=TARGET bs=512 skip=2 seek=18 conv=notrunc,fsync
//   dd if=IMAGE of=TARGET bs=512 count=2 seek=16 conv=notrunc,fsync
//     and the same two at the backup address, bofs (2 MiB), timed together
// and prints the medians and their ratio beside the target ratio, RATIO
// (default 1.2 for a disk image, 1.0 for a block device).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "image.h"
#include "timing.h"

namespace {

using namespace bench;

void write_file(const std::string &path, const std::string &bytes,
                off_t size)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 ||
	    write(fd, bytes.data(), bytes.size()) !=
	            static_cast<ssize_t>(bytes.size()) ||
	    ftruncate(fd, size > 0 ? size : static_cast<off_t>(bytes.size())) != 0 ||
	    close(fd) != 0)
		die(path + ": " + strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr,
		        "usage: bench_vs_dd QUENMARK_WRITE TARGET [PAIRS [DIR]]\n");
		return 2;
	}
	const std::string qw = argv[1];
	const std::string target = argv[2];
	// Junk reads as 0, and so is refused.
	const int pairs = argc > 3 ? atoi(argv[3]) : 20; // NOLINT(cert-err34-c)
	if (pairs < 5)
		die("PAIRS must be at least 5");
	const std::string dir = argc > 4 ? argv[4] : "/dev/shm";

	struct stat st;
	const bool device = stat(target.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
	if (!device)
		write_file(target, "", 16 << 20);
	const std::string img[2] = {dir + "/quenmark-bench-spl-a.img",
	                            dir + "/quenmark-bench-spl-b.img"};
	write_file(img[0], make_image(SPL_MAX, 1), 0);
	write_file(img[1], make_image(SPL_MAX, 2), 0);

	// Junk reads as 0, which no ratio is below.
	const double target_ratio =
	        argc > 5 ? atof(argv[5]) : device ? 1.0 : 1.2; // NOLINT(cert-err34-c)
	// One copy by dd: the payload, then the header, as the writer orders
	// them, each synced; at sector 16 (8 KiB) or at bofs.
	const auto dd = [&](const std::string &image, std::uint32_t sector,
	                    bool header) {
		const std::string at = std::to_string(sector + (header ? 0 : 2));
		return Cmd{"/bin/dd", "if=" + image, "of=" + target, "bs=512",
		           header ? "count=2" : "skip=2", "seek=" + at,
		           "conv=notrunc,fsync", "status=none"};
	};
	const auto write = [&](int k) {
		return Cmd{qw, "-o", "8K", "-b", img[k], target};
	};
	constexpr std::uint32_t AT[2] = {16, BOFS_DEFAULT / 512};
	const auto dd_copies = [&](int k) {
		double ms = 0;
		for (const std::uint32_t at : AT)
			ms += run_ms(dd(img[k], at, false)) + run_ms(dd(img[k], at, true));
		return ms;
	};
	// Warm up the page cache and the CPU, and leave image b at both places,
	// so that the first timed run writes both copies.
	for (int k = 0; k < 2; k++) {
		run_ms(write(k));
		dd_copies(k);
	}

	std::vector<double> tw;
	std::vector<double> td;
	for (int i = 0; i < pairs; i++) {
		const int k = i % 2;
		const double w = run_ms(write(k));
		const double d = dd_copies(1 - k);
		tw.push_back(w);
		td.push_back(d);
		// dd wrote the other image: the next run of the writer, with it,
		// finds it in place; put this one back.
		dd_copies(k);
	}
	printf("%d interleaved pairs, %s %s, two copies of %zu bytes\n\n", pairs,
	       device ? "block device" : "disk image", target.c_str(), IMG_MAX);
	printf("%-28s median %.3f ms  mean %.3f ms\n",
	       "quenmark-write -o 8K -b", median(tw), mean(tw));
	printf("%-28s median %.3f ms  mean %.3f ms\n",
	       "four dd conv=notrunc,fsync", median(td), mean(td));
	printf("%-28s %.2f (target: at most %.2f)\n\n", "ratio of medians",
	       median(tw) / median(td), target_ratio);

	for (const std::string &f : img)
		unlink(f.c_str());
	if (!device)
		unlink(target.c_str());
	return 0;
}
