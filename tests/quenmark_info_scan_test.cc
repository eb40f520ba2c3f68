// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark-info --scan: every header in a disk image,
// read as a file, a FIFO, standard input and a block device; nested and
// sparse images, files without a header, files that cannot be read, and
// the progress line on a terminal.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_info.h"

namespace {

using namespace e2e;

class Scan : public QuenmarkInfo {
protected:
	// Writes bytes at byte at of the file name, which must exist; what
	// lies between its end and at is left a hole.
	void write_at(const std::string &name, const std::string &bytes,
	              std::uint64_t at) const
	{
		std::fstream f(path(name),
		               std::ios::in | std::ios::out | std::ios::binary);
		f.seekp(static_cast<std::streamoff>(at));
		f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		f.close();
		ASSERT_FALSE(f.fail()) << name;
	}
};

// One header in the disk image: where it lies, its bytes, and the verdict
// and flag lines that a sized file and a stream give it.
struct Find {
	std::uint64_t offset;
	std::string image;
	std::string sized, stream;
};

// A 3 MiB disk image, zero but for five headers: a small image at 0, one
// at an odd sector, a damaged one at 1 MiB, one whose plen is all ones at
// 1.5 MiB, and an eMMC-fixed one at 2 MiB, where the backup copy goes;
// and at 2.5 MiB one whose pofs is not 0x400, which only -o reads.
class ScanDisk : public Scan {
protected:
	static constexpr std::uint64_t SOFS_ONLY = 5 << 19;
	std::string disk;
	std::vector<Find> finds;

	void SetUp() override
	{
		Scan::SetUp();
		const std::string small = created(random_bytes(3000, 70));
		const std::string odd = created(random_bytes(5000, 71), 0x400000);
		std::string damaged = created(random_bytes(4000, 72));
		damaged[3000] = static_cast<char>(damaged[3000] ^ 0x40);
		std::string huge = created(random_bytes(2000, 73));
		put32(huge, 0x288, 0xFFFFFFFF);
		const std::string emmc = fixed_image(created(random_bytes(9000, 74)));
		// A stream past the 1.5 MiB place is cut off at the bound: its
		// length is not known, so nothing is said of it.
		finds = {
			{0, small, OK + LONGER, OK + LONGER},
			{std::uint64_t{1027} * 512, odd, OK + LONGER, OK + LONGER},
			{1 << 20, damaged, mismatch(crc_of(damaged.substr(1024))) + LONGER,
			 mismatch(crc_of(damaged.substr(1024))) + LONGER},
			{3 << 19, huge, OUT_OF_BOUNDS + PLEN + SHORT_PAYLOAD,
			 OUT_OF_BOUNDS + PLEN},
			{2 << 20, emmc, EMMC + LONGER, EMMC + LONGER},
		};
		disk.assign(3 << 20, '\0');
		for (const auto &f : finds)
			disk.replace(f.offset, f.image.size(), f.image);
		// sofs alone does not make a header for the scan.
		std::string moved = created(random_bytes(1000, 75));
		put32(moved, 0x28C, 0x800);
		disk.replace(SOFS_ONLY, moved.size(), moved);
		write_file("disk.img", disk);
	}

	// What a scan of the disk must print, for a sized file or a stream.
	std::string expected(const std::string &name, bool sized) const
	{
		std::string s;
		for (const auto &f : finds)
			s += (s.empty() ? "" : "\n") +
			     scan_report(name, f.image, sized ? f.sized : f.stream,
			                 f.offset);
		return s;
	}
};

// The same finds in the same order whichever way the bytes come: every
// header, each with its offset, 0 too; the damaged one makes the status 1.
TEST_F(ScanDisk, FindsEveryHeaderInAFileAFifoAndStandardInput)
{
	struct Case {
		const char *what;
		Args args;
		std::string in; // standard input's file
		bool fifo;      // fed the disk by a thread
		std::string out;
	} const cases[] = {
		{"file", {"-s", "disk.img"}, "", false, expected("disk.img", true)},
		{"FIFO", {"--scan", "d.fifo"}, "", true, expected("d.fifo", false)},
		{"standard input, a file", {"-s", "-"}, "disk.img", false,
		 expected("-", true)},
		{"standard input, a FIFO", {"-s", "-"}, "d.fifo", true,
		 expected("-", false)},
		// Left where it stood, a file is scanned again.
		{"standard input twice", {"-s", "-", "-"}, "disk.img", false,
		 expected("-", true) + "\n" + expected("-", true)},
	};
	for (const auto &c : cases) {
		Opts o;
		o.stdin_from = c.in;
		const Result r = fed_run(c.fifo, "d.fifo", disk,
		                         [&] { return info_run(c.args, o); });
		EXPECT_EQ(1, r.status) << c.what;
		EXPECT_EQ(c.out, r.out) << c.what;
		EXPECT_EQ("", r.err) << c.what;
	}
}

// Each find is what -o at its place says of the same bytes, key for key,
// in a file and in a stream; and -o sets where the scan starts.
TEST_F(ScanDisk, EachFindIsJudgedAsTheOffsetJudgesIt)
{
	for (const bool fifo : {false, true}) {
		const std::string name = fifo ? "d.fifo" : "disk.img";
		const auto run_on = [&](const Args &args) {
			Args all = args;
			all.push_back(name);
			return fed_run(fifo, "d.fifo", disk,
			               [&] { return info_run(all); });
		};
		const json scan = parse_json(run_on({"-s", "-j"}).out);
		ASSERT_EQ(finds.size(), scan.size()) << name;
		for (std::size_t i = 0; i < finds.size(); i++) {
			const std::string at = std::to_string(finds[i].offset);
			const json one = parse_json(run_on({"-j", "-o", at}).out);
			ASSERT_EQ(1u, one.size()) << name << " " << at;
			EXPECT_EQ(one[0], scan[i]) << name << " " << at;
		}
		const json moved = parse_json(
		        run_on({"-j", "-o", std::to_string(SOFS_ONLY)}).out);
		ASSERT_EQ(1u, moved.size()) << name;
		EXPECT_EQ(std::vector<std::string>{"pofs"}, moved[0]["flags"]) << name;
		// From just past the damaged header's place on.
		const json rest =
		        parse_json(run_on({"-s", "-j", "-o", "0x100200"}).out);
		ASSERT_EQ(2u, rest.size()) << name;
		EXPECT_EQ(scan[3], rest[0]) << name;
		EXPECT_EQ(scan[4], rest[1]) << name;
	}
}

// A block device is sized as a file is: the same finds with the same
// lengths and flags, with -s and without; without its size, the header
// whose plen is all ones gets a stream's answer.
TEST_F(ScanDisk, BlockDeviceGivesWhatTheFileGives)
{
	const LoopDevice loop(path("disk.img"));
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
	const std::string &dev = loop.path();

	const Result r = info_run({"-s", dev});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(expected(dev, true), r.out);
	EXPECT_EQ("", r.err);
	for (const Args &opts : {Args{"-s", "-j"}, Args{"-j", "-o", "1536K"}}) {
		Args on_dev = opts;
		on_dev.push_back(dev);
		Args on_file = opts;
		on_file.push_back("disk.img");
		json from_dev = parse_json(info_run(on_dev).out);
		const json from_file = parse_json(info_run(on_file).out);
		for (auto &o : from_dev)
			o["file"] = "disk.img";
		EXPECT_EQ(from_file, from_dev) << describe(opts);
	}
}

// A read of a file that fails part way keeps every report made before it:
// whichever read fails, the reports are the first ones of a clean scan,
// the failure follows, and the status is 2.
TEST_F(ScanDisk, ReadErrorKeepsWhatWasFound)
{
	if (!preload_works())
		GTEST_SKIP() << NO_PRELOAD;
	const std::string clean = expected("disk.img", true);
	const auto faulty_run = [&](unsigned n, Args args) {
		Opts o;
		o.faults = "pread:" + std::to_string(n) + ":5";
		args.push_back("disk.img");
		return info_run(args, o);
	};
	unsigned after_find = 0; // the first read whose failure follows a find
	bool finished = false;
	for (unsigned n = 1; n <= 200 && !finished; n++) {
		const Result r = faulty_run(n, {"-s"});
		if (r.status == 1) {
			// The scan needs fewer reads than n.
			EXPECT_EQ(clean, r.out) << n;
			finished = true;
			continue;
		}
		EXPECT_EQ(2, r.status) << n;
		EXPECT_EQ(sys_err("disk.img", EIO), r.err) << n;
		EXPECT_EQ(0u, clean.rfind(r.out, 0)) << n << ":\n" << r.out;
		EXPECT_TRUE(r.out.empty() || clean.size() == r.out.size() ||
		            clean.compare(r.out.size(), 7, "\nfile: ") == 0)
		        << n << ": a report cut short";
		if (!r.out.empty() && after_find == 0)
			after_find = n;
	}
	EXPECT_TRUE(finished) << "the scan never got through";
	ASSERT_NE(0u, after_find) << "no failure after a find";

	// In JSON, the error's object follows the finds' in the one array.
	const json j = parse_json(faulty_run(after_find, {"-s", "-j"}).out);
	ASSERT_EQ(2u, j.size()) << j;
	EXPECT_EQ(0, j[0]["offset"]);
	EXPECT_EQ("ok", j[0]["verdict"]);
	EXPECT_EQ(strerror(EIO), j[1]["error"]);
}

// A read of a stream that fails reports every header whose bytes, its own
// and its payload's, had all arrived before it, then the failure, status
// 2; whichever read it is. What arrived is what the reads before it
// delivered, from the fault shim's trace. The first image spans more than
// one read of a pipe; the last one's payload is not read at all.
TEST_F(Scan, StreamReadErrorReportsWhatHadArrived)
{
	if (!preload_works())
		GTEST_SKIP() << NO_PRELOAD;
	std::string huge = created(random_bytes(2000, 91));
	put32(huge, 0x288, 0xFFFFFFFF);
	const struct {
		std::uint64_t offset;
		std::string image;
		std::uint64_t needs; // the bytes it needs, from its offset
	} finds[] = {
		{0, created(random_bytes(100000, 89)), 101024},
		// Inside the first one's payload, its last byte the first read's
		// last: reported while the first still waits for its bytes.
		{1024, created(random_bytes(63488, 93)), 64512},
		{std::uint64_t{392} * 512, created(random_bytes(3000, 90)), 4024},
		{std::uint64_t{600} * 512, huge, 1024},
	};
	std::string bytes(1 << 20, '\0');
	for (const auto &f : finds)
		bytes.replace(f.offset, f.image.size(), f.image);
	const std::string log = path("reads.trace");
	bool finished = false;
	unsigned reported = 0; // runs that failed after a report
	for (unsigned n = 1; n <= 100 && !finished; n++) {
		fs::remove(log);
		Opts o;
		o.faults = "read:" + std::to_string(n) + ":5";
		o.trace = log;
		const Result r = fed_run(true, "s.fifo", bytes, [&] {
			return info_run({"-s", "-j", "s.fifo"}, o);
		});
		const json j = parse_json(r.out);
		if (r.status != 2) {
			EXPECT_EQ(1, r.status) << n;
			EXPECT_EQ(std::size(finds), j.size()) << n;
			finished = true;
			continue;
		}
		EXPECT_EQ(sys_err("s.fifo", EIO), r.err) << n;
		// The bytes of the FIFO that the reads before the failing one gave.
		std::uint64_t arrived = 0;
		std::ifstream in(log);
		std::set<long> fds;
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			std::string kind;
			std::string sym;
			unsigned call = 0;
			long fd = -1;
			words >> kind >> call >> fd >> sym;
			if (kind == "open" && line.size() > 7 &&
			    line.compare(line.size() - 7, 7, " s.fifo") == 0)
				fds.insert(fd);
			long long count = 0;
			long long result = 0;
			if (kind == "read" && fds.count(fd) && (words >> count >> result) &&
			    result > 0)
				arrived += static_cast<std::uint64_t>(result);
		}
		std::vector<std::uint64_t> want;
		for (const auto &f : finds)
			if (f.offset + f.needs <= arrived)
				want.push_back(f.offset);
		ASSERT_FALSE(j.empty()) << n;
		std::vector<std::uint64_t> got;
		for (std::size_t i = 0; i + 1 < j.size(); i++)
			got.push_back(j[i]["offset"]);
		EXPECT_EQ(want, got) << "read " << n << ", " << arrived
		                     << " bytes arrived";
		EXPECT_EQ(strerror(EIO), j.back()["error"]) << n;
		reported += !got.empty();
	}
	EXPECT_TRUE(finished) << "the scan never got through";
	EXPECT_NE(0u, reported) << "no failure came after a header had arrived";
}

// A sized standard input that stands at a sector other than 0 is scanned
// from there, its offsets counted from there: what -o 1024 gives of the
// file, 1024 bytes less.
TEST_F(ScanDisk, SizedStandardInputFromWhereItStands)
{
	const Result r = run_bin(
	        "/bin/sh", {"-c", "(dd bs=512 count=2 of=/dev/null status=none && "
	                          "exec " + info_cmd() + " -s -j -) <disk.img"});
	EXPECT_EQ(1, r.status) << r.err;
	json want = parse_json(info_run({"-s", "-j", "-o", "1024", "disk.img"}).out);
	ASSERT_EQ(finds.size() - 1, want.size()) << want;
	for (auto &o : want) {
		o["file"] = "-";
		o["offset"] = o["offset"].get<std::uint64_t>() - 1024;
	}
	EXPECT_EQ(want, parse_json(r.out));
}

// Standard error shows one progress line while a scan runs on a terminal,
// cleared at the end; the report on standard output is the same.
TEST_F(ScanDisk, ProgressLineOnATerminal)
{
	Opts o;
	o.tty_err = true;
	const Result r = info_run({"-s", "disk.img"}, o);
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(expected("disk.img", true), r.out);
	EXPECT_NE(std::string::npos, r.tty.find("scanned ")) << r.tty;
	EXPECT_NE(std::string::npos, r.tty.find(" of 3.0 MiB")) << r.tty;
	const std::string clear = "\r\033[K";
	ASSERT_GE(r.tty.size(), clear.size());
	EXPECT_EQ(clear, r.tty.substr(r.tty.size() - clear.size())) << r.tty;
	EXPECT_EQ(std::string::npos, r.tty.find('\n')) << r.tty;
	// Not a terminal: nothing.
	EXPECT_EQ("", info_run({"-s", "disk.img"}).err);
}

// The progress line changes at most four times a second over the whole
// run, reports included: a sparse file with a header in each of 200 far
// apart pieces of data, each reported and each followed by a redraw, is
// done long before 200 redraws could be due.
TEST_F(Scan, ProgressLineWaitsAfterEachReport)
{
	const std::string image = created(random_bytes(1500, 93));
	write_file("many.img", "");
	constexpr int HEADERS = 200;
	for (int i = 0; i < HEADERS; i++)
		write_at("many.img", image, std::uint64_t{1} * i << 20);
	const auto start = std::chrono::steady_clock::now();
	Opts o;
	o.tty_err = true;
	const Result r = info_run({"-s", "many.img"}, o);
	const double secs = std::chrono::duration<double>(
	                            std::chrono::steady_clock::now() - start)
	                            .count();
	EXPECT_EQ(0, r.status);
	std::size_t draws = 0;
	for (std::size_t at = 0;
	     (at = r.tty.find("scanned ", at)) != std::string::npos; at++)
		draws++;
	EXPECT_GE(draws, 1u) << r.tty;
	EXPECT_LE(static_cast<double>(draws), 2 + 4 * secs)
	        << draws << " redraws in " << secs << " s";
}

// A scan stops at the first report that cannot be written, and says so,
// status 2: with standard output on /dev/full, or on a pipe whose reader
// is gone while SIGPIPE is ignored, it does not wait for the rest of a
// stream that holds a header in its first 3 MiB and then stays open for
// seconds.
TEST_F(Scan, StopsWhenItsOutputFails)
{
	std::string bytes = created(random_bytes(2000, 94));
	bytes.resize(3 << 20);
	const std::string run = info_cmd() + " -s held.fifo";
	struct Case {
		std::string shell;
		int status; // the shell's
		std::string err;
	} const cases[] = {
		{"exec " + run + " >/dev/full", 2, sys_err("standard output", ENOSPC)},
		// The reader, true, is gone before the scan starts: a byte
		// written to the pipe fails. The scan's status comes on
		// standard error after its message.
		{"trap '' PIPE; { while printf x 2>/dev/null; do sleep 0.01; done; " +
		         run + "; echo $? >&2; } | true",
		 0,
		 sys_err("standard output", EPIPE) + "2\n"},
	};
	signal(SIGPIPE, SIG_IGN);
	for (const auto &c : cases) {
		fs::remove(path("held.fifo"));
		ASSERT_EQ(0, mkfifo(path("held.fifo").c_str(), 0600)) << strerror(errno);
		std::mutex m;
		std::condition_variable cv;
		bool done = false;
		std::thread feeder([&] {
			const int fd = open_writer(path("held.fifo"));
			if (fd < 0)
				return;
			for (std::size_t off = 0; off < bytes.size();) {
				const ssize_t n =
				        write(fd, bytes.data() + off, bytes.size() - off);
				if (n <= 0)
					break;
				off += static_cast<std::size_t>(n);
			}
			// Held open until the run is over, or for 4 s.
			std::unique_lock<std::mutex> lock(m);
			cv.wait_for(lock, std::chrono::seconds(4), [&] { return done; });
			close(fd);
		});
		const auto start = std::chrono::steady_clock::now();
		const Result r = run_bin("/bin/sh", {"-c", c.shell});
		const double secs = std::chrono::duration<double>(
		                            std::chrono::steady_clock::now() - start)
		                            .count();
		{
			const std::lock_guard<std::mutex> lock(m);
			done = true;
		}
		cv.notify_one();
		feeder.join();
		EXPECT_EQ(c.status, r.status) << c.shell;
		EXPECT_EQ("", r.out) << c.shell;
		EXPECT_EQ(c.err, r.err) << c.shell;
		EXPECT_LT(secs, 2.5) << c.shell << ": the scan read on after its "
		                                   "output had failed";
	}
}

// A stream is read through a window of its own: headers wherever they
// fall on it are judged on all the bytes they need, as in the file.
TEST_F(Scan, LongStreamGivesWhatTheFileGives)
{
	std::string bytes(5 << 20, '\0');
	std::size_t images = 0;
	for (std::size_t at = 512; at + (160 << 10) < bytes.size();
	     at += 160 << 10, images++) {
		const std::string image = created(random_bytes(
		        100000 + at % 50021, static_cast<unsigned>(at)));
		bytes.replace(at, image.size(), image);
	}
	write_file("long.img", bytes);
	std::thread feeder = feed_fifo("long.fifo", bytes, 1 << 16, 0);
	const Result stream = info_run({"-s", "long.fifo"});
	feeder.join();
	const Result file = info_run({"-s", "long.img"});
	EXPECT_EQ(0, file.status);
	EXPECT_EQ(0, stream.status);
	std::string renamed = file.out;
	for (std::size_t at = 0;
	     (at = renamed.find("file: long.img\n", at)) != std::string::npos;)
		renamed.replace(at, 15, "file: long.fifo\n");
	EXPECT_EQ(renamed, stream.out);
	std::size_t reports = 0;
	for (std::size_t at = 0; (at = file.out.find("crc: ok\n", at)) !=
	                         std::string::npos;
	     at++)
		reports++;
	EXPECT_EQ(images, reports) << file.out;
}

// Images inside images, holes, and files that hold no header.
TEST_F(Scan, NestedSparseAndEmptyOfHeaders)
{
	// An image whose payload carries another, 512 bytes in.
	const std::string inner = created(random_bytes(2000, 80));
	std::string payload = random_bytes(6000, 81);
	payload.replace(512, inner.size(), inner);
	const std::string outer = created(payload);
	write_file("nested.img", outer);

	// The largest payload, with a hole in its middle: zeros to the CRC.
	std::string zeros = random_bytes(180048, 82);
	std::fill(zeros.begin() + 16384, zeros.begin() + 163840, '\0');
	const std::string holed = created(zeros);
	write_file("holed.img", holed.substr(0, 16384 + 1024));
	write_at("holed.img", holed.substr(163840 + 1024), 163840 + 1024);
	// A hole first, then an image off the sectors, found from -o's step.
	const std::string off = created(random_bytes(700, 86));
	write_file("late.img", "");
	write_at("late.img", off, (1 << 20) + 100);
	write_file("random.bin", random_bytes(1 << 20, 83));
	write_file("empty", "");

	struct Case {
		Args args;
		int status;
		std::string out;
	} const cases[] = {
		{{"-s", "nested.img"}, 0,
		 scan_report("nested.img", outer, OK, 0) + "\n" +
		         scan_report("nested.img", inner, OK + LONGER, 1536)},
		{{"-s", "holed.img"}, 0, scan_report("holed.img", holed, OK, 0)},
		{{"-s", "-o", "100", "late.img"}, 0,
		 scan_report("late.img", off, OK, (1 << 20) + 100)},
		{{"-s", "late.img"}, 1, none("late.img")},
		{{"-s", "random.bin", "empty"}, 1,
		 none("random.bin") + "\n" + none("empty")},
		// Past the end: nothing to find.
		{{"-s", "-o", "1G", "nested.img"}, 1, none("nested.img", 1 << 30)},
		{{"-s", "-o", "1", "nested.img"}, 1, none("nested.img", 1)},
	};
	for (const auto &c : cases) {
		const Result r = info_run(c.args);
		EXPECT_EQ(c.status, r.status) << describe(c.args);
		EXPECT_EQ(c.out, r.out) << describe(c.args);
		EXPECT_EQ("", r.err) << describe(c.args);
	}

	const json j = parse_json(info_run({"-s", "-j", "random.bin"}).out);
	EXPECT_EQ(json::array({json_none("random.bin", 1 << 20)}), j);
}

// A hole that lies before the file's end hides nothing after it: an MBR,
// a hole, and an SPL at 8 KiB, the common card layout, read as a file and
// as standard input; the read that comes up short at the hole is not the
// file's end.
TEST_F(Scan, HoleBeforeTheEndHidesNothing)
{
	const std::string image = created(random_bytes(3000, 87));
	write_file("sd.img", random_bytes(512, 88));
	write_at("sd.img", image, 8 << 10);
	for (const bool from_stdin : {false, true}) {
		Opts o;
		if (from_stdin)
			o.stdin_from = "sd.img";
		const std::string name = from_stdin ? "-" : "sd.img";
		const Result r = info_run({"-s", name}, o);
		EXPECT_EQ(0, r.status) << name;
		EXPECT_EQ(scan_report(name, image, OK, 8 << 10), r.out) << name;
		EXPECT_EQ("", r.err) << name;
	}
}

// A process that sleeps with the given environment strings, killed when
// it goes out of scope: its /proc/PID/environ holds them, each ended by a
// zero byte, and says that its size is 0.
class Sleeper {
public:
	explicit Sleeper(std::vector<std::string> env)
	{
		std::vector<char *> envp;
		envp.reserve(env.size() + 1);
		// execve takes char *: each string must stay writable.
		// cppcheck-suppress constVariableReference
		for (auto &e : env)
			envp.push_back(e.data());
		envp.push_back(nullptr);
		pid_ = fork();
		if (pid_ == 0) {
			char sleep[] = "sleep";
			char secs[] = "30";
			char *argv[] = {sleep, secs, nullptr};
			execve("/bin/sleep", argv, envp.data());
			_exit(127);
		}
	}
	~Sleeper()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}
	Sleeper(const Sleeper &) = delete;
	Sleeper &operator=(const Sleeper &) = delete;
	pid_t pid() const { return pid_; }

private:
	pid_t pid_;
};

// A regular file that says its size is 0 and yet holds bytes, as files in
// /proc and /sys do, is scanned to its end, as a stream is, and its find
// is what -o says: here the environment of a process that is an image,
// string by string.
TEST_F(Scan, FileOfSizeZeroIsReadToItsEnd)
{
	const std::string image = created(random_bytes(3000, 92));
	std::vector<std::string> env;
	for (std::size_t from = 0; from <= image.size();) {
		const std::size_t zero = std::min(image.find('\0', from), image.size());
		env.push_back(image.substr(from, zero - from));
		from = zero + 1;
	}
	const Sleeper sleeper(env);
	ASSERT_GT(sleeper.pid(), 0) << strerror(errno);
	const std::string name = "/proc/" + std::to_string(sleeper.pid()) + "/environ";
	// Once sleep runs, its environment is the image and one zero byte.
	const std::string held = image + std::string(1, '\0');
	std::string seen;
	for (int i = 0; i < 500 && seen != held; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		std::ifstream f(name, std::ios::binary);
		seen.assign(std::istreambuf_iterator<char>(f), {});
	}
	ASSERT_EQ(held, seen) << "sleep did not start";
	struct stat st{};
	ASSERT_EQ(0, stat(name.c_str(), &st));
	ASSERT_EQ(0, st.st_size) << name << " says its size";

	const Result scan = info_run({"-s", "-j", name});
	EXPECT_EQ(0, scan.status) << scan.out << scan.err;
	const json found = parse_json(scan.out);
	const json at = parse_json(info_run({"-j", name}).out);
	ASSERT_EQ(1u, found.size()) << found;
	ASSERT_EQ(1u, at.size()) << at;
	EXPECT_EQ("ok", found[0]["verdict"]);
	EXPECT_EQ(at[0], found[0]);
}

// A place is looked at when it holds the bytes up to the end of pofs,
// those past the file's end read as zeros, as -o reads them: a file or a
// stream that ends 656 or 654 bytes after a header's start has that header
// found (too short), one that ends at 653, where pofs's second byte is
// missing, has none.
TEST_F(Scan, EndOfPofsIsWhereAPlaceBegins)
{
	const std::string image = created(random_bytes(500, 95));
	const std::string too_short = UNCHECKED + SHORT_HDR + SHORT_PAYLOAD;
	for (const bool fifo : {false, true}) {
		for (const std::size_t n : {656, 654, 653}) {
			const std::string bytes = image.substr(0, n);
			const std::string name = fifo ? "cut.fifo" : "cut.img";
			if (!fifo)
				write_file(name, bytes);
			const auto scan = [&] { return info_run({"-s", name}); };
			const Result r = fifo ? fed_run(true, name, bytes, scan) : scan();
			const std::string what = name + " of " + std::to_string(n);
			EXPECT_EQ(1, r.status) << what;
			EXPECT_EQ(n >= 654 ? scan_report(name, bytes, too_short, 0)
			                   : none(name),
			          r.out)
			        << what;
		}
	}
}

// A stream that ends one byte after a payload: the scan's length and
// whether it is exact agree with -o's, which stops reading right there.
TEST_F(Scan, StreamOneByteLongerAgreesWithTheOffset)
{
	const std::string bytes = created(random_bytes(1200, 96)) + "x";
	const auto on_fifo = [&](const Args &opts) {
		Args args = opts;
		args.push_back("one.fifo");
		return parse_json(fed_run(true, "one.fifo", bytes, [&] {
			               return info_run(args);
		               }).out);
	};
	const json scan = on_fifo({"-s", "-j"});
	const json at = on_fifo({"-j"});
	ASSERT_EQ(1u, scan.size()) << scan;
	ASSERT_EQ(1u, at.size()) << at;
	EXPECT_EQ(bytes.size(), at[0]["length"]);
	EXPECT_EQ(false, at[0]["length_exact"]);
	EXPECT_EQ(at[0], scan[0]);
}

// Every prefix of an image, from none of its bytes to past its header,
// as the offset reads it: where the place holds both fixed fields (the
// bytes missing at the end read as zeros), the scan finds the header there
// and judges it as -o does; elsewhere it finds none.
TEST_F(Scan, EveryPrefixOfAnImageAsTheOffsetReadsIt)
{
	const std::string image = created(random_bytes(60, 97));
	Args names;
	for (std::size_t n = 0; n <= 1100; n++) {
		names.push_back("p" + std::to_string(n));
		write_file(names.back(), image.substr(0, n));
	}
	Args at = {"-j"};
	Args scan = {"-s", "-j"};
	at.insert(at.end(), names.begin(), names.end());
	scan.insert(scan.end(), names.begin(), names.end());
	const json by_offset = parse_json(info_run(at).out);
	const json by_scan = parse_json(info_run(scan).out);
	ASSERT_EQ(names.size(), by_offset.size());
	ASSERT_EQ(names.size(), by_scan.size());
	unsigned found = 0;
	for (std::size_t n = 0; n < names.size(); n++) {
		const json &o = by_offset[n];
		const json &sc = by_scan[n];
		const json &flags = o["flags"];
		const bool holds = o["verdict"] != "no-header" && flags.is_array() &&
		                   std::find(flags.begin(), flags.end(), "sofs") == flags.end() &&
		                   std::find(flags.begin(), flags.end(), "pofs") == flags.end();
		if (holds) {
			EXPECT_EQ(o, sc) << n << " bytes";
			found++;
		} else {
			EXPECT_EQ("no-header", sc["verdict"]) << n << " bytes: " << o;
			EXPECT_TRUE(sc["sofs"].is_null()) << n << " bytes";
		}
	}
	// From the last two bytes of pofs, read as zeros, on.
	EXPECT_EQ(1101u - 654u, found);
}

// A header that ends a read of 256 KiB, or lies a step before or after
// that, is judged with its payload, which the next read brings: as -o
// judges it, in a file with no holes.
TEST_F(Scan, HeaderAtTheEndOfARead)
{
	const std::string image = created(random_bytes(5000, 98));
	const std::string dense = random_bytes(1 << 20, 99);
	for (const std::uint64_t at : {(256u << 10) - 1536, (256u << 10) - 1024,
	                               (256u << 10) - 512}) {
		std::string bytes = dense;
		bytes.replace(at, image.size(), image);
		write_file("dense.img", bytes);
		const json one = parse_json(
		        info_run({"-j", "-o", std::to_string(at), "dense.img"}).out);
		const json scan = parse_json(info_run({"-s", "-j", "dense.img"}).out);
		ASSERT_EQ(1u, scan.size()) << at << ": " << scan;
		EXPECT_EQ(one[0], scan[0]) << at;
		EXPECT_EQ("ok", scan[0]["verdict"]) << at;
	}
}

// Standard input that is a sparse file, scanned through its data, is left
// where it stood: a second "-" finds the same, and what follows the run
// reads the file from there.
TEST_F(Scan, SparseStandardInputIsLeftWhereItStood)
{
	const std::string image = created(random_bytes(3000, 100));
	write_file("sparse.img", "");
	write_at("sparse.img", image, 1 << 20);
	std::error_code err;
	fs::resize_file(path("sparse.img"), 4 << 20, err);
	ASSERT_FALSE(err) << err.message();
	const std::string one = scan_report("-", image, OK + LONGER, 1 << 20);
	Opts o;
	o.stdin_from = "sparse.img";
	const Result twice = info_run({"-s", "-", "-"}, o);
	EXPECT_EQ(0, twice.status) << twice.err;
	EXPECT_EQ(one + "\n" + one, twice.out);
	const Result then = run_bin(
	        "/bin/sh", {"-c", "{ " + info_cmd() + " -s - >/dev/null; wc -c; } <sparse.img"});
	EXPECT_EQ(std::to_string(4 << 20) + "\n", then.out) << then.err;
}

// With standard output and standard error on one terminal, the progress
// line is taken away before each report: wherever it was drawn, what
// follows it is the clearing, never a report's line.
TEST_F(Scan, ProgressLineIsClearedBeforeEachReport)
{
	const std::string image = created(random_bytes(1500, 97));
	write_file("three.img", "");
	for (std::uint64_t at : {0, 1, 2})
		write_at("three.img", image, at << 20);
	Opts o;
	o.tty_out = true;
	o.tty_err = true;
	const Result r = info_run({"-s", "three.img"}, o);
	EXPECT_EQ(0, r.status);
	const std::string clear = "\r\033[K";
	std::size_t drawn = 0;
	for (std::size_t at = 0;
	     (at = r.tty.find(" found", at)) != std::string::npos; at++, drawn++)
		EXPECT_EQ(clear, r.tty.substr(at + 6, clear.size())) << r.tty;
	// Drawn after the first report, and before the last.
	EXPECT_NE(0u, drawn) << r.tty;
	EXPECT_LT(r.tty.find(" found"), r.tty.rfind("file: three.img")) << r.tty;
}

// With the progress line on, each report is on standard output when it is
// found: a reader of the pipe sees the second one, found right after the
// first, while the input is still open, which stays so until it does, or
// for 3 s.
TEST_F(Scan, ReportReachesAPipeWhileTheInputIsOpen)
{
	const std::string image = created(random_bytes(2000, 98));
	std::string bytes = image;
	bytes.resize(4096);
	bytes += image;
	bytes.resize(3 << 20);
	ASSERT_EQ(0, mkfifo(path("open.fifo").c_str(), 0600)) << strerror(errno);
	signal(SIGPIPE, SIG_IGN);
	bool seen = false;
	std::thread feeder([&] {
		const int fd = open_writer(path("open.fifo"));
		if (fd < 0)
			return;
		for (std::size_t off = 0; off < bytes.size();) {
			const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
			if (n <= 0)
				break;
			off += static_cast<std::size_t>(n);
		}
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		while (!seen && std::chrono::steady_clock::now() < end) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			std::ifstream f(path("out.txt"));
			const std::string got{std::istreambuf_iterator<char>(f), {}};
			seen = got.find("offset: 4096\n") != std::string::npos;
		}
		close(fd);
	});
	Opts o;
	o.tty_err = true;
	const Result r = run_bin("/bin/sh",
	                         {"-c", info_cmd() + " -s open.fifo | cat >out.txt"}, o);
	feeder.join();
	EXPECT_EQ(0, r.status);
	EXPECT_TRUE(seen) << "the report came only once the input had ended";
	EXPECT_EQ(scan_report("open.fifo", bytes, OK + LONGER, 0) + "\n" +
	                  scan_report("open.fifo", bytes.substr(4096), OK + LONGER, 4096),
	          read_file("out.txt"));
}

// The reports of one file are out before the scan opens the next, which
// may wait: a FIFO whose writer comes only once it has seen them.
TEST_F(Scan, ReportsAreOutBeforeTheNextFileIsOpened)
{
	const std::string image = created(random_bytes(2000, 102));
	std::string bytes = image;
	bytes.resize(4096);
	bytes += image;
	write_file("two.img", bytes);
	ASSERT_EQ(0, mkfifo(path("next.fifo").c_str(), 0600)) << strerror(errno);
	std::atomic<bool> seen{false};
	std::thread writer([&] {
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		while (!seen && std::chrono::steady_clock::now() < end) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			std::ifstream f(path("out.txt"));
			const std::string got{std::istreambuf_iterator<char>(f), {}};
			seen = got.find("offset: 4096\n") != std::string::npos;
		}
		const int fd = open_writer(path("next.fifo"));
		if (fd >= 0)
			close(fd);
	});
	const Result r = run_bin(
	        "/bin/sh", {"-c", info_cmd() + " -s two.img next.fifo | cat >out.txt"});
	writer.join();
	EXPECT_EQ("", r.err);
	EXPECT_TRUE(seen) << "the reports came only once the FIFO was open";
	EXPECT_EQ(scan_report("two.img", bytes, OK + LONGER, 0) + "\n" +
	                  scan_report("two.img", image, OK, 4096) + "\n" +
	                  none("next.fifo"),
	          read_file("out.txt"));
}

// Standard output and standard error on one pipe: each message stands on
// a line of its own after the reports of what came before it, in text
// and in JSON, by -o and by a scan, whose reports are held back.
TEST_F(Scan, MessagesComeAfterTheReportsBeforeThem)
{
	const std::string image = created(random_bytes(700, 101));
	write_file("a.img", image);
	write_file("b.img", image);
	const std::string gone = sys_err("missing", ENOENT);
	// A message about a find, while the one before it is held back.
	std::string two = image;
	two.resize(4096);
	two += image;
	write_file("two.img", two);
	for (const bool json_out : {false, true}) {
		const Args args = json_out ? Args{"-s", "-j", "-x", "no/o", "two.img"}
		                           : Args{"-s", "-x", "no/o", "two.img"};
		std::string cmd = info_cmd();
		for (const auto &a : args)
			cmd += " " + a;
		const Result both = run_bin("/bin/sh", {"-c", cmd + " 2>&1"});
		const Result apart = info_run(args);
		const std::string msg0 = sys_err("no/o.0", ENOENT);
		const std::string msg1 = sys_err("no/o.4096", ENOENT);
		ASSERT_EQ(msg0 + msg1, apart.err) << cmd;
		const std::string first = json_out ? "},\n" : "\n\n";
		const std::size_t cut = apart.out.find(first);
		ASSERT_NE(std::string::npos, cut) << cmd << ": " << apart.out;
		const std::size_t at = cut + (json_out ? first.size() : 1);
		const std::size_t start = json_out ? 2 : 0; // after "[\n"
		std::string want = apart.out.substr(0, start);
		want += msg0;
		want += apart.out.substr(start, at - start);
		want += msg1;
		want += apart.out.substr(at);
		EXPECT_EQ(want, both.out) << cmd;
	}
	for (const bool scan : {false, true}) {
		for (const bool json_out : {false, true}) {
			Args args = scan ? Args{"-s"} : Args{};
			if (json_out)
				args.push_back("-j");
			const Args files = {"a.img", "missing", "b.img"};
			std::string cmd = info_cmd();
			for (const auto &a : args)
				cmd += " " + a;
			const Result both = run_bin(
			        "/bin/sh", {"-c", cmd + " a.img missing b.img 2>&1"});
			Args all = args;
			all.insert(all.end(), files.begin(), files.end());
			const Result apart = info_run(all);
			const std::string what = cmd;
			ASSERT_EQ(gone, apart.err) << what;
			// Where the message goes in the output of the run apart: after
			// the first file's report (its last line, or its object's
			// comma) and before the next (its blank line first).
			const std::string first = json_out ? "},\n" : "\n\n";
			const std::size_t cut = apart.out.find(first);
			ASSERT_NE(std::string::npos, cut) << what << ": " << apart.out;
			const std::size_t at = cut + (json_out ? first.size() : 1);
			EXPECT_EQ(apart.out.substr(0, at) + gone + apart.out.substr(at),
			          both.out)
			        << what;
		}
	}
}

// A scan's reports are held back and put out a few times a second, not
// each as it is found: no more writes than the buffer's filling makes and
// a few, for a file with a header in every KiB.
TEST_F(Scan, ReportsAreNotWrittenOneByOne)
{
	// strace would trace the emulator, not the program.
	if (!info_wrapper().empty() || access("/usr/bin/strace", X_OK) != 0)
		GTEST_SKIP() << "strace is not installed, or would trace the wrapper";
	const std::string image = created("");
	std::string bytes;
	for (int i = 0; i < 2048; i++)
		bytes += image;
	write_file("many.img", bytes);
	Opts o;
	o.env = "LSAN_OPTIONS=detect_leaks=0"; // LeakSanitizer cannot work under ptrace
	const Result r = run_bin(info_bin(), {"-s", "many.img"}, o,
	                         {"/usr/bin/strace", "-o", path("log"), "-e",
	                          "trace=write"});
	ASSERT_EQ(0, r.status) << r.err;
	std::istringstream log(read_file("log"));
	unsigned writes = 0;
	for (std::string line; std::getline(log, line);)
		writes += line.rfind("write(1,", 0) == 0;
	std::size_t finds = 0;
	for (std::size_t at = 0; (at = r.out.find("file: many.img\n", at)) !=
	                         std::string::npos;
	     at++)
		finds++;
	EXPECT_EQ(2048u, finds);
	// The buffer's own writes, of 4 KiB at least, and a few more.
	EXPECT_LE(writes, r.out.size() / 4096 + 8) << r.out.size() << " bytes";
	EXPECT_GE(writes, 1u);
}

// Each file is closed once it is read: more files than a lowered limit of
// open files allows are each read, by -o and by a scan.
TEST_F(Scan, EachFileIsClosed)
{
	const std::string image = created(random_bytes(800, 99));
	write_file("one.img", image);
	std::string names;
	std::string each_o;
	std::string each_s;
	for (int i = 0; i < 40; i++) {
		names += " one.img";
		each_o += (i ? "\n" : "") + report("one.img", image, OK);
		each_s += (i ? "\n" : "") + scan_report("one.img", image, OK, 0);
	}
	for (const bool scan : {false, true}) {
		const Result r = run_bin(
		        "/bin/sh", {"-c", "ulimit -n 16 && exec " + info_cmd() +
		                                  (scan ? " -s" : "") + names});
		EXPECT_EQ(0, r.status) << scan;
		EXPECT_EQ(scan ? each_s : each_o, r.out) << scan;
		EXPECT_EQ("", r.err) << scan;
	}
}

// A terminal as standard input ends at one ^D: a read that returned 0 is
// the end, and nothing more is read (a second read would wait for more).
TEST_F(Scan, OneCtrlDEndsATerminal)
{
	struct Case {
		Args args;
		int status;
		std::string out;
	} const cases[] = {
		{{"-s", "-"}, 1, none("-")},
		{{"-s", "-o", "1K", "-"}, 1, none("-", 1024)},
		{{"-"}, 1, report("-", "", UNCHECKED + SOFS + POFS + SHORT_HDR)},
		{{"-o", "1K", "-"}, 1,
		 report("-", "", UNCHECKED + SOFS + POFS + SHORT_HDR, 1024)},
	};
	for (const auto &c : cases) {
		Opts o;
		o.tty_in = true;
		o.typed = "\x04";
		const Result r = info_run(c.args, o);
		EXPECT_EQ(c.status, r.status) << describe(c.args);
		EXPECT_EQ(c.out, r.out) << describe(c.args);
		EXPECT_EQ("", r.err) << describe(c.args);
	}
}

// Holes are skipped, not read: a sparse file of 1 TiB, far more than could
// be read in the time given, with an image at each end.
TEST_F(Scan, SparseTerabyteIsScannedThroughItsData)
{
	const std::string image = created(random_bytes(4000, 84));
	constexpr std::uint64_t TIB = std::uint64_t{1} << 40;
	write_file("huge.img", image);
	std::error_code err;
	fs::resize_file(path("huge.img"), TIB, err);
	if (err)
		GTEST_SKIP() << "no sparse file of 1 TiB here: " << err.message();
	write_at("huge.img", image, TIB - (1 << 20));
	const Result r = info_run({"-s", "huge.img"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(scan_report("huge.img", image, OK + LONGER, 0) + "\n" +
	                  scan_report("huge.img", image, OK + LONGER, TIB - (1 << 20)),
	          r.out);
}

// A file that cannot be scanned is reported and the others are scanned.
TEST_F(Scan, BadFilesAmongGoodOnes)
{
	const std::string image = created(random_bytes(1500, 85));
	write_file("good.img", image);
	write_file("locked.img", image);
	fs::permissions(path("locked.img"), fs::perms::none);
	fs::create_directory(path("folder"));
	const std::string good = scan_report("good.img", image, OK, 0);
	Opts o;
	o.unprivileged = true;
	const Result r = info_run(
	        {"-s", "folder", "good.img", "missing", "locked.img", "good.img"}, o);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(good + "\n" + good, r.out);
	EXPECT_EQ(sys_err("folder", EISDIR) + sys_err("missing", ENOENT) +
	                  sys_err("locked.img", EACCES),
	          r.err);

	const json j = parse_json(info_run({"-s", "-j", "missing", "good.img"}).out);
	ASSERT_EQ(2u, j.size());
	EXPECT_EQ(strerror(ENOENT), j[0]["error"]);
	EXPECT_EQ("ok", j[1]["verdict"]);
}

// Media crafted to have a header at every 512-byte step, their payloads
// overlapping: most of the largest plen, some short, the last ones cut off
// by the end, and a few bytes flipped so that every payload over them
// fails. Every find's verdict and CRC are those of its own bytes, as -o
// gives them at that place, in a file, a stream (across the window's
// edges) and standard input.
TEST_F(Scan, HeaderAtEveryStepEachJudgedOnItsOwnBytes)
{
	constexpr std::size_t SIZE = (9 << 18) + 100000;
	constexpr std::size_t PLACES = SIZE / 512;
	std::string bytes = random_bytes(SIZE, 90);
	const auto plen_at = [](std::size_t k) -> std::uint32_t {
		const std::uint32_t some[] = {0, 1, 511, 512, 513, 5000};
		return k % 37 == 5 ? some[k / 37 % 6] : 180048;
	};
	// Field by field: a header's fields lie among the next one's bytes.
	for (std::size_t k = 0; k < PLACES; k++) {
		put32(bytes, k * 512 + 0x000, 0x240);
		put32(bytes, k * 512 + 0x004, BOFS_DEFAULT);
		put32(bytes, k * 512 + 0x284, VERS_DEFAULT);
		put32(bytes, k * 512 + 0x288, plen_at(k));
		put32(bytes, k * 512 + 0x28C, 0x400);
	}
	// From the last to the first: each pcrc lies only in the payloads of
	// the headers before it.
	const auto *u = reinterpret_cast<const unsigned char *>(bytes.data());
	for (std::size_t k = PLACES; k-- > 0;) {
		const std::size_t from = k * 512 + 1024;
		if (from + plen_at(k) <= SIZE)
			put32(bytes, k * 512 + 0x290, zlib_crc32(u + from, plen_at(k)));
	}
	// Flipped where no header has a field: every payload over them fails.
	const std::size_t flips[] = {700000, 2100001};
	for (const std::size_t at : flips)
		bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
	write_file("crafted.img", bytes);

	std::vector<std::string> verdicts(PLACES);
	std::size_t mismatches = 0;
	for (std::size_t k = 0; k < PLACES; k++) {
		const std::size_t from = k * 512 + 1024;
		const std::size_t to = from + plen_at(k);
		bool flipped = false;
		for (const std::size_t at : flips)
			flipped = flipped || (from <= at && at < to);
		verdicts[k] = to > SIZE ? "too-short" : flipped ? "mismatch" : "ok";
		mismatches += to <= SIZE && flipped ? 1 : 0;
	}
	ASSERT_GT(mismatches, 600u);

	const auto check = [&](const json &scan, const std::string &what) {
		ASSERT_EQ(PLACES, scan.size()) << what;
		for (std::size_t k = 0; k < PLACES; k++) {
			ASSERT_EQ(k * 512, scan[k]["offset"]) << what;
			ASSERT_EQ(verdicts[k], scan[k]["verdict"]) << what << " at " << k * 512;
		}
	};
	const json file = parse_json(info_run({"-s", "-j", "crafted.img"}).out);
	check(file, "file");
	const Result stream = fed_run(true, "c.fifo", bytes, [&] {
		return info_run({"-s", "-j", "c.fifo"});
	});
	const json from_fifo = parse_json(stream.out);
	check(from_fifo, "FIFO");
	Opts o;
	o.stdin_from = "crafted.img";
	const json from_stdin = parse_json(info_run({"-s", "-j", "-"}, o).out);
	check(from_stdin, "standard input");
	// Key for key what -o says, at places about the flipped bytes, the
	// window's edges and the end.
	for (const std::size_t k : {std::size_t{0}, std::size_t{5}, std::size_t{1366},
	                            std::size_t{1367}, std::size_t{3750},
	                            std::size_t{4096}, std::size_t{4102},
	                            std::size_t{4400}, PLACES - 1}) {
		const std::string at = std::to_string(k * 512);
		const json one = parse_json(info_run({"-j", "-o", at, "crafted.img"}).out);
		ASSERT_EQ(1u, one.size()) << at;
		EXPECT_EQ(one[0], file[k]) << at;
		json renamed = from_fifo[k];
		renamed["file"] = "crafted.img";
		json one_stream = parse_json(
		        fed_run(true, "c.fifo", bytes, [&] {
			        return info_run({"-j", "-o", at, "c.fifo"});
		        }).out);
		ASSERT_EQ(1u, one_stream.size()) << at;
		one_stream[0]["file"] = "crafted.img";
		EXPECT_EQ(one_stream[0], renamed) << at;
	}
}

// A header before a long hole, its payload running into the hole: the
// hole's zeros are in its CRC, though the hole is not read; and a header
// after the hole is found.
TEST_F(Scan, PayloadThatRunsIntoALongHole)
{
	std::string payload = random_bytes(180048, 91);
	std::fill(payload.begin() + 60000, payload.end(), '\0');
	const std::string before = created(payload);
	const std::string after = created(random_bytes(3000, 92));
	constexpr std::uint64_t AFTER = 8 << 20;
	write_file("gap.img", before.substr(0, 1024 + 60000));
	write_at("gap.img", after, AFTER);
	struct stat st{};
	ASSERT_EQ(0, stat(path("gap.img").c_str(), &st));
	if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= AFTER)
		GTEST_SKIP() << "this file system keeps no holes";
	const Result r = info_run({"-s", "gap.img"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(scan_report("gap.img", before, OK + LONGER, 0) + "\n" +
	                  scan_report("gap.img", after, OK, AFTER),
	          r.out);
}

// Holes are looked for only in a file that has fewer blocks than its size:
// a file written whole is read without a single SEEK_DATA or SEEK_HOLE
// (on tmpfs each walks the whole file), a sparse one with them; both get
// their header found.
TEST_F(Scan, HolesLookedForOnlyWhereBlocksAreFewer)
{
	if (!preload_works())
		GTEST_SKIP() << NO_PRELOAD;
	const std::string image = created(random_bytes(5000, 94));
	std::string dense = random_bytes(1 << 20, 95);
	dense.replace(0, image.size(), image);
	write_file("dense.img", dense);
	write_file("sparse.img", image);
	std::error_code err;
	fs::resize_file(path("sparse.img"), 4 << 20, err);
	ASSERT_FALSE(err) << err.message();
	struct stat st{};
	ASSERT_EQ(0, stat(path("dense.img").c_str(), &st));
	if (static_cast<std::uint64_t>(st.st_blocks) * 512 < dense.size())
		GTEST_SKIP() << "this file system keeps fewer blocks than it is given";
	for (const bool sparse : {false, true}) {
		const std::string name = sparse ? "sparse.img" : "dense.img";
		const std::string log = path(name + ".trace");
		Opts o;
		o.trace = log;
		const Result r = info_run({"-s", name}, o);
		EXPECT_EQ(0, r.status) << name;
		EXPECT_EQ(scan_report(name, image, OK + LONGER, 0), r.out) << name;
		unsigned lookups = 0;
		std::ifstream in(log);
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			std::string kind;
			std::string sym;
			unsigned call = 0;
			long fd = -1;
			long long off = 0;
			int whence = -1;
			words >> kind >> call >> fd >> sym >> off >> whence;
			lookups += kind == "lseek" && (whence == SEEK_DATA || whence == SEEK_HOLE);
		}
		EXPECT_EQ(sparse, lookups > 0) << name << ": " << lookups << " lookups";
	}
}

// --length N: headers only at the places in the N bytes from the offset
// on, a header at the range's last place reported whole though its
// payload lies past the range, one at the range's end not, nor one in the
// bytes past the range that the payload brought in; from a file, a FIFO
// and standard input alike.
class ScanRange : public Scan {
protected:
	static constexpr std::uint64_t A = 1 << 20; // a header here
	static constexpr std::uint64_t C = A + 5120; // one in A's payload
	static constexpr std::uint64_t B = 3 << 19; // and one here
	std::string a_image, b_image, c_image, disk;

	void SetUp() override
	{
		Scan::SetUp();
		c_image = created(random_bytes(3000, 98));
		a_image = created(random_bytes(4096, 96) + c_image +
		                  random_bytes(12000, 99));
		b_image = created(random_bytes(3000, 97));
		disk.assign(3 << 20, '\0');
		disk.replace(A, a_image.size(), a_image);
		disk.replace(B, b_image.size(), b_image);
		write_file("disk.img", disk);
	}

	// The report of the find at place at.
	std::string find(const std::string &name, std::uint64_t at) const
	{
		return scan_report(name, at == A ? a_image : at == B ? b_image : c_image,
		                   OK + LONGER, at);
	}
};

TEST_F(ScanRange, OnlyTheRangesPlacesEachHeaderWhole)
{
	const auto n = [](std::uint64_t v) { return std::to_string(v); };
	struct Case {
		Args range;                       // -l, and -o
		std::vector<std::uint64_t> found;
	} const cases[] = {
		{{"-l", n(A + 512)}, {A}}, // A at N-512, its payload past N
		{{"-l", n(A + 1)}, {A}},
		{{"-l", n(A)}, {}},        // A at N
		{{"-l", n(C)}, {A}},
		{{"-l", n(C + 1)}, {A, C}},
		{{"-l", n(B)}, {A, C}},
		{{"-l", n(B + 1)}, {A, C, B}},
		{{"--length=0"}, {}},
		{{"-l", "1G"}, {A, C, B}}, // past the end: to the end
		{{"-o", n(A), "-l", "512"}, {A}},
		{{"-o", n(C + 512), "-l", n(B - C - 512)}, {}},
		{{"-o", n(C + 512), "-l", n(B - C - 511)}, {B}},
	};
	for (const char *how : {"file", "FIFO", "standard input"}) {
		const bool fifo = strcmp(how, "FIFO") == 0;
		const bool in = strcmp(how, "standard input") == 0;
		const std::string name = fifo ? "d.fifo" : in ? "-" : "disk.img";
		for (const auto &c : cases) {
			Args args{"-s"};
			args.insert(args.end(), c.range.begin(), c.range.end());
			args.push_back(name);
			Opts o;
			if (in)
				o.stdin_from = "disk.img";
			const Result r = fed_run(fifo, "d.fifo", disk,
			                         [&] { return info_run(args, o); });
			std::string want;
			for (const std::uint64_t at : c.found)
				want += (want.empty() ? "" : "\n") + find(name, at);
			const std::string offset = c.range[0] == "-o" ? c.range[1] : "0";
			if (want.empty())
				want = none(name, std::stoull(offset));
			std::string what = how;
			for (const auto &w : c.range)
				what += " " + w;
			EXPECT_EQ(want, r.out) << what;
			EXPECT_EQ(c.found.empty() ? 1 : 0, r.status) << what;
			EXPECT_EQ("", r.err) << what;
		}
	}
}

// A scan of a range reads the range and the payload of a header in it
// that goes on past its end, and nothing more of a file or a stream; the
// progress line counts to the range's end; no header in the range is
// said with the bytes looked at.
TEST_F(ScanRange, ReadsTheRangeAndThePayloadPastIt)
{
	if (!preload_works())
		GTEST_SKIP() << NO_PRELOAD;
	// A range that ends in A's payload: the payload's end and the byte
	// after it, that says whether the file goes on. One that ends past
	// every payload: the range, and the bytes past it that its last place
	// needs to be looked at (its fixed fields, up to pofs: 656 bytes).
	const std::uint64_t payload_end = A + a_image.size();
	// And a range of zeros alone. A FIFO is read from its start; a file
	// from the offset.
	struct Case {
		std::uint64_t offset, length, least, most;
		int status;
	} const cases[] = {
		{0, A + 512, payload_end, payload_end + 1, 0},
		{0, 2 << 20, 2 << 20, (2 << 20) - 512 + 656, 0},
		{2 << 20, 1 << 19, 1 << 19, (1 << 19) - 512 + 656, 1},
	};
	for (const auto &c : cases)
		for (const char *how : {"file", "FIFO", "standard input"}) {
			const bool fifo = strcmp(how, "FIFO") == 0;
			const bool in = strcmp(how, "standard input") == 0;
			const std::string log = path("scan.trace");
			fs::remove(log);
			Opts o;
			o.trace = log;
			if (in)
				o.stdin_from = "disk.img";
			const std::string name = fifo ? "d.fifo" : in ? "-" : "disk.img";
			const Result r = fed_run(fifo, "d.fifo", disk, [&] {
				return info_run({"-s", "-o", std::to_string(c.offset), "-l",
				                 std::to_string(c.length), name},
				                o);
			});
			EXPECT_EQ(c.status, r.status) << name << " " << c.length;
			if (c.offset == 0) {
				EXPECT_EQ(find(name, A),
				          r.out.substr(0, find(name, A).size()))
				        << name << " " << c.length;
			}
			std::uint64_t bytes = 0;
			std::ifstream trace(log);
			for (std::string line; std::getline(trace, line);) {
				std::istringstream words(line);
				std::string kind;
				std::string sym;
				unsigned call = 0;
				long fd = -1;
				std::size_t count = 0;
				long long got = 0;
				words >> kind >> call >> fd >> sym >> count >> got;
				if ((kind == "read" || kind == "pread") && got > 0)
					bytes += static_cast<std::uint64_t>(got);
			}
			const std::uint64_t skipped = fifo ? c.offset : 0;
			EXPECT_GE(bytes, skipped + c.least) << name << " " << c.length;
			EXPECT_LE(bytes, skipped + c.most) << name << " " << c.length;
		}

	Opts o;
	o.tty_err = true;
	// 1020 KiB from 4 KiB: to A, short of it.
	const Result r = info_run({"-s", "-l", "1020K", "-o", "4K", "disk.img"}, o);
	EXPECT_EQ(none("disk.img", 4096), r.out);
	EXPECT_NE(std::string::npos, r.tty.find(" of 1.0 MiB")) << r.tty;
	EXPECT_EQ(std::string::npos, r.tty.find(" of 3.0 MiB")) << r.tty;
	const json j = parse_json(info_run({"-s", "-j", "-l", "1020K", "-o", "4K",
	                                    "disk.img"}).out);
	ASSERT_EQ(1u, j.size()) << j;
	EXPECT_EQ(1020u << 10, j[0]["length"]) << j;
	// A range past the end: the bytes to the end.
	const json k = parse_json(info_run({"-s", "-j", "-l", "1G", "-o",
	                                    std::to_string((5 << 19) + 4096),
	                                    "disk.img"}).out);
	ASSERT_EQ(1u, k.size()) << k;
	EXPECT_EQ((1u << 19) - 4096, k[0]["length"]) << k;
}

} // namespace
