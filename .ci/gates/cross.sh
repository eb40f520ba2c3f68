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
#
# In order, each stage a section below, each step of a stage run for every
# build side by side (at_once), its log in build-cross/logs/:
#   1. packages, and each foreign host's libblkid;
#   2. the builds (the hosts and their tables: .ci/cross/hosts.sh);
#   3. each binary's ELF header and its probe's answer;
#   4. the unit tests under each emulator;
#   5. the native end-to-end suites against each build, then with
#      /bin/true named as the programs, which every test must notice, and
#      the tests that skipped, with their reasons;
#   6. the jobs (.ci/cross/jobs.sh) run by every build, whose outputs must
#      be the native build's bytes.
set -euo pipefail
. .ci/lib.sh
. .ci/cross/hosts.sh

# --- Packages, and each foreign host's libblkid ----------------------------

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

# at_once STEP ITEM...: STEP ITEM for every ITEM side by side, each with
# its output in $top/logs/STEP.ITEM.log; the gate fails if any failed.
# The steps are independent and mostly wait on one emulated process each,
# so this is sound on a machine of two cores too.
at_once() {
	side_by_side --logs "$top/logs" "$@" || fail "$1 failed for: ${side_failed[*]}"
}

# --- The builds ------------------------------------------------------------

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

. .ci/cross/jobs.sh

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
