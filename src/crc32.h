// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// CRC-32 over a byte buffer, computed bit by bit (no lookup table). A
// long buffer is cut into parts, each run by a register of its own side by
// side with the others, and their registers are then joined exactly into
// the one register of a single run (crc32_lanes.h).
//
// Called as crc32_final(crc32(0xFFFFFFFF, 0x04C11DB7, buf, len)) the pair
// yields the CRC-32 of IEEE 802.3 (the one zlib, Ethernet and PNG use):
//   polynomial   0x04C11DB7 (given here in its non-reflected form)
//   bit order    reflected input and reflected output
//   initial      0xFFFFFFFF (supplied by the caller)
//   final XOR    0xFFFFFFFF (applied by crc32_final)
// Check value: "123456789" gives 0xCBF43926.
#ifndef QUENMARK_CRC32_H
#define QUENMARK_CRC32_H

#include <cstddef>
#include <cstdint>

// The starting register and the polynomial of the IEEE 802.3 CRC-32, the
// checksum in the boot header's pcrc field.
constexpr std::uint32_t CRC32_INIT = 0xFFFFFFFF;
constexpr std::uint32_t CRC32_POLY = 0x04C11DB7;

// Runs the CRC register over len bytes at buf and returns the new register.
// The register is the whole state: running it over consecutive pieces of a
// buffer, passing the register on, gives the same result as one run over the
// whole buffer. The register is neither inverted nor reflected here, so any
// polynomial and starting value may be used. A len of 0 returns crc as is.
std::uint32_t crc32(std::uint32_t crc, std::uint32_t poly, const void *buf,
                    std::size_t len);

// Runs a register from 0 over each of count parts of part bytes that lie
// one after another from buf, part a multiple of 4, and sets regs[j] to
// the register of part j: crc32(0, poly, buf + j * part, part), the parts
// run side by side in the lanes that crc32 chooses.
void crc32_parts(std::uint32_t poly, const void *buf, std::size_t part,
                 std::size_t count, std::uint32_t *regs);

// Turns a register into the checksum: inverts all 32 bits, then reverses
// their order.
std::uint32_t crc32_final(std::uint32_t crc);

#endif
