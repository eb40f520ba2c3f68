// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Times quenmark-info --scan, whole process each, against reading the same
// bytes with cat, and measures its peak resident memory.
//
//   bench_vs_cat QUENMARK_INFO [PAIRS [DIR [MIB]]]
//
// In DIR (default /dev/shm, which should be a tmpfs) it writes a file of
// MIB (default 1024) MiB of random bytes with one image at 700/1024 of it, a 64 GiB sparse file with an
// image at 0, at 2 MiB and at 40 GiB, and the image alone. Then, in PAIRS
// interleaved pairs each (default 20, at least 5):
//   quenmark-info -s BIG           against  cat BIG > /dev/null
//   quenmark-info -s SPARSE        against  quenmark-info IMAGE
//   cat BIG | quenmark-info -s -   against  cat BIG | cat > /dev/null
// and prints the medians and their ratio beside the target, then the peak
// resident memory of each scan. Removes its files afterwards.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "crc32.h"
#include "timing.h"

namespace {

using namespace bench;

constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t GIB = MIB << 10;

// A consistent image: the header that quenmark -c writes and a payload of
// n pseudo-random bytes.
std::string make_image(std::size_t n)
{
	std::string img(BOOT_HDR_SIZE + n, '\0');
	std::uint32_t x = 12345;
	for (std::size_t i = BOOT_HDR_SIZE; i < img.size(); i++) {
		x = x * 1103515245 + 12345;
		img[i] = static_cast<char>(x >> 24);
	}
	boot_hdr h{};
	spl_hdr_init(h, 0, 0);
	const auto *payload =
	        reinterpret_cast<const unsigned char *>(img.data()) + BOOT_HDR_SIZE;
	h.plen = le32_make(static_cast<std::uint32_t>(n));
	h.pcrc = le32_make(crc32_final(crc32(CRC32_INIT, CRC32_POLY, payload, n)));
	img.replace(0, BOOT_HDR_SIZE, reinterpret_cast<const char *>(&h),
	            BOOT_HDR_SIZE);
	return img;
}

void put(int fd, const std::string &path, const std::string &bytes,
         std::uint64_t at)
{
	if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
	    static_cast<ssize_t>(bytes.size()))
		die(path + ": " + strerror(errno));
}

// size bytes from /dev/urandom, or holes where random is false, with the
// image at each of the places.
void write_file(const std::string &path, std::uint64_t size, bool random,
                const std::string &image,
                const std::vector<std::uint64_t> &places)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		die(path + ": " + strerror(errno));
	if (random) {
		const int in = open("/dev/urandom", O_RDONLY);
		if (in < 0)
			die(std::string("/dev/urandom: ") + strerror(errno));
		static char buf[1 << 20];
		for (std::uint64_t at = 0; at < size; at += sizeof buf)
			if (read(in, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf) ||
			    write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf))
				die(path + ": " + strerror(errno));
		close(in);
	} else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
		die(path + ": " + strerror(errno));
	}
	for (const std::uint64_t at : places)
		put(fd, path, image, at);
	if (close(fd) != 0)
		die(path + ": " + strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr,
		        "usage: bench_vs_cat QUENMARK_INFO [PAIRS [DIR [MIB]]]\n");
		return 2;
	}
	const std::string qi = argv[1];
	// Junk reads as 0, and so is refused.
	const int pairs = argc > 2 ? atoi(argv[2]) : 20; // NOLINT(cert-err34-c)
	if (pairs < 5)
		die("PAIRS must be at least 5");
	const std::string dir = argc > 3 ? argv[3] : "/dev/shm";
	// A smaller file only proves that the runs work, as the bench gate wants.
	const long mib = argc > 4 ? atol(argv[4]) : 1024; // NOLINT(cert-err34-c)
	if (mib < 1)
		die("MIB must be at least 1");
	const std::uint64_t size = static_cast<std::uint64_t>(mib) * MIB;
	const std::string big = dir + "/quenmark-bench-big.img";
	const std::string sparse = dir + "/quenmark-bench-sparse.img";
	const std::string one = dir + "/quenmark-bench-one.img";
	const std::string fifo = dir + "/quenmark-bench.fifo";

	const std::string image = make_image(SPL_MAX);
	write_file(big, size, true, image, {size / 1024 * 700 / MIB * MIB});
	write_file(sparse, 64 * GIB, false, image, {0, 2 * MIB, 40 * GIB});
	write_file(one, 0, false, image, {0});
	unlink(fifo.c_str());
	if (mkfifo(fifo.c_str(), 0600) != 0)
		die(fifo + ": " + strerror(errno));

	const Cmd scan = {qi, "-s", big};
	const Cmd cat = {"/bin/cat", big};
	const Cmd scan_sparse = {qi, "-s", sparse};
	const Cmd plain = {qi, one};
	const Cmd scan_pipe = {"/bin/sh", "-c", "/bin/cat '" + big + "' | '" +
	                                                qi + "' -s -"};
	const Cmd cat_pipe = {"/bin/sh", "-c",
	                      "/bin/cat '" + big + "' | /bin/cat > /dev/null"};
	// The shell becomes the scan, which reads the FIFO that a cat in the
	// background fills: its peak memory is the scan's.
	std::string fill = "/bin/cat '";
	fill += big;
	fill += "' > '";
	fill += fifo;
	fill += "' & exec '";
	fill += qi;
	fill += "' -s '";
	fill += fifo;
	fill += "'";
	const Cmd scan_fifo = {"/bin/sh", "-c", fill};
	for (int i = 0; i < 2; i++) // warm up the page cache and the CPU
		for (const Cmd *c : {&scan, &cat, &scan_sparse, &plain, &scan_pipe,
		                     &cat_pipe})
			run_ms(*c);

	printf("%d interleaved pairs each, in %s\n\n", pairs, dir.c_str());
	const std::string of_big = std::to_string(mib) + " MiB";
	compare(("scan, " + of_big + " file").c_str(), scan, "cat of the file",
	        cat, pairs, 1.3);
	compare("scan, 64 GiB sparse", scan_sparse, "one image, no scan", plain,
	        pairs, 3.0);
	compare(("scan, " + of_big + " pipe").c_str(), scan_pipe, "cat | cat",
	        cat_pipe, pairs, 1.5);
	long peak = 0;
	long peak_pipe = 0;
	for (int i = 0; i < 3; i++) {
		peak = std::max(peak, peak_kib(scan));
		peak = std::max(peak, peak_kib(scan_sparse));
		peak_pipe = std::max(peak_pipe, peak_kib(scan_fifo));
	}
	printf("peak memory of a scan: %ld KiB on the files, %ld KiB on a stream "
	       "(target: under 16384)\n",
	       peak, peak_pipe);

	for (const std::string &f : {big, sparse, one, fifo})
		unlink(f.c_str());
	return 0;
}
