#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Checks how .ci/lib.sh finds the README's two commands by their markers
# (what it takes, and each way of marking that it must refuse), runs jobs
# side by side, and lists the tests that a ctest run skipped.
#   bash .ci/lib_test.sh      (run by the lint gate)
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
main='<!-- command: main job -->'
tests='<!-- command: tests -->'
failed=0

# case NAME WANT TEXT: readme_commands on a README holding TEXT prints
# WANT (two lines), or, WANT being "refused", fails saying why.
case_() {
	local name=$1 want=$2 got status=0
	printf '%s\n' "$3" >"$work/README.md"
	got=$(readme_commands "$work/README.md" 2>"$work/err") || status=$?
	if [[ $want == refused ]]; then
		if [[ $status -eq 0 || ! -s $work/err ]]; then
			echo "FAIL $name: taken (status $status): $got"
			failed=1
		fi
	elif [[ $status -ne 0 || $got != "$want" ]]; then
		echo "FAIL $name: status $status, got: $got $(cat "$work/err")"
		failed=1
	fi
}

case_ "both, in order" $'make a\nmake t' "# t
$main

    make a
$tests
    make t"
case_ "an indented example before them" $'make a\nmake t' "    \$ quenmark -h
$main
text, then the command
    make a
$tests
    make t
    make t2"
case_ "tests first" $'make a\nmake t' "$tests
    make t
$main
    make a"
case_ "no tests marker" refused "$main
    make a
    make t"
case_ "no markers" refused $'    make a\n    make t'
case_ "two main job markers" refused "$main
    make a
$main
    make b
$tests
    make t"
case_ "a marker without its command" refused "$main
$tests
    make t"
case_ "the last marker without its command" refused "$main
    make a
$tests
no indent"
case_ "an unknown marker" refused "$main
    make a
$tests
    make t
<!-- command: docs -->
    make d"
case_ "a tab, not four spaces" refused "$main
	make a
$tests
    make t"

# The project's own README.
mapfile -t got < <(readme_commands README.md)
[[ ${#got[@]} -eq 2 && ${got[0]} == *quenmark\ -c* && ${got[1]} == *ctest* ]] ||
	{ echo "FAIL README.md: ${got[*]}"; failed=1; }

# side_by_side: every item at once (each waits for the other's mark, which
# one after the other never comes), each failure named and its log shown,
# and a signal that ends every group, grandchildren too.
# shellcheck disable=SC2317 # these steps are called by side_by_side
meet() {
	local other=$2
	[[ $1 == a ]] || other=a
	touch "$work/mark.$1"
	for _ in $(seq 50); do
		[[ -e $work/mark.$other ]] && { echo "met $other"; return "$3"; }
		sleep 0.1
	done
	echo "never met $other"
	return 1
}
# shellcheck disable=SC2317
pair_ok() { meet "$1" b 0; }
# shellcheck disable=SC2317
pair_bad() { if [[ $1 == b ]]; then meet b a 3; else meet a b 0; fi; }
rm -f "$work"/mark.*
if ! out=$(side_by_side --logs "$work/logs" pair_ok a b 2>&1) ||
	[[ $(cat "$work/logs/pair_ok.a.log") != "met b" || -n $out ]]; then
	echo "FAIL side_by_side, both passing at once: $out"
	failed=1
fi
rm -f "$work"/mark.*
status=0
out=$(side_by_side --logs "$work/logs" pair_bad a b 2>&1; echo "left: ${side_failed[*]}") || status=$?
if [[ $out != "pair_bad b failed; its log, $work/logs/pair_bad.b.log:"$'\n'"met a"$'\n'"left: b" ]]; then
	echo "FAIL side_by_side, one failing: $out"
	failed=1
fi
rm -f "$work"/mark.*
out=$(side_by_side pair_bad a b 2>&1 | sort) || true
if [[ $out != $'[a] met b\n[b] met a\npair_bad b failed' ]]; then
	echo "FAIL side_by_side, lines marked: $out"
	failed=1
fi
# A step whose child sleeps on: TERM to the shell ends the sleep too.
# shellcheck disable=SC2317
sleeper() { sleep 60 & echo "$!" >"$work/sleep.$1"; wait; }
status=0
bash -c '. .ci/lib.sh; sleeper() { '"$(declare -f sleeper | tail -n +2)"'; }; work='"$work"' side_by_side sleeper a b' &
runner=$!
for _ in $(seq 50); do [[ -s $work/sleep.a && -s $work/sleep.b ]] && break; sleep 0.1; done
kill -TERM "$runner"
wait "$runner" || status=$?
sleep 0.2
# Running, not a zombie that no one has reaped yet.
running() { [[ $(ps -o stat= -p "$1" 2>/dev/null) == [^Z]* ]]; }
if [[ $status -ne 143 ]] || running "$(cat "$work/sleep.a")" || running "$(cat "$work/sleep.b")"; then
	echo "FAIL side_by_side on TERM: status $status, or a sleep left running"
	failed=1
fi

# list_skipped: the skipped tests of a ctest run, each with its reason.
mkdir -p "$work/b/Testing/Temporary"
printf '%s\n' 'The following tests did not run:' $'\t  4 - Suite.Skips (Skipped)' \
	$'\t 12 - shell_test (Skipped)' '' 'The following tests FAILED:' $'\t  5 - Bad (Failed)' >"$work/out"
cat >"$work/b/Testing/Temporary/LastTest.log" <<'LOG'
4/12 Test: Suite.Skips
Output:
----------------------------------------------------------
[ RUN      ] Suite.Skips
x_test.cc:635: Skipped
no /dev/loop0p1
[  SKIPPED ] Suite.Skips (2 ms)
<end of output>
5/12 Test: Bad
Output:
----------------------------------------------------------
x_test.cc:9: Failure
<end of output>
12/12 Test: shell_test
Output:
----------------------------------------------------------
checking
fish is not installed: skipped
<end of output>
LOG
out=$(list_skipped "$work/out" "$work/b")
if [[ $out != $'skipped Suite.Skips: no /dev/loop0p1\nskipped shell_test: fish is not installed: skipped' ]]; then
	echo "FAIL list_skipped: $out"
	failed=1
fi
echo 'x' >"$work/out"
[[ $(list_skipped "$work/out" "$work/b") == "no test skipped" ]] ||
	{ echo "FAIL list_skipped with none skipped"; failed=1; }

[[ $failed -eq 0 ]] && echo "lib_test: the README's commands found, jobs run side by side, skipped tests listed, as they must be"
exit "$failed"
