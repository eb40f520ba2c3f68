// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark-info --scan: every header in a disk image,
// read as a file, a FIFO, standard input and a block device; nested and
// sparse images, files without a header, files that cannot be read, and
// the progress line on a terminal.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

using namespace e2e;
using nlohmann::json;

const std::string OK = "crc: ok\n";
const std::string EMMC = "crc: emmc marker, not checked\n";
const std::string OUT_OF_BOUNDS = "crc: not checked, payload out of bounds\n";
const std::string PLEN = "flag: plen is over 180048\n";
const std::string SHORT_PAYLOAD = "flag: file is shorter than pofs + plen\n";
const std::string LONGER = "note: file goes on after the payload\n";

std::uint32_t get32(const std::string &b, std::size_t off)
{
	std::uint32_t v = 0;
	for (std::size_t i = 4; i-- > 0;)
		v = v << 8 | static_cast<unsigned char>(b[off + i]);
	return v;
}

std::string mismatch(const std::string &payload)
{
	char buf[64];
	snprintf(buf, sizeof buf, "crc: mismatch, computed 0x%08x\n",
	         zlib_crc32(reinterpret_cast<const unsigned char *>(payload.data()),
	                    payload.size()));
	return buf;
}

// The report on a header found at offset of the file name: the header's
// bytes are those at the start of image; then the given verdict and flag
// lines.
std::string report(const std::string &name, std::uint64_t offset,
                   const std::string &image, const std::string &tail)
{
	std::string s = "file: " + name + "\noffset: " + std::to_string(offset) +
	                "\n";
	for (const auto &[field, off] :
	     {std::pair<const char *, std::size_t>{"sofs", 0x000}, {"bofs", 0x004},
	      {"vers", 0x284}, {"plen", 0x288}, {"pofs", 0x28C}, {"pcrc", 0x290}}) {
		char line[32];
		snprintf(line, sizeof line, "%s: 0x%08x\n", field, get32(image, off));
		s += line;
	}
	return s + tail;
}

std::string none(const std::string &name, std::uint64_t offset = 0)
{
	return "file: " + name + "\noffset: " + std::to_string(offset) +
	       "\nno header found\n";
}

json parse_json(const std::string &out)
{
	try {
		return json::parse(out);
	} catch (const json::exception &e) {
		ADD_FAILURE() << e.what() << " in:\n" << out;
		return json::array();
	}
}

class Scan : public Quenmark {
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

	Result info_run(const Args &args, const Opts &o = {}) const
	{
		return run_bin(QUENMARK_INFO_BIN, args, o);
	}

	// Runs quenmark-info with its standard error on a pseudo-terminal and
	// its standard output on a pipe; err is what the terminal received.
	Result terminal_run(const Args &args) const
	{
		Result r{-1, {}, {}};
		const int master = posix_openpt(O_RDWR | O_NOCTTY);
		if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
			ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
			return r;
		}
		const std::string slave = ptsname(master);
		int out[2];
		EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
		std::vector<std::string> words{QUENMARK_INFO_BIN};
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		argv.reserve(words.size() + 1);
		// execv takes char *: each string must stay writable.
		// cppcheck-suppress constVariableReference
		for (auto &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);
		const std::string where = dir.string();

		const pid_t pid = fork();
		if (pid == 0) {
			const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
			if (tty < 0 || dup2(tty, 2) < 0 || dup2(out[1], 1) < 0 ||
			    chdir(where.c_str()) < 0)
				_exit(126);
			execv(argv[0], argv.data());
			_exit(127);
		}
		close(out[1]);
		char buf[4096];
		for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
			r.out.append(buf, static_cast<std::size_t>(n));
		close(out[0]);
		int status = 0;
		EXPECT_EQ(pid, waitpid(pid, &status, 0));
		r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
		// The terminal keeps what was written once the writer is gone;
		// reading past it fails with EIO.
		for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
			r.err.append(buf, static_cast<std::size_t>(n));
		close(master);
		return r;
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
			{1 << 20, damaged, mismatch(damaged.substr(1024)) + LONGER,
			 mismatch(damaged.substr(1024)) + LONGER},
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
			     report(name, f.offset, f.image, sized ? f.sized : f.stream);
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

// A read that fails part way keeps every report made before it: whichever
// read fails, of a file or of a FIFO, the reports are the first ones of a
// clean scan, the failure follows, and the status is 2.
TEST_F(ScanDisk, ReadErrorKeepsWhatWasFound)
{
	struct Case {
		std::string name, call; // the file, and the call that fails
		bool fifo;
	} const cases[] = {
		{"disk.img", "pread", false},
		{"d.fifo", "read", true},
	};
	for (const auto &c : cases) {
		const std::string clean = expected(c.name, !c.fifo);
		const auto faulty_run = [&](unsigned n, const Args &opts) {
			Opts o;
			o.faults = c.call + ":" + std::to_string(n) + ":5";
			Args args = opts;
			args.push_back(c.name);
			return fed_run(c.fifo, "d.fifo", disk,
			               [&] { return info_run(args, o); });
		};
		unsigned after_find = 0; // the first read whose failure follows a find
		bool finished = false;
		for (unsigned n = 1; n <= 200 && !finished; n++) {
			const Result r = faulty_run(n, {"-s"});
			if (r.status == 1) {
				// The scan needs fewer reads than n.
				EXPECT_EQ(clean, r.out) << c.name << " " << n;
				finished = true;
				continue;
			}
			EXPECT_EQ(2, r.status) << c.name << " " << n;
			EXPECT_EQ(sys_err(c.name, EIO), r.err) << c.name << " " << n;
			EXPECT_EQ(0u, clean.rfind(r.out, 0)) << n << ":\n" << r.out;
			EXPECT_TRUE(r.out.empty() || clean.size() == r.out.size() ||
			            clean.compare(r.out.size(), 7, "\nfile: ") == 0)
			        << c.name << " " << n << ": a report cut short";
			if (!r.out.empty() && after_find == 0)
				after_find = n;
		}
		EXPECT_TRUE(finished) << c.name << ": the scan never got through";
		ASSERT_NE(0u, after_find) << c.name << ": no failure after a find";

		// In JSON, the error's object follows the finds' in the one
		// array. (How a FIFO's bytes come in pieces varies from run to
		// run, and with it which read follows a find.)
		if (c.fifo)
			continue;
		const json j = parse_json(faulty_run(after_find, {"-s", "-j"}).out);
		ASSERT_EQ(2u, j.size()) << j;
		EXPECT_EQ(0, j[0]["offset"]);
		EXPECT_EQ("ok", j[0]["verdict"]);
		EXPECT_EQ(strerror(EIO), j[1]["error"]);
	}
}

// Standard error shows one progress line while a scan runs on a terminal,
// cleared at the end; the report on standard output is the same.
TEST_F(ScanDisk, ProgressLineOnATerminal)
{
	const Result r = terminal_run({"-s", "disk.img"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(expected("disk.img", true), r.out);
	EXPECT_NE(std::string::npos, r.err.find("scanned ")) << r.err;
	EXPECT_NE(std::string::npos, r.err.find(" of 3.0 MiB")) << r.err;
	const std::string clear = "\r\033[K";
	ASSERT_GE(r.err.size(), clear.size());
	EXPECT_EQ(clear, r.err.substr(r.err.size() - clear.size())) << r.err;
	EXPECT_EQ(std::string::npos, r.err.find('\n')) << r.err;
	// Not a terminal: nothing.
	EXPECT_EQ("", info_run({"-s", "disk.img"}).err);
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
		 report("nested.img", 0, outer, OK) + "\n" +
		         report("nested.img", 1536, inner, OK + LONGER)},
		{{"-s", "holed.img"}, 0, report("holed.img", 0, holed, OK)},
		{{"-s", "-o", "100", "late.img"}, 0,
		 report("late.img", (1 << 20) + 100, off, OK)},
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
	json want = {{"file", "random.bin"}, {"offset", 0}, {"error", nullptr},
	             {"verdict", "no-header"}, {"length", 1 << 20},
	             {"length_exact", true}, {"compare", nullptr},
	             {"first_difference", nullptr}};
	for (const char *key : {"sofs", "bofs", "vers", "plen", "pofs", "pcrc",
	                        "crc", "flags", "trailing_data"})
		want[key] = nullptr;
	EXPECT_EQ(json::array({want}), j);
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
	const Result r = run_bin("/usr/bin/timeout",
	                         {"20", QUENMARK_INFO_BIN, "-s", "huge.img"});
	EXPECT_EQ(0, r.status) << "124 is a timeout";
	EXPECT_EQ(report("huge.img", 0, image, OK + LONGER) + "\n" +
	                  report("huge.img", TIB - (1 << 20), image, OK + LONGER),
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
	const std::string good = report("good.img", 0, image, OK);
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

} // namespace
