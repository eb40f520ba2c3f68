// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of the file that quenmark-info --extract writes: never
// the file read, however that is named; any name its folder can hold; the
// temporary file in that folder; a file that appears while the payload is
// written is not replaced; the folder synced once the name is in place.
#include <cerrno>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_info.h"

namespace {

using namespace e2e;

const std::string SPL = random_bytes(3000, 82);
const char *const STRACE = "/usr/bin/strace";

std::set<std::string> listing(const fs::path &dir)
{
	std::set<std::string> names;
	for (const auto &e : fs::directory_iterator(dir))
		names.insert(e.path().filename().string());
	return names;
}

class Extract : public QuenmarkInfo {
protected:
	void SetUp() override
	{
		QuenmarkInfo::SetUp();
		write_file("spl.img", created(SPL));
	}

	// strace reaches the program only when it runs directly.
	static bool can_trace()
	{
		return info_wrapper().empty() && access(STRACE, X_OK) == 0;
	}

	// LeakSanitizer cannot work under ptrace.
	static Opts traced()
	{
		Opts o;
		o.env = "LSAN_OPTIONS=detect_leaks=0";
		return o;
	}
};

// The file read is refused as OUT, with --force too, whether it is named,
// comes through standard input, or is the OUT.OFFSET of a scan.
TEST_F(Extract, TheFileReadIsNeverReplaced)
{
	const std::string img = created(SPL);
	write_file("x.0", img);
	const struct {
		Args args;
		const char *in; // standard input, or none
		std::string kept;
	} cases[] = {
		{{"--force", "-x", "spl.img", "-"}, "spl.img", "spl.img"},
		{{"-x", "spl.img", "-"}, "spl.img", "spl.img"},
		{{"-s", "-x", "x", "x.0"}, nullptr, "x.0"},
		{{"-s", "--force", "-x", "x", "-"}, "x.0", "x.0"},
	};
	for (const auto &c : cases) {
		Opts o;
		if (c.in != nullptr)
			o.stdin_from = c.in;
		const Result r = info_run(c.args, o);
		EXPECT_EQ(2, r.status) << describe(c.args);
		EXPECT_EQ(c.kept + ": is the file read: not overwritten\n", r.err)
		        << describe(c.args);
		EXPECT_EQ(img, read_file(c.kept)) << describe(c.args);
		EXPECT_EQ((std::set<std::string>{"spl.img", "x.0"}), listing(dir))
		        << describe(c.args);
	}
}

// Any name that the folder can hold is written, up to 255 bytes; one byte
// more is refused by the system, and nothing is left.
TEST_F(Extract, AnyNameTheFolderCanHold)
{
	fs::create_directory(path("d"));
	for (const std::size_t n : {252u, 255u, 256u}) {
		const std::string name = std::string(n, 'a');
		const Result r = info_run({"-x", "d/" + name, "spl.img"});
		const std::string what = std::to_string(n) + " bytes";
		if (n <= 255) {
			EXPECT_EQ(0, r.status) << what << ": " << r.err;
			EXPECT_EQ(SPL, read_file("d/" + name)) << what;
			EXPECT_EQ(std::set<std::string>{name}, listing(path("d"))) << what;
			fs::remove(path("d/" + name));
		} else {
			EXPECT_EQ(2, r.status) << what;
			EXPECT_EQ(sys_err("d/" + name, ENAMETOOLONG), r.err) << what;
			EXPECT_EQ(std::set<std::string>{}, listing(path("d"))) << what;
		}
	}
}

// The temporary file is made in OUT's own folder: one whose parent may
// not be written to is written to all the same (root runs it as nobody).
TEST_F(Extract, TheTemporaryFileIsInTheFolderOfOut)
{
	fs::create_directories(path("p/sub"));
	fs::permissions(path("p/sub"), fs::perms::all);
	fs::permissions(path("p"), OPEN_TO_ALL & ~fs::perms::owner_write);
	Opts o;
	o.unprivileged = true;
	const Result r = info_run({"-x", "p/sub/spl.out", "spl.img"}, o);
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ(SPL, read_file("p/sub/spl.out"));
	EXPECT_EQ(std::set<std::string>{"spl.out"}, listing(path("p/sub")));
	EXPECT_EQ(std::set<std::string>{"sub"}, listing(path("p")));
	fs::permissions(path("p"), fs::perms::all);
}

// A file that appears at OUT between the check and the rename is kept,
// and the run says so; with --force it is replaced.
TEST_F(Extract, AFileThatAppearsMeanwhileIsKept)
{
	if (!preload_works())
		GTEST_SKIP() << NO_PRELOAD;
	for (const bool force : {false, true}) {
		fs::remove(path("spl.out"));
		Opts o;
		o.trace = path("trace");
		o.env = "QUENMARK_FAULT_RACE=" + path("spl.out");
		Args args = {"-x", "spl.out", "spl.img"};
		if (force)
			args.insert(args.begin(), "--force");
		const Result r = info_run(args, o);
		EXPECT_EQ(force ? 0 : 2, r.status) << describe(args);
		EXPECT_EQ(force ? "" : "spl.out: exists: not overwritten without --force\n",
		          r.err)
		        << describe(args);
		EXPECT_EQ(force ? SPL : "raced", read_file("spl.out")) << describe(args);
		EXPECT_EQ((std::set<std::string>{"spl.img", "spl.out", "trace"}),
		          listing(dir))
		        << describe(args);
	}
}

// Once the name is in place, its folder is synced, so that the name
// survives a crash; a sync that fails is a failure, and the file, in
// place by then, is left.
TEST_F(Extract, TheFolderIsSyncedAfterTheRename)
{
	if (!can_trace())
		GTEST_SKIP() << "strace is not installed, or would trace the wrapper";
	fs::create_directory(path("sub"));
	const Result r = run_bin(info_bin(), {"-x", "sub/spl.out", "spl.img"},
	                         traced(),
	                         {STRACE, "-y", "-o", path("log"), "-e",
	                          "trace=rename,renameat,renameat2,fsync"});
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_EQ(SPL, read_file("sub/spl.out"));
	std::istringstream log(read_file("log"));
	const std::regex synced("fsync\\([0-9]+<" +
	                        fs::canonical(path("sub")).string() +
	                        ">\\) = 0");
	bool renamed = false;
	bool after = false;
	for (std::string line; std::getline(log, line);) {
		if (line.rfind("rename", 0) == 0)
			renamed = true;
		else if (renamed && std::regex_search(line, synced))
			after = true;
	}
	EXPECT_TRUE(after) << read_file("log");

	fs::remove(path("sub/spl.out"));
	const Result failed = run_bin(
	        info_bin(), {"-x", "sub/spl.out", "spl.img"}, traced(),
	        {STRACE, "-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=2"});
	EXPECT_EQ(2, failed.status);
	EXPECT_EQ(sys_err("sub/spl.out", EIO), failed.err);
	EXPECT_EQ(SPL, read_file("sub/spl.out"));
	EXPECT_EQ(std::set<std::string>{"spl.out"}, listing(path("sub")));
}

} // namespace
