#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Checks how .ci/lib.sh finds the README's two commands by their markers:
# what it takes, and each way of marking that it must refuse.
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

[[ $failed -eq 0 ]] && echo "lib_test: the README's commands found as they must be"
exit "$failed"
