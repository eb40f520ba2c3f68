// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Times quenmark-info --scan, whole process each, against reading the same
// bytes with cat or the data alone, and against itself on other media; and
// measures its peak resident memory.
//
//   bench_vs_cat QUENMARK_INFO [PAIRS [DIR [MIB]]]
//
// In DIR (default /dev/shm, which should be a tmpfs) it writes a file of
// MIB (default 1024) MiB of random bytes with one image at 700/1024 of it;
// a 64 GiB sparse file with an image at 0, at 2 MiB and at 40 GiB; a
// sparse file of MIB * 64 extents of 4 KiB of random bytes, one every
// 16 MiB (1 TiB for 1024); media with a header at every 512-byte step
// (crafted_media) of MIB / 16 MiB with the largest plen, the same with
// plen 0, and MIB / 4 MiB with the largest; and the image alone. Then, in
// PAIRS interleaved pairs each (default 20, at least 5):
//   quenmark-info -s BIG           against  cat BIG > /dev/null
//   quenmark-info -s LOOP          against  cat LOOP > /dev/null
//                                  (a loop device over BIG, as root)
//   cat BIG | quenmark-info -s -   against  cat BIG | cat > /dev/null
//   quenmark-info -s SPARSE        against  quenmark-info IMAGE
//   quenmark-info -s EXTENTS       against  read_extents EXTENTS
//   quenmark-info -s [-j] CRAFTED  against  the same with plen 0
//   quenmark-info -s CRAFTED x4    against  quenmark-info -s CRAFTED
// and prints the medians and their ratio beside the target, then the peak
// resident memory of each scan. Removes its files afterwards.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot_hdr.h"
#include "image.h"
#include "timing.h"

namespace {

using namespace bench;

constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t GIB = MIB << 10;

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

// extents stretches of 4 KiB of random bytes, one every 16 MiB, the rest
// holes.
void write_extents(const std::string &path, std::uint64_t extents)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || ftruncate(fd, static_cast<off_t>(extents * 16 * MIB)) != 0)
		die(path + ": " + strerror(errno));
	std::uint32_t x = 88172645u;
	static char buf[4096];
	for (std::uint64_t i = 0; i < extents; i++) {
		for (char &c : buf) {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			c = static_cast<char>(x);
		}
		put(fd, path, std::string(buf, sizeof buf), i * 16 * MIB);
	}
	if (close(fd) != 0)
		die(path + ": " + strerror(errno));
}

// A read-only loop device over path, cleared with its last close, or
// nothing when this is not root; its descriptor stays open in fd.
std::string loop_over(const std::string &path, int &fd)
{
	fd = -1;
	if (geteuid() != 0)
		return "";
	const int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
	const int back = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	const int n = ctl < 0 ? -1 : ioctl(ctl, LOOP_CTL_GET_FREE);
	std::string dev = n < 0 ? "" : "/dev/loop" + std::to_string(n);
	const int loop = dev.empty() ? -1 : open(dev.c_str(), O_RDONLY | O_CLOEXEC);
	loop_info64 status{};
	status.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
	if (loop < 0 || back < 0 || ioctl(loop, LOOP_SET_FD, back) != 0 ||
	    ioctl(loop, LOOP_SET_STATUS64, &status) != 0) {
		if (loop >= 0)
			close(loop);
		dev.clear();
	} else {
		fd = loop;
	}
	if (back >= 0)
		close(back);
	if (ctl >= 0)
		close(ctl);
	return dev;
}

// The folder of this program, where the build put its helpers.
std::string own_dir()
{
	char self[4096];
	const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		die("/proc/self/exe: " + std::string(strerror(errno)));
	const std::string path(self, static_cast<std::size_t>(n));
	return path.substr(0, path.rfind('/'));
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
	const std::string extents = dir + "/quenmark-bench-extents.img";
	const std::string crafted = dir + "/quenmark-bench-crafted.img";
	const std::string crafted0 = dir + "/quenmark-bench-crafted0.img";
	const std::string crafted4 = dir + "/quenmark-bench-crafted4.img";
	const std::string one = dir + "/quenmark-bench-one.img";
	const std::string fifo = dir + "/quenmark-bench.fifo";
	const std::string helpers = own_dir();
	// No header found, or none consistent, is what some scans here say.
	g_status_ok = 1;

	const std::string image = make_image(SPL_MAX, 12345);
	write_file(big, size, true, image, {size / 1024 * 700 / MIB * MIB});
	write_file(sparse, 64 * GIB, false, image, {0, 2 * MIB, 40 * GIB});
	write_file(one, 0, false, image, {0});
	write_extents(extents, static_cast<std::uint64_t>(mib) * 64);
	const long crafted_mib = mib / 16 > 0 ? mib / 16 : 1;
	const std::string craft = helpers + "/crafted_media";
	for (const auto &[path, m, plen] :
	     {std::tuple<std::string, long, std::size_t>{crafted, crafted_mib, SPL_MAX},
	      {crafted0, crafted_mib, 0}, {crafted4, 4 * crafted_mib, SPL_MAX}})
		run_ms({craft, path, std::to_string(m), std::to_string(plen)});
	unlink(fifo.c_str());
	if (mkfifo(fifo.c_str(), 0600) != 0)
		die(fifo + ": " + strerror(errno));
	int loop_fd = -1;
	const std::string loop = loop_over(big, loop_fd);

	const Cmd scan = {qi, "-s", big};
	const Cmd cat = {"/bin/cat", big};
	const Cmd scan_loop = {qi, "-s", loop};
	const Cmd cat_loop = {"/bin/cat", loop};
	const Cmd scan_sparse = {qi, "-s", sparse};
	const Cmd plain = {qi, one};
	const Cmd scan_extents = {qi, "-s", extents};
	const Cmd read_data = {helpers + "/read_extents", extents};
	const Cmd scan_crafted = {qi, "-s", crafted};
	const Cmd scan_crafted0 = {qi, "-s", crafted0};
	const Cmd json_crafted = {qi, "-s", "-j", crafted};
	const Cmd json_crafted0 = {qi, "-s", "-j", crafted0};
	const Cmd scan_crafted4 = {qi, "-s", crafted4};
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
	std::vector<const Cmd *> all = {&scan, &cat, &scan_sparse, &plain,
	                                &scan_pipe, &cat_pipe, &scan_extents,
	                                &read_data, &scan_crafted, &scan_crafted0,
	                                &json_crafted, &json_crafted0,
	                                &scan_crafted4};
	if (!loop.empty()) {
		all.push_back(&scan_loop);
		all.push_back(&cat_loop);
	}
	for (int i = 0; i < 2; i++) // warm up the page cache and the CPU
		for (const Cmd *c : all)
			run_ms(*c);

	printf("%d interleaved pairs each, in %s\n\n", pairs, dir.c_str());
	const std::string of_big = std::to_string(mib) + " MiB";
	compare(("scan, " + of_big + " file").c_str(), scan, "cat of the file",
	        cat, pairs, 1.03);
	if (loop.empty())
		printf("scan of a loop device: left out (it needs root)\n\n");
	else
		compare(("scan, " + of_big + " loop").c_str(), scan_loop,
		        "cat of the device", cat_loop, pairs, 1.02);
	compare(("scan, " + of_big + " pipe").c_str(), scan_pipe, "cat | cat",
	        cat_pipe, pairs, 1.03);
	compare("scan, 64 GiB sparse", scan_sparse, "one image, no scan", plain,
	        pairs, 3.0);
	compare(("scan, " + std::to_string(mib * 64) + " extents").c_str(),
	        scan_extents, "read of their data", read_data, pairs, 1.5);
	const std::string of_crafted = std::to_string(crafted_mib) + " MiB";
	compare(("crafted " + of_crafted + ", text").c_str(), scan_crafted,
	        "the same, plen 0", scan_crafted0, pairs, 2.0);
	compare(("crafted " + of_crafted + ", JSON").c_str(), json_crafted,
	        "the same, plen 0", json_crafted0, pairs, 2.0);
	compare(("crafted " + std::to_string(4 * crafted_mib) + " MiB").c_str(),
	        scan_crafted4, ("crafted " + of_crafted).c_str(), scan_crafted,
	        pairs, 4.4);
	long peak = 0;
	long peak_pipe = 0;
	for (int i = 0; i < 3; i++) {
		for (const Cmd *c : {&scan, &scan_sparse, &scan_extents,
		                     &scan_crafted, &json_crafted, &scan_crafted4})
			peak = std::max(peak, peak_kib(*c));
		if (!loop.empty())
			peak = std::max(peak, peak_kib(scan_loop));
		peak_pipe = std::max(peak_pipe, peak_kib(scan_fifo));
	}
	printf("peak memory of a scan: %ld KiB on the files, %ld KiB on a stream "
	       "(target: under 16384)\n",
	       peak, peak_pipe);

	if (loop_fd >= 0)
		close(loop_fd);
	for (const std::string &f :
	     {big, sparse, extents, crafted, crafted0, crafted4, one, fifo})
		unlink(f.c_str());
	return 0;
}
