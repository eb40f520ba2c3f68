// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The built quenmark-write on an eMMC boot partition, emulated: there is
// no eMMC here. The fault shim (emmc_shim.cc) maps /dev/mmcblk0boot0 and
// /dev/mmcblk0boot1 to writable loop devices of 1 MiB, each set read-only
// as force_ro sets a boot partition; gives each a force_ro attribute in
// /sys that reads and sets that loop device's read-only flag; and answers
// MMC_IOC_CMD with an EXT_CSD that each test writes. What only real
// hardware shows (the card's own write protection, the boot ROM) is not
// tested here.
#include <csignal>
#include <fstream>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <nlohmann/json.hpp>

#include "e2e_write.h"

namespace {

using e2e::Args;
using e2e::Result;
using e2e_write::MIB;
using e2e_write::QuenmarkWrite;
using e2e_write::same_bytes;
using e2e_write::system_tool;
using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char *BOOT0 = "/dev/mmcblk0boot0";
constexpr const char *RO0 = "/sys/block/mmcblk0boot0/force_ro";
constexpr std::size_t KIB = 1024;

class EmmcWrite : public QuenmarkWrite {
protected:
	std::unique_ptr<e2e::LoopDevice> boot0, boot1;
	std::string before0; // boot0's bytes at the start
	std::string img;     // the image written, spl.img
	std::string node;    // where /dev/mmcblk0boot0 leads: boot0's device

	void SetUp() override
	{
		QuenmarkWrite::SetUp();
		if (!e2e::preload_works())
			GTEST_SKIP() << e2e::NO_PRELOAD;
		if (!write_wrapper().empty())
			GTEST_SKIP() << "the fault shim does not reach the writer "
			                "through its wrapper";
		before0 = make_target("boot0.img", MIB, 31);
		make_target("boot1.img", MIB, 32);
		write_file("user.img", "");
		boot0 = std::make_unique<e2e::LoopDevice>(path("boot0.img"), true);
		boot1 = std::make_unique<e2e::LoopDevice>(path("boot1.img"), true);
		if (boot0->fd() < 0 || boot1->fd() < 0)
			GTEST_SKIP() << boot0->why() << boot1->why();
		node = boot0->path();
		set_ro(*boot0, 1);
		set_ro(*boot1, 1);
		// boot0 enabled, BOOT_ACK set, no protection, 1 MiB.
		ext_csd(0x48, 0x00, 8);
		img = image("spl.img", 6000, 33);
	}

	// The read-only flag outlives the loop device: it is cleared for
	// the next one of the same number.
	void TearDown() override
	{
		int ro = 0;
		for (const auto *d : {boot0.get(), boot1.get()}) {
			if (d != nullptr && d->fd() >= 0) {
				EXPECT_EQ(0, ioctl(d->fd(), BLKROSET, &ro));
			}
		}
		QuenmarkWrite::TearDown();
	}

	static void set_ro(const e2e::LoopDevice &d, int ro)
	{
		ASSERT_EQ(0, ioctl(d.fd(), BLKROSET, &ro)) << strerror(errno);
	}
	static int ro_of(const e2e::LoopDevice &d)
	{
		int ro = -1;
		EXPECT_EQ(0, ioctl(d.fd(), BLKROGET, &ro)) << strerror(errno);
		return ro;
	}

	// Writes the EXT_CSD that MMC_IOC_CMD answers with: PARTITION_CONFIG,
	// BOOT_WP_STATUS and BOOT_SIZE_MULT, every other byte 0xFF.
	void ext_csd(unsigned char config, unsigned char wp, unsigned char mult)
	{
		std::string csd(512, '\xff');
		csd[179] = static_cast<char>(config);
		csd[174] = static_cast<char>(wp);
		csd[226] = static_cast<char>(mult);
		write_file("ext_csd", csd);
	}

	// The emulation's environment: csd is QUENMARK_EMMC_EXT_CSD.
	std::string emulation(const std::string &csd = "") const
	{
		return "QUENMARK_EMMC_DEVICES=/dev/mmcblk0=" + path("user.img") +
		       "," + BOOT0 + "=" + node + ",/dev/mmcblk0boot1=" +
		       boot1->path() + "\nQUENMARK_EMMC_FORCE_RO=" + RO0 + "=" +
		       node + ",/sys/block/mmcblk0boot1/force_ro=" +
		       boot1->path() + "\nQUENMARK_EMMC_EXT_CSD=" +
		       (csd.empty() ? path("ext_csd") : csd) +
		       "\nQUENMARK_EMMC_LOG=" + path("emmc.log");
	}

	// Runs the writer under the emulation, its log started anew; the logs
	// are open to all, for a run as nobody.
	Result emmc_run(const Args &args, const std::string &csd = "",
	                bool unprivileged = false)
	{
		for (const char *log : {"emmc.log", "calls.log"}) {
			write_file(log, "");
			EXPECT_EQ(0, chmod(path(log).c_str(), 0666));
		}
		e2e::Opts o;
		o.env = emulation(csd);
		o.trace = path("calls.log");
		o.unprivileged = unprivileged;
		return wr(args, o);
	}

	// What the emulation logged of force_ro: its sets, in order.
	std::string sets() const
	{
		std::ifstream in(path("emmc.log"));
		std::string s;
		for (std::string line; std::getline(in, line);)
			if (line.find(" set ") != std::string::npos)
				s += line.substr(line.find(" set ") + 1) + ";";
		return s;
	}
	bool csd_read() const
	{
		return read_file("emmc.log").find("MMC_IOC_CMD") != std::string::npos;
	}

	std::string boot0_bytes() const { return read_file("boot0.img"); }
};

const std::string RESTORED =
        "note: force_ro of /dev/mmcblk0boot0 was cleared for the write and "
        "set back to 1\n";

// The run clears force_ro for its writes and sets it back; the copies
// are in place, read back, and the reports say so, with the boot
// configuration.
TEST_F(EmmcWrite, ForceRoClearedForTheWritesAndSetBack)
{
	const Result r = emmc_run({"-o", "0", "-o", "512K", "spl.img", BOOT0});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", r.err);
	EXPECT_EQ("set 0;set 1;", sets());
	EXPECT_EQ(1, ro_of(*boot0));
	EXPECT_TRUE(same_bytes(with_copies(before0, img, {0, 512 * KIB}),
	                       boot0_bytes()));
	const std::string lines = "write: written\n" + RESTORED +
	                          "emmc: /dev/mmcblk0 boots from boot0, boot ack on\n";
	// Each copy's report ends with them.
	const std::size_t first = r.out.find(lines);
	ASSERT_NE(std::string::npos, first) << r.out;
	EXPECT_EQ("\n", r.out.substr(first + lines.size(), 1)) << r.out;
	EXPECT_EQ(r.out.size(), r.out.rfind(lines) + lines.size()) << r.out;
	EXPECT_NE(first, r.out.rfind(lines)) << r.out;

	const Result j = emmc_run({"-j", "-o", "256K", "spl.img", BOOT0});
	EXPECT_EQ(0, j.status) << j.err;
	const json got = json::parse(j.out);
	ASSERT_EQ(1u, got.size()) << j.out;
	EXPECT_EQ("restored", got[0]["force_ro"]);
	EXPECT_EQ(json::parse(R"({"device":"/dev/mmcblk0","boot_partition":0,
	          "ext_csd_error":null,"boot_enabled":"boot0","boot_ack":true,
	          "write_protect":"none","boot_size":1048576})"),
	          got[0]["emmc"]);
	EXPECT_EQ(1, ro_of(*boot0));
}

// A dry run changes nothing and says that the run would clear force_ro;
// a run whose copies are in place already leaves it set; a partition that
// is writable already keeps force_ro as it is.
TEST_F(EmmcWrite, ForceRoLeftAloneWhereNothingNeedsIt)
{
	Result r = emmc_run({"-n", "-j", "-o", "0", "spl.img", BOOT0});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", sets());
	EXPECT_EQ("would-clear", json::parse(r.out)[0]["force_ro"]);
	EXPECT_EQ(before0, boot0_bytes());
	r = emmc_run({"-n", "-o", "0", "spl.img", BOOT0});
	EXPECT_NE(std::string::npos,
	          r.out.find("write: planned\nnote: force_ro of /dev/mmcblk0boot0 "
	                     "is 1: the run clears it for the write and sets it "
	                     "back\n"))
	        << r.out;
	EXPECT_EQ(1, ro_of(*boot0));

	ASSERT_EQ(0, emmc_run({"-o", "0", "spl.img", BOOT0}).status);
	r = emmc_run({"-j", "-o", "0", "spl.img", BOOT0});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", sets());
	EXPECT_EQ("unchanged", json::parse(r.out)[0]["write"]);
	EXPECT_EQ("on", json::parse(r.out)[0]["force_ro"]);

	set_ro(*boot0, 0);
	r = emmc_run({"-j", "-o", "128K", "spl.img", BOOT0});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", sets());
	EXPECT_EQ(0, ro_of(*boot0));
	EXPECT_EQ("off", json::parse(r.out)[0]["force_ro"]);
	EXPECT_EQ(img, boot0_bytes().substr(128 * KIB, img.size()));
}

// A failed write, and each signal that ends a run mid-write, leave
// force_ro set back; strace makes the second pwrite fail or sends the
// signal as the writer enters it (the write still goes through). Each
// case writes its own places, so that none finds its copies in place.
TEST_F(EmmcWrite, ForceRoSetBackAfterAFailureAndASignal)
{
	const std::string strace = system_tool("strace");
	if (strace.empty())
		GTEST_SKIP() << "needs strace";
	struct Case {
		const char *inject;
		int status;
	} const cases[] = {
		{"error=EIO", 2},
		{"signal=SIGTERM", 128 + SIGTERM},
		{"signal=SIGINT", 128 + SIGINT},
		{"signal=SIGHUP", 128 + SIGHUP},
	};
	std::uint64_t at = 0;
	for (const auto &c : cases) {
		fs::remove(path("emmc.log"));
		ASSERT_EQ(1, ro_of(*boot0));
		const std::string first = std::to_string(at);
		const std::string second = std::to_string(at + 128 * KIB);
		at += 256 * KIB;
		// LeakSanitizer cannot run under ptrace: a sanitized build is
		// traced without it.
		std::string env = "LSAN_OPTIONS=detect_leaks=0 ";
		for (const char ch : emulation())
			env += ch == '\n' ? ' ' : ch;
		const Args words = {strace, "-qq", "-f", "-o", path("strace.log"),
		                    "-E", "LD_PRELOAD=" + std::string(FAULT_SHIM_LIB),
		                    "-e", "inject=pwrite64:" + std::string(c.inject) +
		                                  ":when=2",
		                    write_bin(), "-o", first, "-o", second,
		                    "spl.img", BOOT0};
		const Result r = run_bin("/bin/sh",
		                         {"-c", "exec env " + env + " " +
		                                        e2e::shell_words(words)});
		EXPECT_EQ(c.status, r.status) << c.inject << "\n" << r.err;
		EXPECT_EQ("set 0;set 1;", sets()) << c.inject;
		EXPECT_EQ(1, ro_of(*boot0)) << c.inject;
		set_ro(*boot0, 1);
	}
}

// A partition that EXT_CSD says is write-protected is refused, with the
// protection named, before force_ro is touched or a byte written; the
// other boot partition's protection does not count.
TEST_F(EmmcWrite, AProtectedPartitionIsRefused)
{
	const std::string before1 = read_file("boot1.img");
	struct Case {
		unsigned char wp;
		unsigned part;
		const char *why; // "" for a run that goes on
	} const cases[] = {
		{0x02, 0, "protected for good: it cannot be written again"},
		{0x01, 0, "protected until the card loses power"},
		{0x03, 0, "protected (a reserved value)"},
		{0x08, 1, "protected for good: it cannot be written again"},
		{0x04, 1, "protected until the card loses power"},
		{0x08, 0, ""},
		{0x02, 1, ""},
	};
	for (const auto &c : cases) {
		ext_csd(0x48, c.wp, 8);
		const std::string n = std::to_string(c.part);
		const Result r = emmc_run({"-o", "0", "spl.img", "/dev/mmcblk0boot" + n});
		if (*c.why == '\0') {
			EXPECT_EQ(0, r.status) << int(c.wp) << r.err;
			continue;
		}
		EXPECT_EQ(2, r.status) << int(c.wp);
		std::string want = "quenmark-write: /dev/mmcblk0boot" + n;
		want += " is write-protected: EXT_CSD's BOOT_WP_STATUS says boot";
		want += n + " is " + c.why + "; no option overrides this\n";
		EXPECT_EQ(want, r.err);
		EXPECT_EQ("", r.out);
		EXPECT_EQ("", sets());
		EXPECT_EQ(before0, boot0_bytes());
		EXPECT_EQ(before1, read_file("boot1.img"));
		EXPECT_EQ(1, ro_of(*boot0));
		EXPECT_EQ(1, ro_of(*boot1));
	}
}

// Where force_ro cannot be set back, the run fails and says how to set
// it by hand; where it cannot be cleared, nothing is written and it is
// set back all the same. A boot partition that is read-only without a
// force_ro attribute stays refused, as any read-only device is.
TEST_F(EmmcWrite, AForceRoThatFailsAndOneThatIsMissing)
{
	const std::string hand = "; set it by hand: echo 1 > " + std::string(RO0);
	e2e::Opts o;
	o.env = emulation();
	o.faults = "write:2:5"; // the second write: force_ro set back
	Result r = wr({"-o", "0", "spl.img", BOOT0}, o);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: " + std::string(RO0) +
	                  ": Input/output error (setting it back)" + hand + "\n",
	          r.err);
	EXPECT_EQ(0, ro_of(*boot0));
	set_ro(*boot0, 1);

	o.faults = "write:1:5"; // the first: force_ro cleared
	write_file("emmc.log", "");
	r = wr({"-o", "256K", "spl.img", BOOT0}, o);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: " + std::string(RO0) +
	                  ": Input/output error (clearing it for the write)\n",
	          r.err);
	EXPECT_EQ("set 1;", sets());
	EXPECT_EQ(1, ro_of(*boot0));
	EXPECT_EQ(before0.substr(256 * KIB), boot0_bytes().substr(256 * KIB));

	o.faults.clear();
	o.trace = path("calls.log");
	o.env = "QUENMARK_EMMC_DEVICES=/dev/mmcblk0boot0=" + node;
	r = wr({"-n", "-o", "0", "spl.img", BOOT0}, o);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: /dev/mmcblk0boot0 is read-only: the block "
	          "device is set read-only; no option overrides this\n",
	          r.err);
}

// Which area the card boots from, in the report; where that is not the
// partition written, how to make it boot from it, with the numbers of
// this partition and the BOOT_ACK that is set; where EXT_CSD cannot be
// read, the report says so and the run goes on.
TEST_F(EmmcWrite, TheBootConfigurationAndTheNoteToEnableThisPartition)
{
	struct Case {
		unsigned char config;
		const char *target;
		std::string lines;
	} const cases[] = {
		{0x08, BOOT0, "emmc: /dev/mmcblk0 boots from boot0, boot ack off\n"},
		{0x50, "/dev/mmcblk0boot1",
		 "emmc: /dev/mmcblk0 boots from boot1, boot ack on\n"},
		{0x10, BOOT0,
		 "emmc: /dev/mmcblk0 boots from boot1, boot ack off\n"
		 "note: /dev/mmcblk0 boots from boot1, not from boot0: to boot from "
		 "this copy, mmc bootpart enable 1 0 /dev/mmcblk0\n"},
		{0x48, "/dev/mmcblk0boot1",
		 "emmc: /dev/mmcblk0 boots from boot0, boot ack on\n"
		 "note: /dev/mmcblk0 boots from boot0, not from boot1: to boot from "
		 "this copy, mmc bootpart enable 2 1 /dev/mmcblk0\n"},
		{0x38, BOOT0,
		 "emmc: /dev/mmcblk0 boots from its user area, boot ack off\n"
		 "note: /dev/mmcblk0 boots from its user area, not from boot0: to "
		 "boot from this copy, mmc bootpart enable 1 0 /dev/mmcblk0\n"},
		{0x00, BOOT0,
		 "emmc: /dev/mmcblk0 boots from no boot partition (none is "
		 "enabled), boot ack off\n"
		 "note: /dev/mmcblk0 boots from no boot partition (none is "
		 "enabled), not from boot0: to boot from this copy, mmc bootpart "
		 "enable 1 0 /dev/mmcblk0\n"},
	};
	for (const auto &c : cases) {
		ext_csd(c.config, 0, 8);
		const Result r = emmc_run({"-n", "-o", "0", "spl.img", c.target});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_TRUE(csd_read());
		EXPECT_NE(std::string::npos, r.out.find("back\n" + c.lines))
		        << int(c.config) << "\n" << r.out;
		EXPECT_EQ(r.out.size(), r.out.find("back\n" + c.lines) + 5 +
		                                c.lines.size())
		        << "nothing after them:\n" << r.out;
	}

	// EPERM: the run's user may not send the command.
	const Result r = emmc_run({"-j", "-o", "0", "spl.img", BOOT0}, "1");
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("set 0;set 1;", sets());
	EXPECT_EQ(json::parse(R"({"device":"/dev/mmcblk0","boot_partition":0,
	          "ext_csd_error":"Operation not permitted","boot_enabled":null,
	          "boot_ack":null,"write_protect":null,"boot_size":null})"),
	          json::parse(r.out)[0]["emmc"]);
	const Result t = emmc_run({"-n", "-o", "0", "spl.img", BOOT0}, "25");
	EXPECT_NE(std::string::npos,
	          t.out.find("\nemmc: boot configuration not read: EXT_CSD of "
	                     "/dev/mmcblk0: Inappropriate ioctl for device\n"))
	        << t.out;
}

// A copy past the end of the boot partition is refused with its size;
// for -b's, with how bofs is set.
TEST_F(EmmcWrite, ACopyPastTheBootPartitionsEnd)
{
	Result r = emmc_run({"-n", "-o", "0", "-b", "spl.img", BOOT0});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: the copy at 1048576 would end past the end of "
	          "/dev/mmcblk0boot0 (a boot partition of 1048576 bytes); -b's "
	          "place is the image's bofs, set by quenmark -c -a (or -i -a on "
	          "an image)\n",
	          r.err);
	const std::string at = std::to_string(MIB - img.size() + 1);
	r = emmc_run({"-o", at, "spl.img", BOOT0});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: the copy at " + at + " would end past the end "
	          "of /dev/mmcblk0boot0 (a boot partition of 1048576 bytes); no "
	          "option overrides this\n",
	          r.err);
	EXPECT_EQ("", sets());
	EXPECT_EQ(before0, boot0_bytes());
}

// Without the right to change force_ro, the refusal says so and how to
// do it by hand; nothing is written. The device is reached as nobody
// through a node of its own, open to all.
TEST_F(EmmcWrite, WithoutTheRightToChangeForceRo)
{
	struct stat st{};
	ASSERT_EQ(0, stat(boot0->path().c_str(), &st));
	node = path("boot0.node");
	if (mknod(node.c_str(), S_IFBLK | 0666, st.st_rdev) != 0 ||
	    chmod(node.c_str(), 0666) != 0)
		GTEST_SKIP() << "mknod: " << strerror(errno);
	ASSERT_EQ(0, chmod(path("ext_csd").c_str(), 0644));
	for (const bool dry : {true, false}) {
		const Args args = dry ? Args{"-n", "-o", "0", "spl.img", BOOT0}
		                      : Args{"-o", "0", "spl.img", BOOT0};
		const Result r = emmc_run(args, "", true);
		EXPECT_EQ(2, r.status) << dry << r.err;
		EXPECT_EQ("quenmark-write: /dev/mmcblk0boot0 is read-only: its "
		          "force_ro is 1, and this run may not change it (Permission "
		          "denied); as root: echo 0 > " +
		                  std::string(RO0) + ", and echo 1 > " + RO0 +
		                  " after the write\n",
		          r.err);
		EXPECT_EQ("", sets());
	}
	EXPECT_EQ(before0, boot0_bytes());
	EXPECT_EQ(1, ro_of(*boot0));
}

} // namespace
