// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark-info --compare and --extract: the answers
// against an image and a bare SPL, at -o and in a scan of a file, a FIFO,
// standard input and a block device; builds that are refused; payloads
// written whole or not at all, under faults too; what is refused and
// what clashes.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_info.h"

namespace {

using namespace e2e;
using nlohmann::json;

const std::string SPL = random_bytes(3000, 80);
const std::string NOT_CONSISTENT =
        "extract: not written, the header is not consistent (--force writes "
        "it)\n";

// The files and links in a folder, by name.
std::set<std::string> listing(const fs::path &dir)
{
	std::set<std::string> names;
	for (const auto &e : fs::directory_iterator(dir))
		names.insert(e.path().filename().string());
	return names;
}

// The lines of out that begin with prefix, and out without them.
std::pair<std::string, std::string> split_lines(const std::string &out,
                                                const std::string &prefix)
{
	std::istringstream in(out);
	std::string picked;
	std::string rest;
	for (std::string line; std::getline(in, line);)
		(line.rfind(prefix, 0) == 0 ? picked : rest) += line + "\n";
	return {picked, rest};
}

class Compare : public QuenmarkInfo {
protected:
	// The images of SPL that the tables use: the build as quenmark -c makes
	// it, as quenmark -i -a 400000 leaves it, with another version, with
	// two payload bytes changed, five bytes longer, cut 1000 bytes short,
	// and bytes that hold no header.
	void SetUp() override
	{
		QuenmarkInfo::SetUp();
		write_file("spl.bin", SPL);
		write_file("spl.img", created(SPL));
		write_file("emmc.img", fixed_image(created(SPL), 0x400000));
		write_file("vers.img", created(SPL, BOFS_DEFAULT, 0x02020202));
		std::string damaged = created(SPL);
		damaged[1024 + 100] ^= 1;
		damaged[1024 + 2000] ^= 1;
		write_file("damaged.img", damaged);
		write_file("long.img", created(SPL + "abcde"));
		write_file("cut.img", created(SPL).substr(0, 1024 + 2000));
		write_file("zeros.img", std::string(2048, '\0'));
	}
};

// Each header gets its answer, against an image and against the bare SPL,
// and the report is the one without --compare and the compare line; a
// header that differs makes the status 1.
TEST_F(Compare, AnswersAgainstAnImageAndABareSpl)
{
	const struct {
		const char *build, *file;
		int status;
		std::string line;
	} cases[] = {
		{"spl.img", "spl.img", 0, "compare: same\n"},
		{"spl.img", "emmc.img", 0, "compare: emmc-patched\n"},
		{"spl.img", "vers.img", 1,
		 "compare: differs, header differs in vers\n"},
		{"spl.img", "damaged.img", 1,
		 "compare: differs, first difference at payload byte 100, 2 bytes "
		 "differ\n"},
		{"spl.img", "long.img", 1,
		 "compare: differs, plen 3005, the build's 3000, first difference "
		 "at payload byte 3000, 5 bytes differ\n"},
		{"spl.img", "cut.img", 1,
		 "compare: differs, payload ends after 2000 of 3000 bytes, first "
		 "difference at payload byte 2000, 1000 bytes differ\n"},
		{"spl.img", "zeros.img", 1, ""}, // no header: nothing to compare
		{"emmc.img", "spl.img", 1,
		 "compare: differs, header differs in bofs, pcrc\n"},
		{"emmc.img", "emmc.img", 0, "compare: same\n"},
		{"spl.bin", "spl.img", 0, "compare: same\n"},
		{"spl.bin", "emmc.img", 0, "compare: emmc-patched\n"},
		{"spl.bin", "vers.img", 0, "compare: same\n"},
		{"spl.bin", "damaged.img", 1,
		 "compare: differs, first difference at payload byte 100, 2 bytes "
		 "differ\n"},
		{"spl.bin", "long.img", 1,
		 "compare: differs, plen 3005, the build's 3000, first difference "
		 "at payload byte 3000, 5 bytes differ\n"},
	};
	for (const auto &c : cases) {
		const Result plain = info_run({c.file});
		const Result r = info_run({"-C", c.build, c.file});
		const std::string what = std::string(c.build) + " " + c.file;
		EXPECT_EQ(c.status, r.status) << what;
		EXPECT_EQ(plain.out + c.line, r.out) << what;
		EXPECT_EQ("", r.err) << what;
	}
	// A file that cannot be read has nothing to compare either.
	const Result r = info_run({"--compare=spl.bin", "nope.img", "spl.img"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(info_run({"spl.img"}).out + "compare: same\n", r.out);
	EXPECT_EQ(sys_err("nope.img", ENOENT), r.err);
	// Each place is compared alone, read in pieces or, for standard input
	// that a second "-" reports again, kept whole: nothing of one place
	// reaches the next one's answer.
	Opts in;
	in.stdin_from = "damaged.img";
	const std::string damaged =
	        info_run({"-"}, in).out +
	        "compare: differs, first difference at payload byte 100, 2 "
	        "bytes differ\n";
	const Result m = info_run(
	        {"-C", "spl.img", "-", "nope.img", "spl.img", "cut.img", "-"}, in);
	EXPECT_EQ(2, m.status);
	EXPECT_EQ(damaged + "\n" + info_run({"spl.img"}).out +
	                  "compare: same\n\n" + info_run({"cut.img"}).out +
	                  "compare: differs, payload ends after 2000 of 3000 "
	                  "bytes, first difference at payload byte 2000, 1000 "
	                  "bytes differ\n\n" +
	                  damaged,
	          m.out);
}

// The two keys are in every object: the answer and the first differing
// payload byte, or null.
TEST_F(Compare, JsonKeys)
{
	const Result r = info_run({"-j", "-C", "spl.img", "spl.img", "emmc.img",
	                           "damaged.img", "vers.img", "zeros.img",
	                           "nope.img"});
	EXPECT_EQ(2, r.status);
	const json j = json::parse(r.out);
	const struct {
		json compare, first;
	} want[] = {
		{"same", nullptr},    {"emmc-patched", nullptr}, {"differs", 100},
		{"differs", nullptr}, {nullptr, nullptr},        {nullptr, nullptr},
	};
	ASSERT_EQ(std::size(want), j.size());
	for (std::size_t i = 0; i < j.size(); i++) {
		EXPECT_EQ(want[i].compare, j[i].at("compare")) << i;
		EXPECT_EQ(want[i].first, j[i].at("first_difference")) << i;
	}
}

// The comparison reads no more of a file than the report: a header and
// its payload, one byte beyond, or of a huge plen the header alone.
TEST_F(Compare, ReadsNoMoreThanTheReport)
{
	std::string huge = created(SPL);
	put32(huge, 0x288, 0xFFFFFFFF);
	write_file("huge.img", huge + std::string(1 << 20, '\0'));
	for (const char *file : {"spl.img", "huge.img", "zeros.img"}) {
		std::optional<std::uint64_t> plain;
		std::optional<std::uint64_t> compared;
		const Result p = counted_run(file, plain);
		const Result c = counted_run(file, compared, {"-C", "spl.bin"});
		// Both runs reported on the file, the compared one with its line.
		EXPECT_EQ(0u, p.out.rfind("file: ", 0)) << file;
		EXPECT_EQ(0u, c.out.rfind(p.out, 0)) << file;
		if (std::string(file) != "zeros.img") {
			EXPECT_NE(std::string::npos, c.out.find("\ncompare: "))
			        << file;
		}
		if (!plain)
			GTEST_SKIP() << "the fault shim cannot reach the program";
		expect_read(*plain, compared, file);
	}
}

// A disk with the build at 0, the eMMC copy at 512 KiB and a damaged one
// at 768 KiB, scanned as a file, a FIFO, standard input from a file and
// from a FIFO, and a block device: the same answers.
TEST_F(Compare, ScanOfFileStreamAndDevice)
{
	std::string disk(1 << 20, '\0');
	disk.replace(0, 4024, read_file("spl.img"));
	disk.replace(512 << 10, 4024, read_file("emmc.img"));
	disk.replace(768 << 10, 4024, read_file("damaged.img"));
	write_file("disk.img", disk);
	const std::string lines =
	        "compare: same\ncompare: emmc-patched\ncompare: differs, first "
	        "difference at payload byte 100, 2 bytes differ\n";
	const std::string plain = info_run({"-s", "disk.img"}).out;

	const LoopDevice loop(path("disk.img"));
	struct Case {
		const char *what;
		std::string file;
		bool fifo;
		bool from_stdin;
	};
	std::vector<Case> cases = {
		{"file", "disk.img", false, false},
		{"fifo", "disk.fifo", true, false},
		{"stdin", "disk.img", false, true},
		{"stdin fifo", "disk.fifo", true, true},
	};
	if (loop.fd() >= 0)
		cases.push_back({"device", loop.path(), false, false});
	for (const auto &c : cases) {
		Opts o;
		if (c.from_stdin)
			o.stdin_from = c.file;
		const Args args = {"-s", "-C", "spl.bin", c.from_stdin ? "-" : c.file};
		const Result r = c.fifo ? fed_run(true, "disk.fifo", disk,
		                                  [&] { return info_run(args, o); })
		                        : info_run(args, o);
		EXPECT_EQ(1, r.status) << c.what;
		const auto [picked, rest] = split_lines(r.out, "compare: ");
		EXPECT_EQ(lines, picked) << c.what;
		// Without the compare lines, the scan's report as it was; the
		// file's name aside.
		const std::string name = c.from_stdin ? "-" : c.file;
		std::string want = plain;
		for (std::size_t at = 0;
		     (at = want.find("file: disk.img\n", at)) != std::string::npos;
		     at += 7 + name.size())
			want.replace(at, 15, "file: " + name + "\n");
		EXPECT_EQ(want, rest) << c.what;
		EXPECT_EQ("", r.err) << c.what;
	}
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
}

// A build that cannot be read, a folder, one too large or cut short: a
// message and status 2 before any file is read. A bare SPL of 180048
// bytes and the image of one are builds; one byte more is not.
TEST_F(Compare, BuildsRefusedAndTheLargest)
{
	fs::create_directory(path("dir"));
	write_file("secret.bin", SPL);
	fs::permissions(path("secret.bin"), fs::perms::owner_write);
	const std::string largest = random_bytes(180048, 81);
	write_file("largest.bin", largest);
	write_file("largest.img", created(largest));
	write_file("big.bin", largest + "x");
	write_file("huge.img", created(largest) + "x");
	write_file("short.img", created(SPL).substr(0, 1024 + 2999));
	std::string plen_over = created(largest);
	put32(plen_over, 0x288, 180049);
	write_file("plen.img", plen_over);

	const struct {
		std::string build, err;
		bool unprivileged;
	} refused[] = {
		{"nope.bin", sys_err("nope.bin", ENOENT), false},
		{"", "quenmark-info: '': " + std::string(strerror(ENOENT)) + "\n",
		 false},
		{"dir", sys_err("dir", EISDIR), false},
		{"secret.bin", sys_err("secret.bin", EACCES), true},
		{"big.bin",
		 "big.bin: too large for a build: 180049 bytes and no header at its "
		 "start, and a bare SPL has at most 180048\n",
		 false},
		{"huge.img", "huge.img: too large for a build: more than 181072 "
		             "bytes\n",
		 false},
		{"short.img", "short.img: not a build: its header's plen is 3000, "
		              "but 2999 bytes follow the header\n",
		 false},
		{"plen.img", "plen.img: not a build: its header's plen is 180049, "
		             "but 180048 bytes follow the header\n",
		 false},
	};
	for (const auto &c : refused) {
		Opts o;
		o.unprivileged = c.unprivileged;
		const Result r = info_run({"-C", c.build, "nope.img"}, o);
		EXPECT_EQ(2, r.status) << c.build;
		EXPECT_EQ("", r.out) << c.build;
		EXPECT_EQ(c.err, r.err) << c.build;
	}
	for (const char *build : {"largest.bin", "largest.img"}) {
		const Result r = info_run({"-C", build, "largest.img"});
		EXPECT_EQ(0, r.status) << build;
		EXPECT_EQ(info_run({"largest.img"}).out + "compare: same\n", r.out)
		        << build;
	}
}

// The payload of a consistent header, and only of one unless --force,
// with the mode of a new file; the report says what was written or why
// not.
TEST_F(Compare, ExtractAtAnOffset)
{
	const struct {
		const char *file;
		Args opts;
		int status;
		std::string line;
		std::string payload; // written, or none
	} cases[] = {
		{"spl.img", {}, 0, "extract: spl.out, 3000 bytes\n", SPL},
		{"emmc.img", {}, 0, "extract: spl.out, 3000 bytes\n", SPL},
		{"damaged.img", {}, 1, NOT_CONSISTENT, ""},
		{"cut.img", {}, 1, NOT_CONSISTENT, ""},
		{"zeros.img", {}, 1, "extract: not written, no header\n", ""},
		{"zeros.img", {"--force"}, 1, "extract: not written, no header\n",
		 ""},
		{"damaged.img", {"--force"}, 1, "extract: spl.out, 3000 bytes\n",
		 read_file("damaged.img").substr(1024)},
		// Up to where the file ends.
		{"cut.img", {"--force"}, 1, "extract: spl.out, 2000 bytes\n",
		 SPL.substr(0, 2000)},
	};
	for (const auto &c : cases) {
		fs::remove(path("spl.out"));
		Args args = c.opts;
		args.insert(args.end(), {"-x", "spl.out", c.file});
		const Result r = info_run(args);
		EXPECT_EQ(c.status, r.status) << c.file;
		EXPECT_EQ(info_run({c.file}).out + c.line, r.out) << c.file;
		EXPECT_EQ("", r.err) << c.file;
		EXPECT_EQ(!c.payload.empty(), exists("spl.out")) << c.file;
		if (!c.payload.empty()) {
			EXPECT_EQ(c.payload, read_file("spl.out")) << c.file;
		}
	}
	// --force writes a payload out of bounds up to where the file ends,
	// from a file as from a pipe; one that goes on past the 181073 bytes
	// read at a place is not written, even then: from a pipe, the bytes
	// read do not end the file.
	std::string far = created(SPL);
	put32(far, 0x288, 0xFFFFFFFF);
	write_file("far.img", far);
	std::string past = created(random_bytes(200000, 81));
	put32(past, 0x288, 200000);
	write_file("past.img", past);
	const std::string not_read =
	        "extract: not written, the payload lies past the bytes read\n";
	for (const auto &[file, pipe, line, payload] :
	     {std::tuple<const char *, bool, std::string, std::string>{
	              "far.img", false, "extract: spl.out, 3000 bytes\n", SPL},
	      {"far.img", true, "extract: spl.out, 3000 bytes\n", SPL},
	      {"past.img", false, not_read, ""},
	      {"past.img", true, not_read, ""}}) {
		fs::remove(path("spl.out"));
		const std::string what = std::string(file) + (pipe ? " piped" : "");
		const Result r =
		        pipe ? run_bin("/bin/sh",
		                       {"-c", std::string("cat ") + file + " | " +
		                                      info_cmd() +
		                                      " --force -x spl.out -"})
		             : info_run({"--force", "-x", "spl.out", file});
		Opts from_stdin;
		from_stdin.stdin_from = file;
		const std::string report = pipe ? info_run({"-"}, from_stdin).out
		                                : info_run({file}).out;
		EXPECT_EQ(1, r.status) << what;
		EXPECT_EQ(report + line, r.out) << what;
		EXPECT_EQ(!payload.empty(), exists("spl.out")) << what;
		if (!payload.empty()) {
			EXPECT_EQ(payload, read_file("spl.out")) << what;
		}
	}

	// 0666 less the umask, not the 0600 of a private temporary file.
	for (const mode_t mask : {022, 002, 077}) {
		fs::remove(path("spl.out"));
		const mode_t old = umask(mask);
		const Result m = info_run({"-x", "spl.out", "spl.img"});
		umask(old);
		EXPECT_EQ(0, m.status);
		struct stat st{};
		ASSERT_EQ(0, stat(path("spl.out").c_str(), &st));
		EXPECT_EQ(0666 & ~mask, st.st_mode & 07777) << std::oct << mask;
	}
	// In JSON the reason goes to standard error.
	const Result j = info_run({"-j", "-x", "other.out", "damaged.img"});
	EXPECT_EQ(1, j.status);
	EXPECT_EQ("damaged.img: not extracted: the header is not consistent "
	          "(--force writes it)\n",
	          j.err);
	EXPECT_FALSE(exists("other.out"));
}

// What is there is never overwritten without --force, and the file read
// never; a folder that is missing or closed gets a message. Nothing is
// written, nothing is left, and the status is 2.
TEST_F(Compare, ExtractRefusals)
{
	write_file("old.out", "old");
	fs::create_symlink("old.out", path("link.out"));
	fs::create_symlink("nowhere", path("dangling.out"));
	// Written by no one, its owner included, so that a plain user running
	// the suite is refused too; root runs that case as nobody.
	fs::create_directory(path("ro"));
	fs::permissions(path("ro"), OPEN_TO_ALL & ~(fs::perms::owner_write |
	                                            fs::perms::group_write |
	                                            fs::perms::others_write));
	const std::string exists_err = ": exists: not overwritten without --force\n";
	const struct {
		Args args;
		std::string out, err;
		bool unprivileged;
	} cases[] = {
		{{"-x", "old.out", "spl.img"}, "", "old.out" + exists_err, false},
		{{"-x", "link.out", "spl.img"}, "", "link.out" + exists_err, false},
		{{"-x", "dangling.out", "spl.img"}, "", "dangling.out" + exists_err,
		 false},
		{{"-x", "./spl.img", "spl.img"}, "",
		 "./spl.img: is the file read: not overwritten\n", false},
		{{"--force", "-x", "spl.img", "spl.img"}, "",
		 "spl.img: is the file read: not overwritten\n", false},
		{{"-x", "nodir/spl.out", "spl.img"},
		 info_run({"spl.img"}).out + "extract: not written, " +
		         strerror(ENOENT) + "\n",
		 sys_err("nodir/spl.out", ENOENT), false},
		{{"-x", "ro/spl.out", "spl.img"},
		 info_run({"spl.img"}).out + "extract: not written, " +
		         strerror(EACCES) + "\n",
		 sys_err("ro/spl.out", EACCES), true},
	};
	const std::set<std::string> before = listing(dir);
	for (const auto &c : cases) {
		Opts o;
		o.unprivileged = c.unprivileged;
		const Result r = info_run(c.args, o);
		EXPECT_EQ(2, r.status) << describe(c.args);
		EXPECT_EQ(c.out, r.out) << describe(c.args);
		EXPECT_EQ(c.err, r.err) << describe(c.args);
		EXPECT_EQ(before, listing(dir)) << describe(c.args);
		EXPECT_EQ(std::set<std::string>{}, listing(path("ro")));
	}
	EXPECT_EQ("old", read_file("old.out"));
	EXPECT_EQ(created(SPL), read_file("spl.img"));

	// --force replaces a file, and a link itself, not what it points at.
	for (const char *out : {"old.out", "link.out"}) {
		const Result r = info_run({"--force", "-x", out, "spl.img"});
		EXPECT_EQ(0, r.status) << out;
		EXPECT_EQ(SPL, read_file(out)) << out;
		EXPECT_FALSE(fs::is_symlink(path(out))) << out;
	}
	fs::remove(path("old.out"));
	write_file("old.out", "old");
	fs::remove(path("link.out"));
	fs::create_symlink("old.out", path("link.out"));
	EXPECT_EQ(0, info_run({"--force", "-x", "link.out", "spl.img"}).status);
	EXPECT_EQ("old", read_file("old.out"));
}

// A full disk, an I/O error on a write or on the close, a file-size limit,
// a failing fsync or rename: a message, status 2, and neither the file
// nor the temporary file is left.
TEST_F(Compare, ExtractFailuresLeaveNothing)
{
	const std::set<std::string> before = listing(dir);
	struct Case {
		const char *what;
		Opts o;
		Args wrapper;
		int err;
	};
	std::vector<Case> cases;
	if (preload_works()) {
		for (const auto &[faults, err] :
		     {std::pair<const char *, int>{"open:2:28", ENOSPC},
		      {"write:1:28", ENOSPC},
		      {"write:1:5", EIO},
		      {"write:1:zero", ENOSPC},
		      {"write:2:5", EIO}, // after a short first write
		      {"close:2:5", EIO}}) {
			Opts o;
			o.faults = faults;
			if (std::string(faults) == "write:2:5")
				o.faults = "write:1:short,write:2:5";
			cases.push_back({faults, o, {}, err});
		}
	}
	Opts limited;
	limited.fsize = 2000;
	cases.push_back({"ulimit -f", limited, {}, EFBIG});
	const bool direct = words_of("QUENMARK_TEST_INFO_WRAPPER").empty();
	const char *strace = "/usr/bin/strace";
	// LeakSanitizer cannot work under ptrace: a sanitized build runs
	// without it there.
	Opts traced;
	traced.env = "LSAN_OPTIONS=detect_leaks=0";
	if (direct && access(strace, X_OK) == 0) {
		cases.push_back({"fsync", traced,
		                 {strace, "-o", "/dev/null", "-e",
		                  "inject=fsync:error=EIO"},
		                 EIO});
		cases.push_back({"rename", traced,
		                 {strace, "-o", "/dev/null", "-e",
		                  "inject=rename,renameat,renameat2:error=EXDEV"},
		                 EXDEV});
	}
	for (const auto &c : cases) {
		const Args args = {"-x", "spl.out", "spl.img"};
		const Result r = c.wrapper.empty()
		                         ? info_run(args, c.o)
		                         : run_bin(info_bin(), args, c.o, c.wrapper);
		EXPECT_EQ(2, r.status) << c.what;
		EXPECT_EQ(sys_err("spl.out", c.err), r.err) << c.what;
		EXPECT_EQ(before, listing(dir)) << c.what;
	}
	// A run ended by a signal while the temporary file is there takes it
	// away, and ends by that signal.
	if (direct && access(strace, X_OK) == 0) {
		for (const auto &[name, sig] :
		     {std::pair<const char *, int>{"SIGTERM", SIGTERM},
		      {"SIGINT", SIGINT},
		      {"SIGHUP", SIGHUP}}) {
			const Result r = run_bin(
			        info_bin(), {"-x", "spl.out", "spl.img"}, traced,
			        {strace, "-o", "/dev/null", "-e",
			         std::string("inject=fsync:signal=") + name});
			EXPECT_EQ(128 + sig, r.status) << name;
			EXPECT_EQ(before, listing(dir)) << name;
		}
		// A signal ignored from the start stays ignored.
		const Result r = run_bin(
		        info_bin(), {"-x", "spl.out", "spl.img"}, traced,
		        {"/bin/sh", "-c",
		         std::string("trap '' INT; exec ") + strace +
		                 " -o /dev/null -e inject=fsync:signal=SIGINT "
		                 "\"$0\" \"$@\""});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_EQ(SPL, read_file("spl.out"));
		fs::remove(path("spl.out"));
	}
	if (!preload_works() || !direct)
		GTEST_SKIP() << "the fault shim or strace cannot reach the program";
}

// A scan writes each consistent header's payload to OUT.OFFSET, from a
// file, a pipe on standard input and a block device alike.
TEST_F(Compare, ExtractEachHeaderOfAScan)
{
	std::string disk(1 << 20, '\0');
	const std::string other = random_bytes(5000, 82);
	disk.replace(0, 4024, read_file("spl.img"));
	disk.replace(8192, 6024, created(other));
	disk.replace(512 << 10, 4024, read_file("emmc.img"));
	disk.replace(768 << 10, 4024, read_file("damaged.img"));
	write_file("disk.img", disk);
	const LoopDevice loop(path("disk.img"));
	struct Case {
		const char *what;
		Args args;
		std::string stdin_from;
	};
	std::vector<Case> cases = {
		{"file", {"-s", "-x", "spl", "disk.img"}, ""},
		{"pipe", {"-s", "-x", "spl", "-"}, "disk.fifo"},
	};
	if (loop.fd() >= 0)
		cases.push_back({"device", {"-s", "-x", "spl", loop.path()}, ""});
	for (const auto &c : cases) {
		for (const char *n : {"spl.0", "spl.8192", "spl.524288"})
			fs::remove(path(n));
		Opts o;
		o.stdin_from = c.stdin_from;
		const Result r = fed_run(!c.stdin_from.empty(), "disk.fifo", disk,
		                         [&] { return info_run(c.args, o); });
		EXPECT_EQ(1, r.status) << c.what;
		EXPECT_EQ("", r.err) << c.what;
		EXPECT_EQ(SPL, read_file("spl.0")) << c.what;
		EXPECT_EQ(other, read_file("spl.8192")) << c.what;
		EXPECT_EQ(SPL, read_file("spl.524288")) << c.what;
		EXPECT_FALSE(exists("spl.786432")) << c.what;
		EXPECT_EQ("extract: spl.0, 3000 bytes\n"
		          "extract: spl.8192, 5000 bytes\n"
		          "extract: spl.524288, 3000 bytes\n" +
		                  NOT_CONSISTENT,
		          split_lines(r.out, "extract: ").first)
		        << c.what;
	}
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
}

// Both at once: the compare line, then the extract line; in JSON the
// objects keep their keys and the payload is written all the same. A
// scan with --force replaces what is there.
TEST_F(Compare, CompareAndExtractTogether)
{
	Result r = info_run({"-C", "spl.img", "-x", "spl.out", "vers.img"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(info_run({"vers.img"}).out +
	                  "compare: differs, header differs in vers\n"
	                  "extract: spl.out, 3000 bytes\n",
	          r.out);
	EXPECT_EQ(SPL, read_file("spl.out"));

	fs::remove(path("spl.out"));
	r = info_run({"-j", "-C", "spl.bin", "-x", "spl.out", "emmc.img"});
	EXPECT_EQ(0, r.status);
	json want = json::parse(info_run({"-j", "emmc.img"}).out);
	want[0]["compare"] = "emmc-patched";
	EXPECT_EQ(want, json::parse(r.out));
	EXPECT_EQ(SPL, read_file("spl.out"));

	write_file("spl.0", "old");
	r = info_run({"-s", "-x", "spl", "spl.img"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("old", read_file("spl.0"));
	r = info_run({"-s", "--force", "-x", "spl", "spl.img"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(SPL, read_file("spl.0"));
	EXPECT_EQ("", r.err);
}

// -x - puts the payload alone on standard output, from a file or a pipe;
// the status and the reason for nothing written are those of a report.
TEST_F(Compare, ExtractToStandardOutput)
{
	Result r = info_run({"-x", "-", "emmc.img"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(SPL, r.out);
	EXPECT_EQ("", r.err);

	Opts o;
	o.stdin_from = "spl.fifo";
	r = fed_run(true, "spl.fifo", created(SPL),
	            [&] { return info_run({"-C", "spl.bin", "-x", "-", "-"}, o); });
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(SPL, r.out);
	EXPECT_EQ("", r.err);

	// The build is compared all the same: what differs says so on
	// standard error, with status 1.
	r = info_run({"-C", "spl.bin", "-x", "-", "vers.img"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("", r.err);
	// An image patched for eMMC boot is no difference.
	r = info_run({"-C", "spl.img", "-x", "-", "emmc.img"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(SPL, r.out);
	EXPECT_EQ("", r.err);
	r = info_run({"-C", "emmc.img", "-x", "-", "spl.img"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(SPL, r.out);
	EXPECT_EQ("spl.img: compare: differs, header differs in bofs, pcrc\n",
	          r.err);

	r = info_run({"-x", "-", "damaged.img"});
	EXPECT_EQ(1, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ("damaged.img: not extracted: the header is not consistent "
	          "(--force writes it)\n",
	          r.err);
	r = info_run({"-x", "-", "nope.img"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(sys_err("nope.img", ENOENT), r.err);

	if (preload_works()) {
		Opts full;
		full.faults = "write:1:28";
		r = info_run({"-x", "-", "spl.img"}, full);
		EXPECT_EQ(2, r.status);
		EXPECT_EQ(sys_err("standard output", ENOSPC), r.err);
	}
}

// Options that do not go together are refused before anything is read
// or written.
TEST_F(Compare, ClashesRefused)
{
	const std::string prog = "quenmark-info: ";
	const struct {
		Args args;
		std::string err;
	} cases[] = {
		{{"--force", "spl.img"}, prog + "--force goes with --extract\n"},
		{{"-s", "-x", "-", "spl.img"},
		 prog + "-x - writes one payload: not with --scan\n"},
		{{"-j", "-x", "-", "spl.img"},
		 prog + "-x - prints no report: not with --json\n"},
		{{"-x", "spl.out", "spl.img", "emmc.img"},
		 prog + "--extract without --scan writes one payload: give one "
		        "FILE\n"},
		{{"-x", "-", "-C", "nope.bin", "spl.img", "spl.img"},
		 prog + "--extract without --scan writes one payload: give one "
		        "FILE\n"},
	};
	const std::set<std::string> before = listing(dir);
	for (const auto &c : cases) {
		const Result r = info_run(c.args);
		EXPECT_EQ(2, r.status) << describe(c.args);
		EXPECT_EQ("", r.out) << describe(c.args);
		EXPECT_EQ(c.err, r.err) << describe(c.args);
		EXPECT_EQ(before, listing(dir)) << describe(c.args);
	}
	// With -s, two files may be extracted from.
	const Result two = info_run({"-s", "-x", "p", "spl.img", "vers.img"});
	EXPECT_EQ(2, two.status); // the second's p.0 is there
	EXPECT_EQ("p.0: exists: not overwritten without --force\n", two.err);

	Opts tty;
	tty.tty_out = true;
	const Result t = info_run({"-x", "-", "spl.img"}, tty);
	EXPECT_EQ(2, t.status);
	EXPECT_EQ("", t.tty);
	EXPECT_EQ(prog + "-x - will not write a payload to a terminal: "
	                 "redirect standard output\n",
	          t.err);
}

// The names in the messages of a build, an extraction and a payload not
// extracted are shown as the report shows a name.
TEST_F(Compare, NamesAreEscapedInMessages)
{
	const std::string raw = "x\x1b]0;t\a";
	const std::string shown = "x\\033]0;t\\a";
	write_file(raw + ".img", read_file("damaged.img"));
	write_file(raw + ".old", "old");
	const struct {
		Args args;
		int status;
		std::string err;
	} cases[] = {
		{{"-C", raw, "spl.img"}, 2, sys_err(shown, ENOENT)},
		{{"-x", raw + ".old", "spl.img"}, 2,
		 shown + ".old: exists: not overwritten without --force\n"},
		{{"-x", "-", raw + ".img"}, 1,
		 shown + ".img: not extracted: the header is not consistent "
		         "(--force writes it)\n"},
	};
	for (const auto &c : cases) {
		const Result r = info_run(c.args);
		EXPECT_EQ(c.status, r.status) << shown;
		EXPECT_EQ(c.err, r.err) << shown;
	}
}

// The payload extracted from an image, given to quenmark -c with the same
// -a and -v, makes the same image, byte for byte.
TEST_F(Compare, RoundTrip)
{
	write_file("fw.bin", random_bytes(180048, 83));
	ASSERT_EQ(0, run({"-c", "-a", "400000", "-v", "2020202", "-f", "fw.bin"})
	                     .status);
	const std::string image = read_file("fw.bin.normal.out");
	fs::remove(path("fw.bin"));
	fs::rename(path("fw.bin.normal.out"), path("orig.img"));
	ASSERT_EQ(0, info_run({"-x", "fw.bin", "orig.img"}).status);
	ASSERT_EQ(0, run({"-c", "-a", "400000", "-v", "2020202", "-f", "fw.bin"})
	                     .status);
	EXPECT_EQ(image, read_file("fw.bin.normal.out"));
	EXPECT_EQ(0, info_run({"-C", "fw.bin.normal.out", "orig.img"}).status);
}

} // namespace
