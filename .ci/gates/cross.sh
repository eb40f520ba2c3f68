#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the tool works the same on s390x (big-endian), i686, aarch64 and
# armhf: static builds, checked to be what they claim, pass the unit tests
# that need GoogleTest alone (the CRC's arithmetic and prefix registers, the
# header's bytes and checks, offsets, UTF-8) and both programs' end-to-end
# suites under qemu-user, and match the native build byte for byte.
# quenmark-write is built for each host whose libblkid-dev Debian has: its
# package for that architecture is fetched and unpacked beside the build,
# not installed, and the gate says where it cannot be had.
set -euo pipefail
. .ci/lib.sh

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

started=$SECONDS
compilers=()
for b in "${foreign[@]}"; do compilers+=("g++-${triplet[$b]}"); done
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) binutils "${compilers[@]}" qemu-user-static googletest
echo "cross: packages ready after $((SECONDS - started)) s"

top='build-cross'
rm -rf "$top"
mkdir -p "$top"

# libblkid for each foreign build, from its architecture's libblkid-dev,
# unpacked in $top/blkid-B: apt fetches it once the architecture is known
# to dpkg (the package is only downloaded; nothing of it is installed).
# writer[B] is set for each build that has quenmark-write.
declare -A writer=([native]=1)
declare -A blkid_opts=()
added=0
for b in "${foreign[@]}"; do
	if ! dpkg --print-foreign-architectures | grep -qx "${debarch[$b]}"; then
		dpkg --add-architecture "${debarch[$b]}"
		added=1
	fi
done
if [ "$added" = 1 ]; then
	apt-get update -q >/dev/null 2>&1 || echo "cross: apt-get update failed; using the lists there are"
fi
for b in "${foreign[@]}"; do
	dir=$PWD/$top/blkid-$b
	mkdir -p "$dir"
	if (cd "$dir" && apt-get download -q "libblkid-dev:${debarch[$b]}" >/dev/null 2>&1) &&
		dpkg-deb -x "$dir"/libblkid-dev_*.deb "$dir/root"; then
		lib=$(find "$dir/root" -name libblkid.a | head -n 1)
		blkid_opts[$b]="-DBLKID_INCLUDE_DIR=$dir/root/usr/include -DBLKID_LIBRARY=$lib"
		writer[$b]=1
		echo "cross: $b: quenmark-write with $(basename "$dir"/libblkid-dev_*.deb)"
	else
		echo "cross: $b: quenmark-write left out: libblkid-dev:${debarch[$b]} cannot be had"
	fi
done

# at_once STEP ITEM...: runs STEP ITEM for every ITEM at the same time,
# each with its output in $top/logs/STEP.ITEM.log (a slash in ITEM as a
# dot), and waits for them all. The steps are independent and mostly wait
# on one emulated process each, so this is sound on a machine of two
# cores too. Each step that failed has its log shown, then the gate fails.
at_once() {
	local step=$1 k failed=()
	shift
	local items=("$@") pids=() logs=()
	mkdir -p "$top/logs"
	for k in "${!items[@]}"; do
		logs[k]=$top/logs/$step.${items[k]//\//.}.log
		"$step" "${items[k]}" >"${logs[k]}" 2>&1 &
		pids[k]=$!
	done
	for k in "${!items[@]}"; do
		if ! wait "${pids[k]}"; then
			echo "cross: $step ${items[k]} failed; its log, ${logs[k]}:" >&2
			cat "${logs[k]}" >&2
			failed+=("${items[k]}")
		fi
	done
	[ "${#failed[@]}" -eq 0 ] || fail "$step failed for: ${failed[*]}"
}

# build B: the native build carries the test suites; the cross builds the
# tool, the probe and the unit tests that need GoogleTest alone, built from
# its sources.
build() {
	if [ "$1" = native ]; then
		cmake -S . -B "$top/native" -DQUENMARK_TESTS=ON -DQUENMARK_BENCH=OFF
		cmake --build "$top/native" -j "$(nproc)" --target all byte_order_probe \
			crafted_media
	else
		# shellcheck disable=SC2086 # the options are words
		cmake -S . -B "$top/$1" -DQUENMARK_TESTS=OFF -DQUENMARK_BENCH=OFF \
			-DQUENMARK_GTEST_SOURCE=/usr/src/googletest \
			-DCMAKE_TOOLCHAIN_FILE="cmake/${triplet[$1]}.cmake" ${blkid_opts[$1]:-}
		cmake --build "$top/$1" -j "$(nproc)" --target quenmark quenmark-info \
			byte_order_probe pure_unit_tests ${writer[$1]:+quenmark-write}
	fi
}
with_progress "cross: builds" at_once build "${builds[@]}"
echo "cross: builds ready after $((SECONDS - started)) s"

# The words that start program $2 (quenmark if not given) of build $1
# under its emulator, keeping the program name (none for the native
# build); and in cmd, the whole command that runs its program $2.
wrapper() { [ -z "${emulator[$1]:-}" ] || echo "$(command -v "${emulator[$1]}") -0 ${2:-quenmark}"; }
runner() {
	read -ra cmd <<<"$(wrapper "$1" "$2")"
	cmd+=("$PWD/$top/$1/$2")
}

# --- What kind of host each build ran on ----------------------------------

for b in "${builds[@]}"; do
	for prog in quenmark quenmark-info byte_order_probe ${writer[$b]:+quenmark-write}; do
		bin=$top/$b/$prog
		got=$(readelf -h "$bin" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | paste -sd '|' | sed 's/|/, /g')
		[ "$got" = "${elf[$b]}" ] || fail "$bin is $got, not ${elf[$b]}"
		headers=$(readelf -l "$bin")
		[ "$b" = native ] || [[ $headers != *INTERP* ]] || fail "$bin is not static"
	done
	runner "$b" byte_order_probe
	said=$("${cmd[@]}")
	[ "$said" = "${probe[$b]}" ] || fail "the $b probe says '$said', not '${probe[$b]}'"
	echo "cross: $b: ${elf[$b]}; its probe says: $said"
done

# --- The unit tests on each foreign host ----------------------------------

# unit B: build B's unit tests under its emulator.
unit() {
	runner "$1" pure_unit_tests
	"${cmd[@]}" --gtest_brief=1
}
with_progress "cross: unit tests" at_once unit "${foreign[@]}"
for b in "${foreign[@]}"; do
	echo "cross: $b: unit tests: $(sed -n 's/^\[  PASSED  \] \([0-9]* tests\?\).*/\1 passed/p' \
		"$top/logs/unit.$b.log")"
done

# --- The end-to-end suites against each cross build -----------------------

# Every test program of the native build that runs a program through the
# shared harness names the harness's variable.
mapfile -t suites < <(grep -l -a -E 'QUENMARK_TEST_(WRITE_)?BIN' "$top"/native/tests/* 2>/dev/null |
	while read -r f; do [ -x "$f" ] && basename "$f"; done)
[[ " ${suites[*]} " = *" quenmark_test "* ]] || fail "no end-to-end suite found"
[[ " ${suites[*]} " = *" quenmark_info_test "* ]] || fail "no quenmark-info suite found"
[[ " ${suites[*]} " = *" quenmark_write_test "* ]] || fail "no quenmark-write suite found"

# suite B/NAME: the native build's end-to-end suite NAME against build B's
# quenmark and quenmark-info, each run under the emulator (which is slower:
# each run of a program may take up to 30 s).
suite() {
	local b=${1%%/*}
	QUENMARK_TEST_BIN="$PWD/$top/$b/quenmark" QUENMARK_TEST_WRAPPER="$(wrapper "$b")" \
		QUENMARK_TEST_INFO_BIN="$PWD/$top/$b/quenmark-info" \
		QUENMARK_TEST_INFO_WRAPPER="$(wrapper "$b" quenmark-info)" \
		QUENMARK_TEST_WRITE_BIN="$PWD/$top/$b/quenmark-write" \
		QUENMARK_TEST_WRITE_WRAPPER="$(wrapper "$b" quenmark-write)" \
		QUENMARK_TEST_TIMEOUT=30 \
		timeout 600 "$top/native/tests/${1#*/}"
}
runs=()
for b in "${foreign[@]}"; do
	for name in "${suites[@]}"; do
		[ "$name" != quenmark_write_test ] || [ -n "${writer[$b]:-}" ] || continue
		runs+=("$b/$name")
	done
done
with_progress "cross: end-to-end suites" at_once suite "${runs[@]}"
for r in "${runs[@]}"; do
	echo "cross: $r: $(sed -n 's/^\[  \(PASSED\|SKIPPED\) *\] \([0-9]* tests\?\).*/\2 \L\1/p' \
		"$top/logs/suite.${r//\//.}.log" | paste -sd ' ' | sed 's/ \([0-9]\)/, \1/g')"
done
# overridden NAME: every test of suite NAME runs the programs that the
# variables name, so with /bin/true named for all each one fails: all but
# quenmark without arguments, which does nothing, as /bin/true does.
overridden() {
	local log=$top/logs/overridden.$1.log passed
	QUENMARK_TEST_BIN=/bin/true QUENMARK_TEST_INFO_BIN=/bin/true \
		QUENMARK_TEST_WRITE_BIN=/bin/true QUENMARK_TEST_TIMEOUT=1 \
		timeout 300 "$top/native/tests/$1" >"$log" 2>&1 || true
	# To its end: a suite that crashed would leave tests unheard.
	grep -q '^\[==========\] [0-9]* tests\? from .* ran\.' "$log" ||
		{ echo "$1 did not run to its end with /bin/true for the programs"; return 1; }
	passed=$(sed -n 's/^\[       OK \] \([^ ]*\) .*/\1/p' "$log" |
		grep -vx 'Quenmark\.NoArgumentsDoNothing' || true)
	[ -z "$passed" ] || { echo "passed with /bin/true for the programs: $passed"; return 1; }
	echo "$1: every test fails with /bin/true for the programs"
}
at_once overridden "${suites[@]}"
echo "cross: with /bin/true named as both programs, every test of ${suites[*]} fails (but quenmark without arguments)"

# The scan's tests of a file, a FIFO, standard input and a stream through
# its window ran on every build; what skipped says why.
must_pass=(ScanDisk.FindsEveryHeaderInAFileAFifoAndStandardInput
	ScanDisk.EachFindIsJudgedAsTheOffsetJudgesIt Scan.LongStreamGivesWhatTheFileGives)
for b in "${foreign[@]}"; do
	log=$top/logs/suite.$b.quenmark_info_test.log
	for t in "${must_pass[@]}"; do
		grep -q "^\[       OK \] $t " "$log" || fail "$t did not pass on $b: see $log"
	done
done
for r in "${runs[@]}"; do
	# A skip's reason is the line after "Skipped", before its test's line.
	awk -v run="$r" '
		/: Skipped$/ { getline why; next }
		/^\[  SKIPPED \] [A-Za-z_]/ && why != "" {
			print "cross: " run ": skipped " $4 ": " why
			why = ""
		}' "$top/logs/suite.${r//\//.}.log"
done
echo "cross: end-to-end suites passed after $((SECONDS - started)) s"

# --- The same bytes from every build --------------------------------------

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

# run_jobs B: every job in turn with build B's tool, in B's own copy of
# the inputs; each job's output, errors and status in files of its own.
run_jobs() {
	local work=$top/out-$1 k status
	cp -a "$inputs" "$work"
	mkdir "$work.log"
	for k in "${!jobs[@]}"; do
		status=0
		prog=${jobs[k]%% *}
		runner "$1" "$prog"
		# A job is a list of words: split, but not globbed (set -f).
		# shellcheck disable=SC2086
		(cd "$work" && exec -a "$prog" "${cmd[@]}" ${jobs[k]#* }) \
			>"$work.log/$k.out" 2>"$work.log/$k.err" || status=$?
		echo "$status" >"$work.log/$k.status"
	done
	# Told apart by their reports; too big to compare byte for byte.
	rm -f "$work/big" "$work/far.img"
}
set -f
with_progress "cross: jobs" at_once run_jobs "${builds[@]}"
set +f
echo "cross: jobs run after $((SECONDS - started)) s"

files() { (cd "$1" && find . -type f | sort); }
compared=0
for b in "${foreign[@]}"; do
	for d in "" .log; do
		mine=$top/out-native$d theirs=$top/out-$b$d
		[ "$(files "$mine")" = "$(files "$theirs")" ] || fail "$theirs holds other files than $mine"
		while read -r f; do
			cmp "$mine/$f" "$theirs/$f" || fail "$b differs from native"
			compared=$((compared + 1))
		done < <(files "$mine")
	done
done
echo "cross: ${#jobs[@]} jobs on each build, $compared files identical to the native build's"
echo "cross: done in $((SECONDS - started)) s"
