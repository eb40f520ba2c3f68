# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # jobs and inputs are read, $top set, by the cross gate, which sources this
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Sourced by the cross gate, with $top set: the inputs in $top/inputs and
# the jobs run on each of them by every build, whose outputs must be the
# same bytes on every host. Each job is a program's name and its words.

inputs=$top/inputs
mkdir -p "$inputs"
head -c 400000 /dev/urandom >"$top/pool"
# make_input NAME SIZE [SKIP]: an input of SIZE bytes from the pool.
make_input() {
	dd if="$top/pool" of="$inputs/$1" iflag=skip_bytes,count_bytes \
		skip="${3:-0}" count="$2" bs=64K status=none
}

# Each job is a program's name and its words.
jobs=()
# Payload sizes, from empty to one byte over the limit.
sizes=(0 1 3 255 1023 1024 1025 4097 65537 180047 180048 180049)
for n in "${sizes[@]}"; do
	make_input "s$n" "$n"
	jobs+=("quenmark -c -f s$n")
done
# Backup addresses and versions: defaults, extremes, 64-bit overflow,
# prefixes, signs and junk.
opts=(
	"-a 400000 -v 01010102"
	"-a ffffffff -v 80000000"
	"-a 123456789 -v -1"
	"-a 100000000 -v 0"
	"--spl-bak-addr=0x1 --version 7fffffff"
	"-a zz -v 0X12ab"
	"-ca 20 -v 10 -a 30"
)
for k in "${!opts[@]}"; do
	make_input "o$k" $((5000 + 37 * k)) "$((1000 * k))"
	jobs+=("quenmark -c ${opts[k]} -f o$k")
	# The same options on an image made by the creation: a fix, but for
	# the last, where -c comes after -i and so decides.
	make_input "m$k" $((3000 + 11 * k)) "$((2000 * k))"
	jobs+=("quenmark -c -v 2 -f m$k" "quenmark -i ${opts[k]} -f m$k.normal.out")
done
# Fixes of files shorter and longer than a header.
shorts=()
for n in 0 1 100 657 1023 1024 3000; do
	make_input "t$n" "$n" 7
	make_input "u$n" "$n" 9
	jobs+=("quenmark -i -f t$n" "quenmark -i -a 5a5a5a5a -f u$n")
	shorts+=("t$n" "u$n")
done
# Failures and diagnostics.
make_input e1 77
jobs+=("quenmark -c -f missing" "quenmark -i -f missing" "quenmark -c"
	"quenmark -x -h -c -f e1" "quenmark -i -c -f e1.normal.out")

# Media crafted with a header at every 512-byte step, each payload the
# largest and overlapping the next ones', some bytes flipped: every find's
# CRC, on each host, from its prefix registers, in text and from -o on in
# JSON.
"$top/native/crafted_media" "$inputs/crafted" 3 180048 --crc 1000000 2000003
jobs+=("quenmark-info -s crafted" "quenmark-info -s -j -o 1536K crafted")

# The reports on all that the jobs made, as text and as JSON, and on a
# disk image that holds, at 1 MiB, a header made here field by field whose
# checksum is wrong (so the report prints the one computed), with zeros
# around it.
made=()
for n in "${sizes[@]}"; do made+=("s$n.normal.out"); done
for k in "${!opts[@]}"; do made+=("o$k.normal.out" "m$k.normal.out"); done
{
	head -c 1048576 /dev/zero
	le32 0x240
	le32 0x300000
	head -c 636 /dev/zero
	le32 0x01020304
	le32 50000
	le32 0x400
	le32 0x12345678
	head -c 364 /dev/zero
	head -c 50000 "$top/pool"
	head -c 100000 /dev/zero
} >"$inputs/disk"
# A sparse image just past 2 GiB, which a 32-bit host opens and seeks
# only with a 64-bit off_t: fixed, then reported on at 0 and near its end.
truncate -s $(((2 << 30) + 4096)) "$inputs/big"
jobs+=("quenmark -i -a 600000 -f big" "quenmark-info big"
	"quenmark-info -j -o $(((2 << 30) + 1024)) big" "quenmark-info -s -j big")
jobs+=("quenmark-info ${made[*]} ${shorts[*]} missing"
	"quenmark-info -j ${made[*]} ${shorts[*]} missing"
	"quenmark-info -o 1M disk" "quenmark-info --json -o 0x100000 disk"
	"quenmark-info disk" "quenmark-info -o 1048577 disk" "quenmark-info -o 8G disk"
	"quenmark-info -j -o 1024 s65537.normal.out" "quenmark-info -o 1X disk"
	"quenmark-info -x" "quenmark-info -s disk" "quenmark-info -s -j -o 512 disk")
# quenmark-write on a card image with a partition from 3 MiB, where every
# build has it: copies written and read back, found in place, refused, a
# dry run, a new file, and a copy past 2 GiB in a sparse one.
has_all=1
for b in "${builds[@]}"; do [ -n "${writer[$b]:-}" ] || has_all=0; done
if [ "$has_all" = 1 ]; then
	truncate -s 4M "$inputs/card"
	echo 'start=6144, type=c' | sfdisk -q "$inputs/card"
	jobs+=("quenmark-write -o 8K -b s4097.normal.out card"
		"quenmark-write -j -o 8K -b s4097.normal.out card"
		"quenmark-write -o 3M s1025.normal.out card"
		"quenmark-write -n -j -o 0 --force m1.normal.out card"
		"quenmark-write --create -o 0x10000 -o 96K o2.normal.out new.img"
		"quenmark-write -o 1K s4097.normal.out s4097.normal.out"
		"quenmark-write --create -o 3G s1025.normal.out far.img")
else
	echo "cross: quenmark-write left out of the jobs: not every build has it"
fi
