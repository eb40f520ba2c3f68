#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the timing tools still build and run: a short bench/run.sh over
# the Release build and the build with Debian's flags, with few pairs of
# the scan's runs over a smaller file. Its figures are printed, not checked.
set -euo pipefail
. .ci/lib.sh
need cmake make g++ dpkg-dev libbenchmark-dev zlib1g-dev

rm -rf build-bench build-bench-deb
# Debian builds Google Benchmark without NDEBUG, and the library says so at
# every start; that says nothing of this project's code.
SCAN_PAIRS=5 SCAN_MIB=64 WRITE_PAIRS=5 bench/run.sh 30 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'

# A run stopped half-way leaves nothing behind: stopped by SIGINT while
# the first tool times quenmark against cp (its files in TMPDIR), and by
# SIGTERM once the scan's 64 MiB files are being written, no folder of its
# own is left in /tmp, /var/tmp or the folder it was given, and no loop
# device over one of them.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
own() { find /tmp /var/tmp "$scratch" -maxdepth 1 -name 'quenmark-bench.*' | sort; }
before=$(own)
for stop in INT:bench_vs_cp TERM:quenmark-bench-big.img; do
	# With job control, so that the run does not ignore SIGINT, as an
	# asynchronous command of a script without it does.
	set -m
	SCAN_DIR=$scratch WRITE_DIR=$scratch SCAN_MIB=64 bench/run.sh 30 >"$scratch/log" 2>&1 &
	pid=$!
	set +m
	for _ in $(seq 600); do
		if [[ ${stop#*:} == bench_* ]]; then
			pgrep -f -P "$pid" "${stop#*:}" >/dev/null && break
		else
			compgen -G "$scratch/quenmark-bench.*/${stop#*:}" >/dev/null && break
		fi
		sleep 0.1
	done
	kill "-${stop%%:*}" "$pid"
	status=0
	wait "$pid" || status=$?
	[[ $status -ne 0 ]] || fail "bench/run.sh, stopped by SIG${stop%%:*}, said it passed"
	[[ $(own) == "$before" ]] || fail "bench/run.sh, stopped by SIG${stop%%:*}, left: $(comm -13 <(echo "$before") <(own))"
	! losetup -a | grep -q quenmark-bench || fail "bench/run.sh, stopped by SIG${stop%%:*}, left a loop device"
	echo "bench/run.sh stopped by SIG${stop%%:*} (status $status): nothing left behind"
done
