# shellcheck shell=bash
# shellcheck disable=SC2034 # the tables are read by the cross gate, which sources this
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Sourced by the cross gate: the hosts it builds for and how each is run.

# The builds, and for each foreign one its Debian triplet (its compiler is
# g++-<triplet>, its toolchain file cmake/<triplet>.cmake) and its
# emulator; what their ELF headers must say (class, data encoding,
# machine, flags) and what their probes must find at run time. The native
# build is that of the CI machine, x86-64. A host is one more row.
builds=(native s390x i686 aarch64 armhf)
foreign=("${builds[@]:1}")
declare -A triplet=(
	[s390x]=s390x-linux-gnu
	[i686]=i686-linux-gnu
	[aarch64]=aarch64-linux-gnu
	[armhf]=arm-linux-gnueabihf
)
declare -A debarch=(
	[s390x]=s390x
	[i686]=i386
	[aarch64]=arm64
	[armhf]=armhf
)
declare -A emulator=(
	[s390x]=qemu-s390x-static
	[i686]=qemu-i386-static
	[aarch64]=qemu-aarch64-static
	[armhf]=qemu-arm-static
)
declare -A elf=(
	[native]="ELF64, 2's complement, little endian, Advanced Micro Devices X86-64, 0x0"
	[s390x]="ELF64, 2's complement, big endian, IBM S/390, 0x0"
	[i686]="ELF32, 2's complement, little endian, Intel 80386, 0x0"
	[aarch64]="ELF64, 2's complement, little endian, AArch64, 0x0"
	[armhf]="ELF32, 2's complement, little endian, ARM, 0x5000400, Version5 EABI, hard-float ABI"
)
declare -A probe=(
	[native]="little-endian 64-bit"
	[s390x]="big-endian 64-bit"
	[i686]="little-endian 32-bit"
	[aarch64]="little-endian 64-bit"
	[armhf]="little-endian 32-bit"
)

# The words that start program $2 (quenmark if not given) of build $1
# under its emulator, keeping the program name (none for the native
# build); and in cmd, the whole command that runs its program $2.
wrapper() { [ -z "${emulator[$1]:-}" ] || echo "$(command -v "${emulator[$1]}") -0 ${2:-quenmark}"; }
runner() {
	read -ra cmd <<<"$(wrapper "$1" "$2")"
	cmd+=("$PWD/$top/$1/$2")
}
