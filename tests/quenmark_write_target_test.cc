// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The built quenmark-write against what the system says of its target:
// read-only devices, files and mounts, refused before anything is written
// and in a dry run too; devices in use (mounted, held, locked) and the
// files behind loop devices in use; a partition as TARGET; a missing name
// under /dev; the file that --create makes, taken away by a signal before
// a copy is in it.
#include <csignal>

#include <sys/file.h>
#include <sys/mount.h>

#include <nlohmann/json.hpp>

#include "e2e_write.h"

namespace {

using e2e::Args;
using e2e::Result;
using e2e_write::MIB;
using e2e_write::QuenmarkWrite;
using e2e_write::same_bytes;
using e2e_write::system_tool;
namespace fs = std::filesystem;

// A descriptor, closed with the object.
class Fd {
public:
	explicit Fd(int fd) : fd_(fd) {}
	~Fd()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	int get() const { return fd_; }

private:
	int fd_;
};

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
	// Makes card.img: 8 MiB, one partition from 1 MiB to 3 MiB, with an
	// ext4 file system in it; false where the tools are missing.
	bool make_card()
	{
		if (system_tool("sfdisk").empty() ||
		    system_tool("mkfs.ext4").empty() || system_tool("partx").empty())
			return false;
		sh("truncate -s 8M card.img && "
		   "echo 'start=2048, size=4096, type=83' | sfdisk -q card.img && "
		   "mkfs.ext4 -q -F -E offset=1048576 card.img 2M");
		return true;
	}

	// The node of partition 1 of the loop device, which partx makes (the
	// kernel reads the table; here no node appears without partx), or ""
	// where none appears. The node goes with the loop device.
	std::string partition_node(const e2e::LoopDevice &loop)
	{
		std::string part = loop.path() + "p1";
		const Result r = run_bin("/bin/sh", {"-c", "PATH=$PATH:/usr/sbin:/sbin; "
		                                           "partx -a " + loop.path()});
		struct stat st{};
		for (int k = 0; k < 200 && stat(part.c_str(), &st) != 0; k++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		if (r.status != 0 || !S_ISBLK(st.st_mode))
			return "";
		return part;
	}

	// Runs the writer on target, in a dry run, plain, with --force and,
	// unless it is the override, with --overwrite, and expects the refusal
	// err (after the program's name) with the file at bytes_path as it
	// was.
	void expect_refused(const std::string &target, const std::string &err,
	                    const std::string &bytes_path, bool overwrite = false)
	{
		const std::string before = read_file(bytes_path);
		std::vector<Args> modes = {{"-n"}, {}, {"--force"}};
		if (!overwrite)
			modes.push_back({"--overwrite"});
		for (const Args &m : modes) {
			Args args = m;
			args.insert(args.end(), {"-o", "8K", "spl.img", target});
			const Result r = wr(args);
			const std::string mode = m.empty() ? "a run" : m[0];
			EXPECT_EQ(2, r.status) << mode << ": " << r.err;
			EXPECT_EQ("quenmark-write: " + err + "\n", r.err) << mode;
			EXPECT_EQ("", r.out) << mode;
			EXPECT_TRUE(same_bytes(before, read_file(bytes_path))) << mode;
		}
	}

	// Runs the writer on target in each of the ways a run can be asked
	// for (a dry run, a run, one with --force, one with -j): each is
	// refused as read-only with why, exits 2, prints no report (with -j,
	// an array of the one object that carries the refusal as its error)
	// and leaves the bytes of the file at bytes_path as they were.
	void expect_read_only(const std::string &target,
	                      const std::string &bytes_path,
	                      const std::string &why, const e2e::Opts &o = {})
	{
		const std::string before = read_file(bytes_path);
		std::string err = "quenmark-write: " + target;
		err += " is read-only: " + why + "; no option overrides this\n";
		const Args modes[] = {{"-n"}, {}, {"--force"}, {"--overwrite"}, {"-j"}};
		for (const Args &m : modes) {
			Args args = m;
			args.insert(args.end(), {"-o", "8K", "spl.img", target});
			const Result r = wr(args, o);
			const std::string mode = m.empty() ? "a run" : m[0];
			EXPECT_EQ(2, r.status) << mode << ": " << r.err;
			EXPECT_EQ(err, r.err) << mode;
			if (mode == "-j") {
				const auto got = nlohmann::json::parse(r.out);
				ASSERT_EQ(1u, got.size()) << r.out;
				EXPECT_EQ(err.substr(16, err.size() - 17),
				          got[0]["error"].get<std::string>());
				EXPECT_TRUE(got[0]["write"].is_null()) << r.out;
			} else {
				EXPECT_EQ("", r.out) << mode;
			}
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
	// A file that --create would make there cannot be made.
	for (const Args &m : {Args{"-n"}, Args{}}) {
		Args args = m;
		args.insert(args.end(), {"--create", "-o", "8K", "spl.img", "ro/new.img"});
		const Result r = wr(args);
		EXPECT_EQ(2, r.status) << r.err;
		EXPECT_EQ("quenmark-write: ro/new.img cannot be made: its folder's "
		          "file system is mounted read-only; no option overrides "
		          "this\n",
		          r.err);
	}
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
	// Nor may nobody make a file in a folder it cannot write.
	ASSERT_EQ(0, mkdir(path("shut").c_str(), 0555));
	for (const Args &m : {Args{"-n"}, Args{}}) {
		Args args = m;
		args.insert(args.end(), {"--create", "-o", "8K", "spl.img", "shut/new.img"});
		const Result r = wr(args, nobody);
		EXPECT_EQ(2, r.status) << r.err;
		EXPECT_EQ("quenmark-write: shut/new.img cannot be made: no permission "
		          "to make a file in its folder; no option overrides this\n",
		          r.err);
		EXPECT_FALSE(fs::exists(path("shut/new.img")));
	}
	if (geteuid() != 0)
		return;
	const Result r = wr({"-o", "8K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ(before.substr(0, 8192) + img,
	          read_file("card.img").substr(0, 8192 + img.size()));
}

// A card with a partition that is mounted: the whole device, the
// partition and the file behind the loop device are each in use, and
// each refusal says where the partition is mounted (the folder's name
// escaped). Before that, the partition as TARGET is refused, naming its
// disk.
TEST_F(QuenmarkWriteTarget, ADeviceWithAMountedPartitionIsInUse)
{
	image("spl.img", 5000, 15);
	if (!make_card())
		GTEST_SKIP() << "needs sfdisk and partx (fdisk) and mkfs.ext4";
	const e2e::LoopDevice loop(path("card.img"), true);
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
	const std::string part = partition_node(loop);
	if (part.empty())
		GTEST_SKIP() << "partx made no partition node for " << loop.path();
	// Free to write before the partition while nothing is mounted, and
	// the file behind the loop device too.
	Result r = wr({"-n", "-o", "8K", "spl.img", loop.path()});
	EXPECT_EQ(0, r.status) << r.err;
	r = wr({"-n", "-o", "8K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	expect_refused(part,
	               part + " is partition 1 of " + loop.path() +
	                       "; offsets count from the start of the partition; "
	                       "give --overwrite to write it anyway",
	               "card.img", true);
	// The whole disk's lock counts for its partition too.
	const std::string card = read_file("card.img");
	{
		const Fd locked(open(loop.path().c_str(), O_RDONLY | O_CLOEXEC));
		ASSERT_EQ(0, flock(locked.get(), LOCK_EX | LOCK_NB)) << strerror(errno);
		r = wr({"--overwrite", "-o", "8K", "spl.img", part});
		EXPECT_EQ(2, r.status);
		EXPECT_EQ("quenmark-write: " + part + " is in use: another program "
		          "holds the lock of " + loop.path() +
		          " (flock); no option overrides this\n",
		          r.err);
		EXPECT_TRUE(same_bytes(card, read_file("card.img")));
	}
	// --overwrite writes there, at offsets from the partition's start.
	r = wr({"--overwrite", "-o", "8K", "spl.img", part});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(same_bytes(card.substr(0, MIB + 8192) + read_file("spl.img") +
	                               card.substr(MIB + 8192 + 6024),
	                       read_file("card.img")));
	// Inode tables made whole now, and no lazy initialisation after the
	// mount: that writes to the file system in the background, while the
	// refusals below see that no byte changes.
	ASSERT_NO_FATAL_FAILURE(sh("mkfs.ext4 -q -F -E lazy_itable_init=0,"
	                           "lazy_journal_init=0 " + part));

	const std::string mnt = "mnt\tdir";
	ASSERT_EQ(0, mkdir(path(mnt).c_str(), 0755));
	if (mount(part.c_str(), path(mnt).c_str(), "ext4", 0, "noinit_itable") != 0)
		GTEST_SKIP() << "cannot mount ext4: " << strerror(errno);
	sync();
	const std::string mounted = " is mounted on " + path("mnt\\tdir") +
	                            "; no option overrides this";
	expect_refused(loop.path(), loop.path() + " is in use: " + part + mounted,
	               "card.img");
	expect_refused(part, part + " is in use: " + part + mounted, "card.img");
	expect_refused("card.img",
	               "card.img backs " + loop.path() + ", which is in use: " +
	                       part + mounted,
	               "card.img");
	ASSERT_EQ(0, umount(path(mnt).c_str())) << strerror(errno);
}

// A device held open exclusively by another program, or whose lock
// (flock, as util-linux's tools and udev take it) another holds, is in
// use; so is the file behind a loop device that is held. Once let go,
// each is free again.
TEST_F(QuenmarkWriteTarget, ADeviceHeldOrLockedIsInUse)
{
	image("spl.img", 5000, 26);
	make_target("disk.img", 2 * MIB);
	const e2e::LoopDevice loop(path("disk.img"), true);
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
	const std::string &dev = loop.path();
	const std::string none = "; no option overrides this";
	{
		const Fd held(open(dev.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
		ASSERT_LE(0, held.get()) << strerror(errno);
		expect_refused(dev, dev + " is in use: held by another program" + none,
		               "disk.img");
		expect_refused("disk.img",
		               "disk.img backs " + dev +
		                       ", which is in use: held by another program" + none,
		               "disk.img");
	}
	std::string locked_err = dev;
	locked_err += " is in use: another program holds its lock (flock)" + none;
	for (const int how : {LOCK_EX, LOCK_SH}) {
		const Fd locked(open(dev.c_str(), O_RDONLY | O_CLOEXEC));
		ASSERT_LE(0, locked.get()) << strerror(errno);
		ASSERT_EQ(0, flock(locked.get(), how | LOCK_NB)) << strerror(errno);
		expect_refused(dev, locked_err, "disk.img");
	}
	// Let go: the device and the file behind it are written.
	Result r = wr({"-o", "8K", "spl.img", dev});
	EXPECT_EQ(0, r.status) << r.err;
	r = wr({"-o", "64K", "spl.img", "disk.img"});
	EXPECT_EQ(0, r.status) << r.err;
}

// With --overwrite over a whole disk's partition table, the kernel is
// asked to read the table again (BLKRRPART); where it cannot (a loop
// device without partition scanning), a note says how to make it. A copy
// that goes over no table, and a dry run, ask nothing.
TEST_F(QuenmarkWriteTarget, ATableWrittenOverIsReadAgain)
{
	if (system_tool("sfdisk").empty())
		GTEST_SKIP() << "needs sfdisk (fdisk)";
	const std::string img = image("spl.img", 5000, 28);
	const auto card = [&] {
		sh("truncate -s 8M card.img && "
		   "echo 'start=2048, size=4096, type=83' | sfdisk -q card.img");
	};
	ASSERT_NO_FATAL_FAILURE(card());
	{
		const e2e::LoopDevice loop(path("card.img"), true);
		if (loop.fd() < 0)
			GTEST_SKIP() << "no loop device: " << loop.why();
		const std::string &dev = loop.path();
		Result r = wr({"--overwrite", "-n", "-o", "0", "spl.img", dev});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_EQ("", r.err);
		r = wr({"--overwrite", "-o", "8K", "spl.img", dev});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_EQ("", r.err);
		r = wr({"--overwrite", "-o", "0", "spl.img", dev});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_EQ("quenmark-write: note: the kernel could not read the "
		          "partition table of " + dev + " again (Invalid argument); "
		          "run 'partx -u " + dev + "', or take the card out and put "
		          "it back\n",
		          r.err);
		EXPECT_EQ(img, read_file("card.img").substr(0, img.size()));
	}
	ASSERT_NO_FATAL_FAILURE(card());
	const e2e::LoopDevice scanned(path("card.img"), true, true);
	ASSERT_LE(0, scanned.fd()) << scanned.why();
	const Result r = wr({"--overwrite", "-o", "0", "spl.img", scanned.path()});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", r.err);
	EXPECT_EQ(img, read_file("card.img").substr(0, img.size()));
}

// Under /dev, a missing name is a device that is not there: no hint to
// make it a file, and --create makes none.
TEST_F(QuenmarkWriteTarget, AMissingDeviceIsNoSuchDevice)
{
	image("spl.img", 4000, 27);
	const std::string dev = "/dev/quenmark-test-" + std::to_string(getpid());
	const std::string deep = dev + "/sub/card";
	struct Case {
		Args args;
		std::string err;
	} const cases[] = {
		{{dev}, dev + ": no such device\n"},
		{{"--create", dev},
		 dev + ": no such device; --create makes no file under /dev\n"},
		{{"--create", "-n", dev},
		 dev + ": no such device; --create makes no file under /dev\n"},
		{{"--create", deep},
		 deep + ": no such device; --create makes no file under /dev\n"},
		{{"--create", "/tmp/../dev/../dev/" + dev.substr(5)},
		 "/tmp/../dev/../dev/" + dev.substr(5) +
		         ": no such device; --create makes no file under /dev\n"},
	};
	for (const auto &c : cases) {
		Args args = {"-o", "8K"};
		args.insert(args.end(), c.args.begin(), c.args.end() - 1);
		args.insert(args.end(), {"spl.img", c.args.back()});
		const Result r = wr(args);
		EXPECT_EQ(2, r.status) << c.err;
		EXPECT_EQ("quenmark-write: " + c.err, r.err);
		EXPECT_FALSE(fs::exists(dev)) << c.err;
	}
	// Elsewhere, --create makes the file.
	const Result r = wr({"--create", "-o", "8K", "spl.img", "dev"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(fs::is_regular_file(path("dev")));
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
		// LeakSanitizer cannot run under ptrace; a sanitized build is
		// checked for leaks by the runs without strace.
		e2e::Opts o;
		o.env = "LSAN_OPTIONS=detect_leaks=0";
		return run_bin("/bin/sh",
		               {"-c", std::string(ignore ? "trap '' TERM; " : "") +
		                              "exec " + e2e::shell_words(words)},
		               o);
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
	EXPECT_EQ(img, read_file("new.img").substr(std::size_t{64} * 1024, img.size()));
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
