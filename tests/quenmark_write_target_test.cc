// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The built quenmark-write against what the system says of its target:
// read-only devices, files and mounts, refused before anything is written
// and in a dry run too; the file that --create makes, taken away by a
// signal before a copy is in it.
#include <csignal>

#include <sys/mount.h>

#include "e2e_write.h"

namespace {

using e2e::Args;
using e2e::Result;
using e2e_write::MIB;
using e2e_write::QuenmarkWrite;
using e2e_write::same_bytes;
using e2e_write::system_tool;
namespace fs = std::filesystem;

// A folder bound read-only at another place, unmounted with the object.
class ReadOnlyBind {
public:
	ReadOnlyBind(const std::string &from, const std::string &to) : to_(to)
	{
		if (geteuid() != 0) {
			why_ = "a mount needs root";
			return;
		}
		if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
			why_ = "bind mount: " + std::string(strerror(errno));
			return;
		}
		mounted_ = true;
		if (mount(nullptr, to.c_str(), nullptr,
		          MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
			why_ = "read-only remount: " + std::string(strerror(errno));
	}
	~ReadOnlyBind()
	{
		if (mounted_)
			umount(to_.c_str());
	}
	ReadOnlyBind(const ReadOnlyBind &) = delete;
	ReadOnlyBind &operator=(const ReadOnlyBind &) = delete;

	bool ok() const { return mounted_ && why_.empty(); }
	const std::string &why() const { return why_; }

private:
	std::string to_;
	bool mounted_ = false;
	std::string why_;
};

class QuenmarkWriteTarget : public QuenmarkWrite {
protected:
	// Runs the writer on target in each of the ways a run can be asked
	// for (a dry run, a run, one with --force, one with -j): each is
	// refused as read-only with why, exits 2, prints no report and leaves
	// the bytes of the file at bytes_path as they were.
	void expect_read_only(const std::string &target,
	                      const std::string &bytes_path,
	                      const std::string &why, const e2e::Opts &o = {})
	{
		const std::string before = read_file(bytes_path);
		const Args modes[] = {{"-n"}, {}, {"--force"}, {"-j"}};
		for (const Args &m : modes) {
			Args args = m;
			args.insert(args.end(), {"-o", "8K", "spl.img", target});
			const Result r = wr(args, o);
			const std::string mode = m.empty() ? "a run" : m[0];
			EXPECT_EQ(2, r.status) << mode << ": " << r.err;
			EXPECT_EQ("quenmark-write: " + target + " is read-only: " +
			                  why + "; no option overrides this\n",
			          r.err)
			        << mode;
			EXPECT_EQ("", r.out) << mode;
			EXPECT_TRUE(same_bytes(before, read_file(bytes_path))) << mode;
		}
	}
};

TEST_F(QuenmarkWriteTarget, AReadOnlyBlockDeviceIsRefused)
{
	image("spl.img", 4000, 21);
	make_target("disk.img", 2 * MIB);
	const e2e::LoopDevice loop(path("disk.img"), false);
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
	expect_read_only(loop.path(), "disk.img",
	                 "the block device is set read-only");
}

TEST_F(QuenmarkWriteTarget, AFileOnAReadOnlyMountIsRefused)
{
	image("spl.img", 4000, 22);
	ASSERT_EQ(0, mkdir(path("dir").c_str(), 0755));
	ASSERT_EQ(0, mkdir(path("ro").c_str(), 0755));
	make_target("dir/card.img", MIB);
	const ReadOnlyBind bind(path("dir"), path("ro"));
	if (!bind.ok())
		GTEST_SKIP() << bind.why();
	expect_read_only("ro/card.img", "dir/card.img",
	                 "its file system is mounted read-only");
}

// A file that the run may not write, as nobody when the tests run as
// root; root itself may write it, as the kernel grants.
TEST_F(QuenmarkWriteTarget, AFileWithoutTheRightToWriteItIsRefused)
{
	const std::string img = image("spl.img", 4000, 23);
	const std::string before = make_target("card.img", MIB);
	fs::permissions(path("card.img"), fs::perms::owner_read |
	                                          fs::perms::group_read |
	                                          fs::perms::others_read);
	fs::permissions(path("spl.img"), e2e::OPEN_TO_ALL);
	e2e::Opts nobody;
	nobody.unprivileged = true;
	expect_read_only("card.img", "card.img", "no permission to write it",
	                 nobody);
	if (geteuid() != 0)
		return;
	const Result r = wr({"-o", "8K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ(before.substr(0, 8192) + img,
	          read_file("card.img").substr(0, 8192 + img.size()));
}

// A signal that ends the run before a copy is in place takes away the
// file that --create made, as a failure does; after that the file stays
// with the copies in it, and a signal ignored from the start stays
// ignored. strace sends the signal as the writer enters a pwrite.
TEST_F(QuenmarkWriteTarget, ASignalBeforeACopyIsInPlaceRemovesTheFileMade)
{
	const std::string strace = system_tool("strace");
	if (strace.empty())
		GTEST_SKIP() << "needs strace";
	if (!write_wrapper().empty())
		GTEST_SKIP() << "strace does not reach the writer through its wrapper";
	const std::string img = image("spl.img", 4000, 24);
	// Runs the writer, with signal sig sent at its pwrite number when,
	// and with SIGTERM ignored from the start where ignore is.
	const auto run = [&](const char *sig, int when, bool ignore) {
		Args words = {strace, "-qq", "-o", path("trace"),
		              "-e", "inject=pwrite64:signal=" + std::string(sig) +
		                            ":when=" + std::to_string(when),
		              write_bin(), "--create", "-o", "8K", "-o", "64K",
		              "spl.img", "new.img"};
		return run_bin("/bin/sh",
		               {"-c", std::string(ignore ? "trap '' TERM; " : "") +
		                              "exec " + e2e::shell_words(words)});
	};
	struct Case {
		const char *sig;
		int number;
	} const cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM},
	                   {"SIGHUP", SIGHUP}};
	for (const auto &c : cases) {
		// The new file's first copy: payload, then header; so the first
		// pwrite and the second come before any copy is in place.
		for (const int when : {1, 2}) {
			const Result r = run(c.sig, when, false);
			EXPECT_EQ(128 + c.number, r.status) << c.sig << " " << r.err;
			EXPECT_FALSE(fs::exists(path("new.img"))) << c.sig << " " << when;
			EXPECT_EQ("", r.out);
		}
	}
	// At the second copy's first pwrite the first is in place.
	Result r = run("SIGTERM", 3, false);
	EXPECT_EQ(128 + SIGTERM, r.status) << r.err;
	ASSERT_TRUE(fs::exists(path("new.img")));
	EXPECT_EQ(img, read_file("new.img").substr(8192, img.size()));
	ASSERT_EQ(0, unlink(path("new.img").c_str()));

	r = run("SIGTERM", 1, true);
	EXPECT_EQ(0, r.status) << r.err;
	ASSERT_TRUE(fs::exists(path("new.img")));
	EXPECT_EQ(img, read_file("new.img").substr(64 * 1024, img.size()));
}

// --create makes a new file, never one through a symbolic link whose
// target is missing.
TEST_F(QuenmarkWriteTarget, CreateFollowsNoDanglingLink)
{
	image("spl.img", 4000, 25);
	ASSERT_EQ(0, symlink("elsewhere.img", path("link.img").c_str()));
	const Result r = wr({"--create", "-o", "8K", "spl.img", "link.img"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: link.img: File exists\n"
	          "quenmark-write: copies in place: none; not written: 8192\n",
	          r.err);
	EXPECT_FALSE(fs::exists(path("elsewhere.img")));
	EXPECT_TRUE(fs::is_symlink(path("link.img")));
}

} // namespace
