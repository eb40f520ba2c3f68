// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "target_sysfs.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Checks the parsers that turn mountinfo lines, device numbers, counts and partition links into
// values, and the test for paths under /dev. Rows of input and expected result are fed to each
// function, with the failing input streamed into the message. The tests share no state, but within
// the device number test the order of calls matters, since a later check reads what an earlier
// parse stored.
TEST(TargetSysfs, MountinfoLines)
{
	struct Case {
		std::string line;
		bool ok;
		unsigned major, minor;
		// The path after its octal escapes are decoded: \377 is 255 and fits a byte, while \400
		// would be 256 and so stays as text. Rows with ok false never have this or the numbers
		// compared.
		std::string point;
	} const cases[] = {
		{"36 28 7:1 / /tmp/mnt rw,relatime shared:1 - ext4 /dev/loop1p1 rw\n",
		 true, 7, 1, "/tmp/mnt"},
		{"26 32 0:24 / /proc rw,relatime - proc proc rw", true, 0, 24, "/proc"},
		{"40 1 259:3 /sub /mnt/a\\040b\\011c\\012d\\134e rw - ext4 /dev/x rw",
		 true, 259, 3, "/mnt/a b\tc\nd\\e"},
		// No escape: a backslash not followed by three octal digits, or at
		// the end, stays as it is.
		{"1 1 8:0 / /a\\08 rw", true, 8, 0, "/a\\08"},
		{"1 1 8:0 / /a\\04 rw", true, 8, 0, "/a\\04"},
		{"1 1 8:0 / /a\\400 rw", true, 8, 0, "/a\\400"},
		{"1 1 8:0 / /a\\377 rw", true, 8, 0, "/a\xff"},
		{"1 1 8:0 / /", true, 8, 0, "/"},
		{"", false, 0, 0, ""},
		{"36 28 7:1 /", false, 0, 0, ""},
		{"36 28 7-1 / /mnt rw", false, 0, 0, ""},
		{"36 28 7: / /mnt rw", false, 0, 0, ""},
		{"36 28 :1 / /mnt rw", false, 0, 0, ""},
		{"x 28 7:1 / /mnt rw", false, 0, 0, ""},
		{"36 28 7:1x / /mnt rw", false, 0, 0, ""},
		{"36 28 4294967296:1 / /mnt rw", false, 0, 0, ""},
	};
	for (const auto &c : cases) {
		mount_entry m{};
		EXPECT_EQ(c.ok, parse_mountinfo_line(c.line, m)) << c.line;
		if (!c.ok)
			continue;
		EXPECT_EQ(c.major, m.major) << c.line;
		EXPECT_EQ(c.minor, m.minor) << c.line;
		EXPECT_EQ(c.point, m.point) << c.line;
	}
	// A mount point longer than is kept is cut short, and ends.
	const std::string longest(MOUNT_POINT_MAX + 10, 'a');
	// With its slash the path is MOUNT_POINT_MAX + 11 characters, of which MOUNT_POINT_MAX - 1 are
	// expected back.
	mount_entry m{};
	ASSERT_TRUE(parse_mountinfo_line("1 1 8:0 / /" + longest + " rw", m));
	EXPECT_EQ(MOUNT_POINT_MAX - 1, std::string(m.point).size());
}

TEST(TargetSysfs, AttributeValues)
{
	// Neither expected number is 99, so a parse that returned true without storing both would
	// show.
	unsigned a = 99;
	unsigned b = 99;
	EXPECT_TRUE(parse_dev("7:0\n", a, b));
	EXPECT_EQ(7u, a);
	EXPECT_EQ(0u, b);
	EXPECT_TRUE(parse_dev("259:12", a, b));
	EXPECT_EQ(259u, a);
	EXPECT_EQ(12u, b);
	// These run with 259 still in a from the last good parse, which the check after the loop
	// relies on.
	for (const char *bad : {"", "7", "7:", ":0", "7:0:1", "a:b", " 7:0"})
		EXPECT_FALSE(parse_dev(bad, a, b)) << bad;
	EXPECT_EQ(259u, a); // left alone when the text is of another form

	unsigned n = 0;
	EXPECT_TRUE(parse_count("1\n", n));
	EXPECT_EQ(1u, n);
	EXPECT_TRUE(parse_count("4294967295", n));
	EXPECT_EQ(4294967295u, n);
	// 4294967296 is one above the largest value accepted, and must be refused, not wrapped to 0.
	for (const char *bad : {"", "\n", "-1", "1 2", "4294967296", "0x1"})
		EXPECT_FALSE(parse_count(bad, n)) << bad;
}

TEST(TargetSysfs, TheWholeDiskOfAPartitionLink)
{
	struct Case {
		const char *link;
		// The name before the last one, with a trailing slash or newline ignored; empty when there
		// is none or it is "..".
		const char *whole;
	} const cases[] = {
		{"../../devices/virtual/block/loop0/loop0p1", "loop0"},
		{"../../devices/platform/soc/mmc0/mmc_host/mmc0/mmc0:0001/block/"
		 "mmcblk0/mmcblk0p1\n",
		 "mmcblk0"},
		{"../../devices/pci0000:00/block/sda/sda2/", "sda"},
		{"mmcblk0/mmcblk0p1", "mmcblk0"},
		{"loop0p1", ""},
		{"../loop0p1", ""},
		{"", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.whole, link_parent_name(c.link)) << c.link;
}

TEST(TargetSysfs, TheDevFolder)
{
	for (const char *in : {"/dev", "/dev/", "/dev/disk/by-id", "/dev/a"})
		EXPECT_TRUE(in_dev_folder(in)) << in;
	// Sharing the first four characters is not enough: in "/dev2" neither a slash nor the end
	// follows them.
	for (const char *out : {"/", "/devices", "/dev2", "/de", "/home/dev",
	                        "dev", ""})
		EXPECT_FALSE(in_dev_folder(out)) << out;
}

} // namespace
