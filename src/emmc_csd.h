// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// An eMMC's hardware boot partitions, as quenmark-write meets them: the
// names Linux gives them (/dev/mmcblkNbootM beside the user area
// /dev/mmcblkN), their force_ro attribute in sysfs, and the bytes of the
// card's 512-byte EXT_CSD register that say which area the card boots
// from, whether a boot partition is write-protected and how large each
// boot partition is. Pure: the bytes are read elsewhere, and EXT_CSD is
// never written by this program (mmc-utils does that).
#ifndef QUENMARK_EMMC_CSD_H
#define QUENMARK_EMMC_CSD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

constexpr std::size_t EXT_CSD_SIZE = 512;
// The bytes of EXT_CSD read here.
constexpr std::size_t CSD_BOOT_WP_STATUS = 174;
constexpr std::size_t CSD_PARTITION_CONFIG = 179;
constexpr std::size_t CSD_BOOT_SIZE_MULT = 226;
// The request that reads EXT_CSD (MMC_IOC_CMD): SEND_EXT_CSD, an
// addressed data transfer with an R1 response, one block of 512 bytes
// read. The flags are those of the MMC core (not in the kernel's uapi).
constexpr unsigned MMC_SEND_EXT_CSD = 8;
constexpr unsigned MMC_RSP_PRESENT = 1u << 0;
constexpr unsigned MMC_RSP_CRC = 1u << 2;
constexpr unsigned MMC_RSP_OPCODE = 1u << 4;
constexpr unsigned MMC_CMD_ADTC = 1u << 5;
constexpr unsigned MMC_RSP_SPI_S1 = 1u << 7;
constexpr unsigned MMC_EXT_CSD_FLAGS = MMC_RSP_SPI_S1 | MMC_RSP_PRESENT |
                                       MMC_RSP_CRC | MMC_RSP_OPCODE |
                                       MMC_CMD_ADTC;
// BOOT_SIZE_MULT counts units of 128 KiB.
constexpr std::uint64_t BOOT_SIZE_UNIT = std::uint64_t{128} << 10;

// PARTITION_CONFIG bits 5:3, BOOT_PARTITION_ENABLE: the area the card
// boots from. 3 to 6 are reserved.
enum boot_enable : unsigned {
	BOOT_EN_NONE = 0,
	BOOT_EN_BOOT0 = 1,
	BOOT_EN_BOOT1 = 2,
	BOOT_EN_USER = 7,
};

// BOOT_WP_STATUS, two bits for each boot partition.
enum boot_wp : unsigned {
	BOOT_WP_NONE = 0,      // writable
	BOOT_WP_POWER_ON = 1,  // protected until the card loses power
	BOOT_WP_PERMANENT = 2, // protected for good
	BOOT_WP_RESERVED = 3,
};

// What EXT_CSD says of the boot partitions.
struct boot_config {
	unsigned enable; // BOOT_PARTITION_ENABLE, 0 to 7
	bool ack;        // BOOT_ACK: the card acknowledges a boot
	boot_wp wp[2];   // each boot partition's protection
	std::uint64_t boot_size; // bytes of each boot partition
};

constexpr boot_config csd_boot_config(const unsigned char (&csd)[EXT_CSD_SIZE])
{
	const unsigned config = csd[CSD_PARTITION_CONFIG];
	const unsigned wp = csd[CSD_BOOT_WP_STATUS];
	return boot_config{
	        (config >> 3) & 7u,
	        ((config >> 6) & 1u) != 0,
	        {static_cast<boot_wp>(wp & 3u), static_cast<boot_wp>((wp >> 2) & 3u)},
	        csd[CSD_BOOT_SIZE_MULT] * BOOT_SIZE_UNIT,
	};
}

// The area that BOOT_PARTITION_ENABLE names, as the reports say it.
constexpr const char *boot_enable_name(unsigned enable)
{
	switch (enable) {
	case BOOT_EN_NONE:
		return "none";
	case BOOT_EN_BOOT0:
		return "boot0";
	case BOOT_EN_BOOT1:
		return "boot1";
	case BOOT_EN_USER:
		return "user";
	default:
		return "reserved";
	}
}

// A boot partition's protection, as the reports say it.
constexpr const char *boot_wp_name(boot_wp wp)
{
	switch (wp) {
	case BOOT_WP_NONE:
		return "none";
	case BOOT_WP_POWER_ON:
		return "power-on";
	case BOOT_WP_PERMANENT:
		return "permanent";
	default:
		return "reserved";
	}
}

// The BOOT_PARTITION_ENABLE value that boots from boot partition m, as
// `mmc bootpart enable` takes it.
constexpr unsigned boot_enable_of(unsigned m)
{
	return m == 0 ? BOOT_EN_BOOT0 : BOOT_EN_BOOT1;
}

// The card and boot partition of a device name: "mmcblkNbootM", after
// any folders, with N a decimal number (no leading zero but N = 0) and M
// 0 or 1. Returns false for any other name.
constexpr bool parse_boot_name(std::string_view name, unsigned &card,
                               unsigned &part)
{
	const std::size_t slash = name.rfind('/');
	if (slash != std::string_view::npos)
		name.remove_prefix(slash + 1);
	constexpr std::string_view head = "mmcblk";
	constexpr std::string_view boot = "boot";
	if (name.substr(0, head.size()) != head)
		return false;
	name.remove_prefix(head.size());
	std::size_t digits = 0;
	unsigned n = 0;
	while (digits < name.size() && name[digits] >= '0' &&
	       name[digits] <= '9') {
		if (digits == 1 && name[0] == '0')
			return false;
		if (n > 99999)
			return false;
		n = n * 10 + static_cast<unsigned>(name[digits] - '0');
		digits++;
	}
	if (digits == 0)
		return false;
	name.remove_prefix(digits);
	if (name.size() != boot.size() + 1 || name.substr(0, boot.size()) != boot)
		return false;
	const char m = name[boot.size()];
	if (m != '0' && m != '1')
		return false;
	card = n;
	part = static_cast<unsigned>(m - '0');
	return true;
}

// Room for the paths and the command below: a card number has at most
// six digits.
constexpr std::size_t EMMC_TEXT_MAX = 96;

// The boot partition's force_ro attribute.
inline void force_ro_path(char (&out)[EMMC_TEXT_MAX], unsigned card,
                          unsigned part)
{
	(void)snprintf(out, sizeof out, "/sys/block/mmcblk%uboot%u/force_ro",
	               card, part);
}

// The card's user area, whose descriptor EXT_CSD is read through.
inline void user_area_path(char (&out)[EMMC_TEXT_MAX], unsigned card)
{
	(void)snprintf(out, sizeof out, "/dev/mmcblk%u", card);
}

// The mmc-utils command that makes the card boot from boot partition
// part, keeping BOOT_ACK as it is.
inline void bootpart_command(char (&out)[EMMC_TEXT_MAX], unsigned card,
                             unsigned part, bool ack)
{
	(void)snprintf(out, sizeof out, "mmc bootpart enable %u %u /dev/mmcblk%u",
	               boot_enable_of(part), ack ? 1u : 0u, card);
}

#endif
