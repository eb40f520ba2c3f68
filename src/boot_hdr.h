// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The boot header: the 1024 bytes that the boot ROM reads in front of an SPL.
//
// Every field is an unsigned 32-bit integer stored little-endian. The record
// below is the on-disk image itself, read and written as it stands: a field
// is kept as its four bytes, and its value passes only through le32_get and
// le32_make, so the byte order is the same whatever the host's. Bytes that
// no field names are reserved and zero in a header that quenmark creates.
#ifndef QUENMARK_BOOT_HDR_H
#define QUENMARK_BOOT_HDR_H

#include <cstddef>
#include <cstdint>

// One unsigned 32-bit field, least significant byte first.
struct le32 {
	unsigned char b[4];
};

constexpr std::uint32_t le32_get(le32 v)
{
	return std::uint32_t{v.b[0]} | std::uint32_t{v.b[1]} << 8 |
	       std::uint32_t{v.b[2]} << 16 | std::uint32_t{v.b[3]} << 24;
}

constexpr le32 le32_make(std::uint32_t x)
{
	return le32{{static_cast<unsigned char>(x),
	             static_cast<unsigned char>(x >> 8),
	             static_cast<unsigned char>(x >> 16),
	             static_cast<unsigned char>(x >> 24)}};
}

// Field places on disk, in bytes from the start of the header.
constexpr std::size_t BOOT_HDR_SIZE = 1024;
constexpr std::size_t SOFS_OFS = 0x000;
constexpr std::size_t BOFS_OFS = 0x004;
constexpr std::size_t VERS_OFS = 0x284;
constexpr std::size_t PLEN_OFS = 0x288;
constexpr std::size_t POFS_OFS = 0x28C;
constexpr std::size_t PCRC_OFS = 0x290;

struct boot_hdr {
	le32 sofs;                  // 0x000: 0x240, always (boot ROM)
	le32 bofs;                  // 0x004: backup SPL address (boot ROM)
	unsigned char rsv0[0x27C];  // 0x008: reserved, 636 bytes
	le32 vers;                  // 0x284: header version
	le32 plen;                  // 0x288: SPL payload length, bytes
	le32 pofs;                  // 0x28C: payload offset in the file, bytes
	le32 pcrc;                  // 0x290: CRC-32 of the payload, or the
	                            //        eMMC marker after the image fix
	unsigned char rsv1[0x16C];  // 0x294: reserved, 364 bytes
};

static_assert(sizeof(boot_hdr) == BOOT_HDR_SIZE, "boot header is 1024 bytes");
static_assert(alignof(boot_hdr) == 1, "boot header has no padding");
static_assert(offsetof(boot_hdr, sofs) == SOFS_OFS);
static_assert(offsetof(boot_hdr, bofs) == BOFS_OFS);
static_assert(offsetof(boot_hdr, vers) == VERS_OFS);
static_assert(offsetof(boot_hdr, plen) == PLEN_OFS);
static_assert(offsetof(boot_hdr, pofs) == POFS_OFS);
static_assert(offsetof(boot_hdr, pcrc) == PCRC_OFS);

// Values the header jobs write.
constexpr std::uint32_t SOFS_VALUE = 0x240;
constexpr std::uint32_t POFS_VALUE = BOOT_HDR_SIZE;  // payload follows header
constexpr std::uint32_t BOFS_DEFAULT = 0x200000;     // when no -a was given
constexpr std::uint32_t VERS_DEFAULT = 0x01010101;   // when no -v was given
constexpr std::uint32_t EMMC_MARKER = 0x5A5A5A5A;    // pcrc after the fix

// Largest SPL payload the boot ROM loads, in bytes.
constexpr std::size_t SPL_MAX = 180048;
// Largest image that the creation makes: the header and the largest payload.
constexpr std::size_t IMG_MAX = BOOT_HDR_SIZE + SPL_MAX;

// Starts a zeroed header for an SPL: the fixed offsets, the backup SPL
// address and the version, where 0 stands for the default. The payload's
// length and checksum (plen, pcrc) are set once the payload has been read.
constexpr void spl_hdr_init(boot_hdr &h, std::uint32_t bofs, std::uint32_t vers)
{
	h.sofs = le32_make(SOFS_VALUE);
	h.bofs = le32_make(bofs ? bofs : BOFS_DEFAULT);
	h.vers = le32_make(vers ? vers : VERS_DEFAULT);
	h.pofs = le32_make(POFS_VALUE);
}

// Patches a header for eMMC boot: sets the backup SPL address (0 stands for
// the default) and puts the marker where the checksum lives. Every other
// byte stays as it is.
constexpr void emmc_hdr_fix(boot_hdr &h, std::uint32_t bofs)
{
	h.bofs = le32_make(bofs ? bofs : BOFS_DEFAULT);
	h.pcrc = le32_make(EMMC_MARKER);
}

#endif
