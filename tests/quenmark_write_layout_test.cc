// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write side by side with util-linux on layouts of every kind a
// card may hold: each is made by the tool a user would make it with (or
// damaged with dd), and every signature that wipefs lists and every
// partition that partx lists must be refused, besides the messages that
// name what is there and the gaps that stay free. The layouts of
// 4096-byte sectors are made on a loop device and tried as a file, on a
// loop device of 512-byte sectors and on one of 4096.
#include <sstream>

#include "e2e.h"

namespace {

using e2e::Args;
using e2e::Result;

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t SIZE = 16 * MIB; // every layout's disk
constexpr std::uint64_t LAST = SIZE - 512; // its last sector
const std::string OVERWRITE = "; give --overwrite to write it anyway\n";

// A place and what a copy there would overwrite, or "" where it is free.
struct Probe {
	std::uint64_t at;
	std::string what;
};

// A layout: its name (the file is NAME.img), the tool it needs, the
// shell commands that make it of the 16 MiB file "$F", and its probes.
struct Layout {
	std::string name;
	std::string tool;
	std::string make;
	std::vector<Probe> probes;
};

class WriteLayout : public e2e::Quenmark {
protected:
	std::size_t len = 0; // of the image's copy

	void SetUp() override
	{
		e2e::Quenmark::SetUp();
		const std::string img = e2e::created(e2e::random_bytes(5000, 3), 0x100000);
		write_file("spl.img", img);
		len = img.size();
	}

	Result wr(const Args &args) const
	{
		return run_bin(e2e::bin_from("QUENMARK_TEST_WRITE_BIN", QUENMARK_WRITE_BIN),
		               args, {}, e2e::words_of("QUENMARK_TEST_WRITE_WRAPPER"));
	}

	// Runs commands in the test's folder with the sbin folders on PATH.
	Result sh(const std::string &cmd) const
	{
		return run_bin("/bin/sh", {"-c", "PATH=$PATH:/usr/sbin:/sbin; " + cmd});
	}

	bool have(const std::string &tool) const
	{
		// dash says 127 for a name it does not find, which the harness
		// takes for a shell that could not run.
		return sh("command -v " + tool + " >/dev/null || exit 1").status == 0;
	}

	// The places util-linux sees in use on target: each signature that
	// wipefs lists (its sector), and the first and the last sector of
	// each partition that partx lists, but for an Apple map's free space;
	// each a place where a copy ends before the disk's end and covers it.
	std::vector<std::uint64_t> in_use(const std::string &target) const
	{
		std::vector<std::uint64_t> at;
		const Result w = sh("wipefs --noheadings --output OFFSET " + target);
		std::istringstream ws(w.out);
		for (std::string off; ws >> off;)
			at.push_back(std::stoull(off, nullptr, 16) / 512 * 512);
		const Result p = sh("partx --show --noheadings --output "
		                    "START,SECTORS,TYPE " + target + " 2>/dev/null");
		std::istringstream ps(p.out);
		std::uint64_t start = 0;
		std::uint64_t sectors = 0;
		for (std::string type; ps >> start >> sectors >> type;) {
			if (type == "Apple_Free")
				continue;
			at.push_back(start * 512);
			at.push_back((start + sectors) * 512 - 512);
		}
		for (std::uint64_t &a : at)
			a = std::min(a, SIZE - len);
		return at;
	}

	// Every place in use by util-linux is refused on target, in a dry
	// run; and each probe gives its message, or is free. --force lets a
	// place off a device's sector boundary through to the layout's check.
	void check(const std::string &target, const std::string &shown,
	           const std::vector<Probe> &probes) const
	{
		const std::vector<std::uint64_t> used = in_use(target);
		EXPECT_FALSE(used.empty()) << target << ": util-linux sees nothing";
		for (const std::uint64_t at : used) {
			const Result r = wr({"-n", "--force", "-o", std::to_string(at),
			                     "spl.img", target});
			EXPECT_EQ(2, r.status) << target << " at " << at << ": " << r.out;
			EXPECT_NE(std::string::npos, r.err.find(" would overwrite "))
			        << target << " at " << at << ": " << r.err;
		}
		const std::string before = read_file(target);
		for (const Probe &p : probes) {
			const std::string at = std::to_string(p.at);
			if (p.what.empty()) {
				const Result r = wr({"-n", "--force", "-o", at, "spl.img", target});
				EXPECT_EQ(0, r.status) << target << " at " << at << ": " << r.err;
				continue;
			}
			std::string what = p.what;
			for (std::size_t k; (k = what.find('@')) != std::string::npos;)
				what.replace(k, 1, shown);
			const Result r = wr({"--force", "-o", at, "spl.img", target});
			EXPECT_EQ(2, r.status) << target << " at " << at;
			std::string want = "quenmark-write: the copy at ";
			want += at;
			want += " would overwrite ";
			want += what;
			want += OVERWRITE;
			EXPECT_EQ(want, r.err);
			EXPECT_TRUE(before == read_file(target))
			        << target << " changed by the copy at " << at;
		}
	}

	// Makes each layout and checks it; a layout whose tool is missing is
	// left out, and said.
	void run(const std::vector<Layout> &layouts) const
	{
		if (!have("wipefs") || !have("partx"))
			GTEST_SKIP() << "needs wipefs and partx (util-linux)";
		std::string without;
		for (const Layout &l : layouts) {
			if (!have(l.tool)) {
				without += " " + l.name + " (" + l.tool + ")";
				continue;
			}
			const std::string file = l.name + ".img";
			const Result m = sh("F=" + file + "; truncate -s 16M \"$F\" && " + l.make);
			ASSERT_EQ(0, m.status) << l.name << ": " << m.err;
			SCOPED_TRACE(l.name);
			check(file, file, l.probes);
		}
		if (!without.empty())
			GTEST_SKIP() << "layouts left out, for want of their tool:" << without;
	}
};

// The message parts, with @ for the target's name.
std::string table(const std::string &type, std::uint64_t from, std::uint64_t to)
{
	return "the " + type + " partition table of @ (bytes " +
	       std::to_string(from) + " to " + std::to_string(to) + ")";
}

std::string partition(const std::string &which, std::uint64_t from,
                      std::uint64_t to)
{
	return which + " of @ (bytes " + std::to_string(from) + " to " +
	       std::to_string(to) + ")";
}

std::string entries(std::uint64_t from, std::uint64_t to)
{
	return "the partition entries of the GPT of @ (bytes " +
	       std::to_string(from) + " to " + std::to_string(to) +
	       "): sfdisk can move them (its first-lba and table-length), or "
	       "the copy can go at " + std::to_string(to) + " or past";
}

std::string backup_entries(std::uint64_t from, std::uint64_t to)
{
	return "the backup partition entries of the GPT of @ (bytes " +
	       std::to_string(from) + " to " + std::to_string(to) +
	       "): sfdisk can make them fewer (its table-length), or the copy "
	       "can end at " + std::to_string(from) + " or before";
}

const std::string UNREADABLE =
        "@, whose protective MBR has no GPT behind it that can be read (with "
        "sectors of 512 or 4096 bytes): all of it is taken to be in use";

// Damages the 8 bytes at byte at of F.
std::string damage(std::uint64_t at)
{
	return "; printf 'XFI PART' | dd of=\"$F\" bs=1 seek=" + std::to_string(at) +
	       " conv=notrunc status=none";
}

const std::string GPT = "printf 'label: gpt\\nstart=2048, size=4096\\n' | sfdisk -q \"$F\"";

// A sfdisk GPT of 128 entries: the backup's entries are the 32 sectors
// before the last.
constexpr std::uint64_t BAK = LAST - 16384;

TEST_F(WriteLayout, MbrTablesAsUtilLinuxSeesThem)
{
	const std::uint64_t L = len;
	run({
		{"mbr", "sfdisk", "echo 'start=2048, size=8192, type=83' | sfdisk -q \"$F\"",
		 {{0, table("dos", 0, 512)},
		  {512, ""},
		  {MIB - L, ""},
		  {MIB - L + 1, partition("partition 1", MIB, 5 * MIB)}}},
		{"empty-dos", "sfdisk", "echo 'label: dos' | sfdisk -q \"$F\"",
		 {{511, table("dos", 0, 512)}, {512, ""}, {8 * MIB, ""}}},
		{"logical", "sfdisk",
		 "printf 'start=2048, size=20000, type=5\\nstart=4096, size=4096\\n"
		 "start=10240, size=4096\\n' | sfdisk -q \"$F\"",
		 {{MIB, table("dos", MIB, MIB + 512)},
		  {MIB + 512, partition("partition 1", MIB, 2048 * 512 + 20000 * 512)},
		  {2 * MIB, partition("logical partition 5", 2 * MIB, 4 * MIB)},
		  {4 * MIB, table("dos", 4 * MIB, 4 * MIB + 512)},
		  {5 * MIB, partition("logical partition 6", 5 * MIB, 7 * MIB)}}},
	});
}

TEST_F(WriteLayout, GptTablesWhateverIsLost)
{
	const std::uint64_t L = len;
	run({
		// 256 entries of 128 bytes: the count is its own field.
		{"gpt256", "sfdisk",
		 "printf 'label: gpt\\ntable-length: 256\\nstart=2048, size=4096\\n' | "
		 "sfdisk -q \"$F\"",
		 {{0, table("gpt", 0, 512)},
		  {17408, entries(1024, 33792)},
		  {33792 - L, entries(1024, 33792)},
		  {33792, ""},
		  {LAST - 32768 - L, ""},
		  {LAST - 32768 - L + 1, backup_entries(LAST - 32768, LAST)}}},
		{"gpt-no-primary", "sfdisk", GPT + damage(512),
		 {{1024, entries(1024, 17408)},
		  {8192, entries(1024, 17408)},
		  {17408, ""},
		  {BAK - L + 1, backup_entries(BAK, LAST)}}},
		// The primary's count changed, so its CRC does not hold: the
		// header is not trusted, and the backup's fields place its array.
		{"gpt-bad-crc", "sfdisk",
		 GPT + "; printf '\\001\\000\\000\\000' | dd of=\"$F\" bs=1 seek=592 "
		       "conv=notrunc status=none",
		 {{8192, entries(1024, 17408)}, {17408, ""}}},
		{"gpt-no-backup", "sfdisk", GPT + damage(LAST),
		 {{8192, entries(1024, 17408)},
		  {BAK - L, ""},
		  {BAK - L + 1, backup_entries(BAK, LAST)},
		  {LAST, table("gpt", LAST, SIZE)}}},
		{"pmbr", "sfdisk", GPT + damage(512) + damage(LAST),
		 {{8192, UNREADABLE}, {5 * MIB, UNREADABLE}}},
		// The MBR's second entry, type 0x0c, over sectors 64 to 2047.
		{"hybrid", "sfdisk",
		 GPT + "; printf '\\014' | dd of=\"$F\" bs=1 seek=466 conv=notrunc "
		       "status=none; printf '\\100\\000\\000\\000\\300\\007\\000\\000' "
		       "| dd of=\"$F\" bs=1 seek=470 conv=notrunc status=none",
		 {{17408, ""},
		  {32768 - L, ""},
		  {32768 - L + 1, partition("partition 2 of the hybrid MBR", 32768, MIB)},
		  {64 * KIB, partition("partition 2 of the hybrid MBR", 32768, MIB)}}},
	});
}

TEST_F(WriteLayout, OtherTablesAsLibblkidListsThem)
{
	run({
		{"bsd", "parted", "parted -s \"$F\" mklabel bsd mkpart ext2 1MiB 4MiB",
		 {{0, table("bsd", 0, 512)},
		  {8192, ""},
		  {2 * MIB, partition("partition 1", MIB, 4 * MIB)}}},
		{"mac", "parted", "parted -s \"$F\" mklabel mac mkpart p1 ext2 1MiB 4MiB",
		 {{8192, table("mac", 512, 32768)},
		  {64 * KIB, ""}, // an Apple map's free space
		  {MIB, partition("partition 2", MIB, 4 * MIB)},
		  {5 * MIB, ""}}},
		{"sun", "sfdisk", "printf 'label: sun\\nstart=8192, size=4096\\n' | sfdisk -q \"$F\"",
		 {{0, table("sun", 0, 512)}}},
		{"sgi", "sfdisk", "printf 'label: sgi\\nstart=8192, size=4096\\n' | sfdisk -q \"$F\"",
		 {{0, table("sgi", 0, 512)}}},
	});
}

TEST_F(WriteLayout, WhatLibblkidFindsOnAWholeTarget)
{
	run({
		{"ext4", "mkfs.ext4", "mkfs.ext4 -q \"$F\"",
		 {{5 * MIB, "the ext4 file system on @"}}},
		{"minix", "mkfs.minix", "mkfs.minix \"$F\" >/dev/null",
		 {{8192, "the minix file system on @"}}},
		{"swap", "mkswap", "mkswap \"$F\" >/dev/null",
		 {{8192, "the swap (usage: other) on @"}}},
		// ext4 with a cramfs superblock over its first sector.
		{"ambivalent", "mkfs.cramfs",
		 "mkfs.ext4 -q \"$F\" && mkdir c && echo x > c/x && "
		 "mkfs.cramfs c c.img >/dev/null && "
		 "dd if=c.img of=\"$F\" bs=512 count=1 conv=notrunc status=none",
		 {{5 * MIB, "@, which more than one partition table or file system "
		            "claims: all of it is taken to be in use"}}},
	});
}

// A card of 4096-byte sectors with a GPT, read as a file, on a loop
// device of 512-byte sectors and on one of 4096 as the card itself.
TEST_F(WriteLayout, AGptOf4096ByteSectorsWhereverItIsRead)
{
	if (!have("sfdisk") || !have("wipefs") || !have("partx"))
		GTEST_SKIP() << "needs sfdisk, wipefs and partx (util-linux)";
	ASSERT_EQ(0, sh("truncate -s 16M k4.img").status);
	{
		const e2e::LoopDevice loop(path("k4.img"), true, false, 4096);
		if (loop.fd() < 0)
			GTEST_SKIP() << "no loop device: " << loop.why();
		const Result m = sh("printf 'label: gpt\\nstart=256, size=1024\\n' | "
		                    "sfdisk -q " + loop.path());
		ASSERT_EQ(0, m.status) << m.err;
	}
	const std::vector<Probe> probes = {
		{0, table("gpt", 0, 4096)},
		{1024, table("gpt", 0, 4096)},
		{4096, table("gpt", 4096, 8192)},
		{8192, entries(8192, 24576)},
		{24576, ""},
		{MIB - len, ""},
		{MIB, partition("partition 1", MIB, 5 * MIB)},
		{5 * MIB, ""},
		{SIZE - 4096 - 16384 - len + 1,
		 backup_entries(SIZE - 4096 - 16384, SIZE - 4096)},
	};
	{
		SCOPED_TRACE("as a file");
		check("k4.img", "k4.img", probes);
	}
	for (const unsigned block : {512u, 4096u}) {
		const e2e::LoopDevice loop(path("k4.img"), true, false, block);
		ASSERT_LE(0, loop.fd()) << loop.why();
		SCOPED_TRACE("on a loop device of " + std::to_string(block));
		check(loop.path(), loop.path(), probes);
	}
}

} // namespace
