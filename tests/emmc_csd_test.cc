// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "emmc_csd.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Csd {
	unsigned char b[EXT_CSD_SIZE];
};

// An EXT_CSD of 0xFF but for the three bytes read, so that a read of a
// neighbouring byte shows.
Csd csd_with(unsigned char config, unsigned char wp, unsigned char mult)
{
	Csd c{};
	memset(c.b, 0xFF, sizeof c.b);
	c.b[CSD_PARTITION_CONFIG] = config;
	c.b[CSD_BOOT_WP_STATUS] = wp;
	c.b[CSD_BOOT_SIZE_MULT] = mult;
	return c;
}

// Every BOOT_PARTITION_ENABLE value, with and without BOOT_ACK, and with
// the bits on either side (PARTITION_ACCESS below, bit 7 above) set.
TEST(EmmcCsd, BootPartitionEnableAndAck)
{
	struct Case {
		unsigned char config;
		unsigned enable;
		bool ack;
		const char *name;
	} const cases[] = {
		{0x00, 0, false, "none"},      {0x08, 1, false, "boot0"},
		{0x10, 2, false, "boot1"},     {0x18, 3, false, "reserved"},
		{0x20, 4, false, "reserved"},  {0x28, 5, false, "reserved"},
		{0x30, 6, false, "reserved"},  {0x38, 7, false, "user"},
		{0x40, 0, true, "none"},       {0x48, 1, true, "boot0"},
		{0x50, 2, true, "boot1"},      {0x78, 7, true, "user"},
		{0x87, 0, false, "none"},      // access bits and bit 7 only
		{0x8F, 1, false, "boot0"},     {0xC7 | 0x10, 2, true, "boot1"},
		{0xFF, 7, true, "user"},
	};
	for (const auto &c : cases) {
		const Csd csd = csd_with(c.config, 0, 0);
		const boot_config b = csd_boot_config(csd.b);
		EXPECT_EQ(c.enable, b.enable) << int(c.config);
		EXPECT_EQ(c.ack, b.ack) << int(c.config);
		EXPECT_STREQ(c.name, boot_enable_name(b.enable)) << int(c.config);
	}
}

// Each protection of each boot partition, the other one set otherwise,
// and the bits above 3:0 ignored.
TEST(EmmcCsd, BootWriteProtectionOfEachPartition)
{
	struct Case {
		unsigned char wp;
		boot_wp boot0, boot1;
	} const cases[] = {
		{0x00, BOOT_WP_NONE, BOOT_WP_NONE},
		{0x01, BOOT_WP_POWER_ON, BOOT_WP_NONE},
		{0x02, BOOT_WP_PERMANENT, BOOT_WP_NONE},
		{0x03, BOOT_WP_RESERVED, BOOT_WP_NONE},
		{0x04, BOOT_WP_NONE, BOOT_WP_POWER_ON},
		{0x08, BOOT_WP_NONE, BOOT_WP_PERMANENT},
		{0x0C, BOOT_WP_NONE, BOOT_WP_RESERVED},
		{0x09, BOOT_WP_POWER_ON, BOOT_WP_PERMANENT},
		{0x06, BOOT_WP_PERMANENT, BOOT_WP_POWER_ON},
		{0xF0, BOOT_WP_NONE, BOOT_WP_NONE},
	};
	for (const auto &c : cases) {
		const Csd csd = csd_with(0, c.wp, 0);
		const boot_config b = csd_boot_config(csd.b);
		EXPECT_EQ(c.boot0, b.wp[0]) << int(c.wp);
		EXPECT_EQ(c.boot1, b.wp[1]) << int(c.wp);
	}
	EXPECT_STREQ("none", boot_wp_name(BOOT_WP_NONE));
	EXPECT_STREQ("power-on", boot_wp_name(BOOT_WP_POWER_ON));
	EXPECT_STREQ("permanent", boot_wp_name(BOOT_WP_PERMANENT));
	EXPECT_STREQ("reserved", boot_wp_name(BOOT_WP_RESERVED));
}

TEST(EmmcCsd, BootPartitionSizes)
{
	struct Case {
		unsigned char mult;
		std::uint64_t size;
	} const cases[] = {
		{0, 0},
		{1, std::uint64_t{128} << 10},
		{8, 1 << 20},
		{32, 4 << 20},
		{255, 255ull * 128 * 1024},
	};
	for (const auto &c : cases) {
		const Csd csd = csd_with(0, 0, c.mult);
		EXPECT_EQ(c.size, csd_boot_config(csd.b).boot_size) << int(c.mult);
	}
}

TEST(EmmcCsd, BootPartitionNames)
{
	struct Case {
		const char *name;
		bool ok;
		unsigned card, part;
	} const cases[] = {
		{"/dev/mmcblk0boot0", true, 0, 0},
		{"/dev/mmcblk0boot1", true, 0, 1},
		{"mmcblk12boot1", true, 12, 1},
		{"/x/y/mmcblk3boot0", true, 3, 0},
		{"/dev/mmcblk0", false, 0, 0},
		{"/dev/mmcblk0p1", false, 0, 0},
		{"/dev/mmcblk0boot2", false, 0, 0},
		{"/dev/mmcblk0boot01", false, 0, 0},
		{"/dev/mmcblk0boot", false, 0, 0},
		{"/dev/mmcblkboot0", false, 0, 0},
		{"/dev/mmcblk01boot0", false, 0, 0},
		{"/dev/mmcblk0rpmb", false, 0, 0},
		{"/dev/sda", false, 0, 0},
		{"/dev/mmcblk0boot0/", false, 0, 0},
		{"/dev/mmcblk9999999boot0", false, 0, 0},
		{"", false, 0, 0},
	};
	for (const auto &c : cases) {
		unsigned card = 77;
		unsigned part = 77;
		EXPECT_EQ(c.ok, parse_boot_name(c.name, card, part)) << c.name;
		EXPECT_EQ(c.ok ? c.card : 77, card) << c.name;
		EXPECT_EQ(c.ok ? c.part : 77, part) << c.name;
	}
}

// The paths and the command carry the numbers of the card and of the
// partition asked for, the command the BOOT_PARTITION_ENABLE value.
TEST(EmmcCsd, PathsAndTheEnableCommand)
{
	char s[EMMC_TEXT_MAX];
	force_ro_path(s, 2, 1);
	EXPECT_STREQ("/sys/block/mmcblk2boot1/force_ro", s);
	user_area_path(s, 10);
	EXPECT_STREQ("/dev/mmcblk10", s);
	bootpart_command(s, 0, 0, false);
	EXPECT_STREQ("mmc bootpart enable 1 0 /dev/mmcblk0", s);
	bootpart_command(s, 1, 1, true);
	EXPECT_STREQ("mmc bootpart enable 2 1 /dev/mmcblk1", s);
	force_ro_path(s, 999999, 1);
	EXPECT_STREQ("/sys/block/mmcblk999999boot1/force_ro", s);
}

} // namespace
