#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Builds quenmark and its timing tools twice and runs them on each build:
# both jobs against cp on a 180048-byte SPL, time and peak memory; then
# quenmark-info --scan against cat on a 1 GiB file, a loop device over it
# (as root) and a pipe, a 64 GiB sparse file against one image, a 1 TiB
# sparse file of 65536 extents against a read of their data alone, and
# media with a header at every step against the same with plen 0 and
# against a quarter of itself, time and peak memory (bench_vs_cat); then
# quenmark-write against dd on a disk image and a loop device; then the
# CRC throughput beside zlib's.
#
#   build-bench/       Release, the compiler's own flags for it (-O3)
#   build-bench-deb/   as Debian builds the package: dpkg-buildflags' flags
#                      with all hardening on (-O2 and more); only where
#                      dpkg-buildflags exists. Its -c is also timed
#                      against the Release build's.
#
#   bench/run.sh [PAIRS]      PAIRS: interleaved pairs per job (default 1000)
#
# SCAN_PAIRS sets the pairs of each scan job (default 20), SCAN_MIB the size
# of its file of random bytes (default 1024), SCAN_DIR the folder of its
# files (default /dev/shm: a tmpfs with that much free).
# quenmark-write, two copies each read back, is timed against four dd
# conv=notrunc,fsync runs of the same bytes (each copy's payload, then its
# header): on a 16 MiB disk image on ext4 (as root, a file system of
# 128 MiB made on a loop device over a file in /var/tmp and mounted for
# the run; else in WRITE_DIR, default /dev/shm), and, as root, on a loop
# device over a 16 MiB file in /var/tmp; WRITE_PAIRS pairs (default 20).
# BENCH_JOBS names the parts to run (default "cp scan write crc").
#
# Needs cmake, a C++17 compiler, and for the CRC part Google Benchmark and
# zlib (Debian: libbenchmark-dev zlib1g-dev). Set TASKSET="taskset -c 0,1"
# to pin every run to two cores, and CXX=clang++ (with fresh build folders)
# to measure clang++'s builds.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh
pairs=${1:-1000}
scan_pairs=${SCAN_PAIRS:-20}
scan_dir=${SCAN_DIR:-/dev/shm}
scan_mib=${SCAN_MIB:-1024}
write_pairs=${WRITE_PAIRS:-20}
write_dir=${WRITE_DIR:-/dev/shm}
jobs=" ${BENCH_JOBS:-cp scan write crc} "

# Every file the bench makes is in a folder of its own, in SCAN_DIR, in
# WRITE_DIR and in /var/tmp, removed on every way out (the end, a failure,
# SIGINT, SIGTERM, SIGHUP) with the loop devices over them, the ext4 file
# system unmounted first. Each timing tool
# runs in the background while this shell waits, so that a signal reaches
# the trap at once; the trap ends the tool first.
tool=
loop=
ext4_loop=
ext4_dir=
dirs=()
cleanup() {
	local status=$?
	trap - EXIT INT TERM HUP
	set +e # the tool's status, say, must not end the cleanup
	if [[ -n $tool ]]; then
		kill -TERM "$tool" 2>/dev/null
		wait "$tool" 2>/dev/null
	fi
	[[ -z $loop ]] || losetup -d "$loop" 2>/dev/null
	if [[ -n $ext4_loop ]]; then
		umount "$ext4_dir" 2>/dev/null
		losetup -d "$ext4_loop" 2>/dev/null
	fi
	rm -rf "${dirs[@]}"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
# run CMD...: CMD, waited for as the trap needs it.
run() {
	"$@" &
	tool=$!
	wait "$tool"
	tool=
}
scan_dir=$(mktemp -d "$scan_dir/quenmark-bench.XXXXXX")
dirs+=("$scan_dir")
write_dir=$(mktemp -d "$write_dir/quenmark-bench.XXXXXX")
dirs+=("$write_dir")
loop_dir=$(mktemp -d /var/tmp/quenmark-bench.XXXXXX)
dirs+=("$loop_dir")
loop_file=$loop_dir/loop.img
TMPDIR=$(mktemp -d /tmp/quenmark-bench.XXXXXX)
dirs+=("$TMPDIR")
export TMPDIR
truncate -s 16M "$loop_file"
# The disk image's file system: ext4 on a loop device, as root.
ext4_file=$loop_dir/ext4.img
if [[ $jobs == *" write "* ]] && [ "$(id -u)" = 0 ] &&
	command -v mkfs.ext4 >/dev/null && truncate -s 128M "$ext4_file" &&
	mkfs.ext4 -q -F "$ext4_file" &&
	ext4_dir=$(mktemp -d /tmp/quenmark-bench-ext4.XXXXXX) &&
	dirs+=("$ext4_dir") &&
	ext4_loop=$(losetup --find --show "$ext4_file" 2>/dev/null) &&
	{ blockdev --setrw "$ext4_loop" 2>/dev/null || true; } &&
	mount -t ext4 "$ext4_loop" "$ext4_dir"; then
	write_dir=$ext4_dir
fi
release='build-bench'
deb='build-bench-deb'

cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DQUENMARK_TESTS=OFF \
	-DQUENMARK_BENCH=ON >/dev/null
cmake --build "$release" -j >/dev/null
builds=("$release")

if command -v dpkg-buildflags >/dev/null; then
	# The package gate's build, with the bench on.
	debian_build . "$deb" -DQUENMARK_TESTS=OFF -DQUENMARK_BENCH=ON
	builds+=("$deb")
else
	echo "dpkg-buildflags not found: the Release build only"
fi

model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: ${model:-unknown CPU}, $(nproc) cores online, Linux $(uname -r)"
echo "compiler: $(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$release/CMakeCache.txt")"

for build in "${builds[@]}"; do
	flags=$(sed -n 's/^CMAKE_CXX_FLAGS:[A-Z]*=//p' "$build/CMakeCache.txt")
	type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
	echo
	echo "=== $build: build type ${type:-none}, CMAKE_CXX_FLAGS: ${flags:-none}"
	echo
	if [[ $jobs != *" cp "* ]]; then
		:
	elif [ "$build" = "$release" ]; then
		run ${TASKSET:-} "$build/bench_vs_cp" "$build/quenmark" "$pairs"
	else
		run ${TASKSET:-} "$build/bench_vs_cp" "$build/quenmark" "$pairs" \
			"$release/quenmark"
	fi
	echo
	if [[ $jobs == *" scan "* ]]; then
		run ${TASKSET:-} "$build/bench_vs_cat" "$build/quenmark-info" \
			"$scan_pairs" "$scan_dir" "$scan_mib"
		echo
	fi
	if [[ $jobs != *" write "* ]]; then
		:
	elif [ -x "$build/quenmark-write" ]; then
		echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg)"
		run ${TASKSET:-} "$build/bench_vs_dd" "$build/quenmark-write" \
			"$write_dir/quenmark-bench-card.img" "$write_pairs" "$write_dir"
		if [ "$(id -u)" = 0 ] && loop=$(losetup --find --show "$loop_file" 2>/dev/null); then
			# A read-only flag left on the device by an earlier user.
			blockdev --setrw "$loop" 2>/dev/null || true
			run ${TASKSET:-} "$build/bench_vs_dd" "$build/quenmark-write" "$loop" \
				"$write_pairs" "$write_dir"
			losetup -d "$loop"
			loop=
		else
			echo "no loop device (needs root and losetup): the disk image only"
		fi
	else
		echo "quenmark-write not built (no libblkid): no bench against dd"
	fi
	echo
	if [[ $jobs != *" crc "* ]]; then
		:
	elif [ -x "$build/crc32_bench" ]; then
		run ${TASKSET:-} "$build/crc32_bench"
	else
		echo "crc32_bench not built: install Google Benchmark and zlib"
	fi
done
