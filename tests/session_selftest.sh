#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Checks session_test.sh itself on small documents, each of which it must
# pass, or fail naming the line of the command at fault:
#   session_selftest.sh QUENMARK    (the built quenmark, put on PATH: its
#                                   standard output is buffered in a file)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
progs=()
for prog in "$@"; do
	progs+=("$(realpath "$prog")")
done

# name | document (\n for a line break) | expected: "pass", or the start
# of the report's first line, FAIL DOC:LINE
# shellcheck disable=SC2016 # commands of the documents, for their shell
cases=(
	'one shell, ..., empty output lines|text\n\n    $ x=1; printf "a\\n\\nb\\nc\\n"\n    a\n\n    ...\n    c\n    $ echo $x; false\n    1\n    $ echo $?\n    1\n|pass'
	'... for no line at all|    $ echo a\n    ...\n    a\n    ...\n|pass'
	'a wrong line|    $ echo a\n    b\n|FAIL DOC.md:1:'
	'lines missing|    $ printf "a\\nb\\n"\n    a\n|FAIL DOC.md:1:'
	'standard error too, in order|    $ echo a; echo b >&2; echo c\n    a\n    b\n    c\n|pass'
	'the lines of a program before its message, as on a terminal|    $ quenmark -c -f missing\n    ubsplhdr.sofs:0x240, ubsplhdr.bofs:0x200000, ubsplhdr.vers:0x1010101 name:missing\n    missing: No such file or directory\n|pass'
	'an indented block without $ is no session|    echo a\n    b\n\n    $ echo c\n    c\n|pass'
	'prose ends the output|    $ echo a\n    a\nprose\n    b\n|pass'
	'not run here|    $ false    # not run here\n    whatever\n    $ echo a\n    a\n|pass'
	'a session that stops early|    $ exit 3\n    $ echo a\n    a\n|FAIL DOC.md:2: not run'
	'roff: escapes read, comment not run|.SH EXAMPLES\n.EX\n$ \\fBecho \\(aqa\\-b\\(aq\\fR\na-b\n$ \\fBfalse\\fR\\" not run here\n\\&...\n.EE\n.SH SEE ALSO\n$ not in EXAMPLES\n|pass'
	'roff: a wrong line|.SH EXAMPLES\n.EX\n$ echo a\nb\n.EE\n|FAIL DOC.1:3:'
	'roff: a command outside .EX|.SH EXAMPLES\n$ echo a\n|DOC.1:2: a command outside'
	'roff: an escape not read|.SH EXAMPLES\n.EX\n$ echo \\*(Ab\n.EE\n|DOC.1:3: an escape not read'
)

# Each case in a folder of its own, all at once; then each judged.
for i in "${!cases[@]}"; do
	rest=${cases[i]#*|}
	text=${rest%|*}
	ext=md
	[[ $text == .SH* ]] && ext=1
	mkdir "$work/$i"
	printf '%b' "$text" >"$work/$i/DOC.$ext"
	(
		cd "$work/$i"
		status=0
		bash "$here/session_test.sh" "DOC.$ext" "${progs[@]}" >out 2>&1 || status=$?
		echo "$status" >status
	) &
done
wait

failed=0
for i in "${!cases[@]}"; do
	name=${cases[i]%%|*} want=${cases[i]##*|}
	status=$(cat "$work/$i/status") out=$(cat "$work/$i/out")
	if [[ $want == pass ]]; then
		[[ $status -eq 0 ]] || { echo "FAIL '$name': did not pass:"$'\n'"$out"; failed=$((failed + 1)); }
	elif [[ $status -eq 0 || ${out%%$'\n'*} != "$want"* ]]; then
		echo "FAIL '$name': status $status, expected a report beginning '$want':"$'\n'"$out"
		failed=$((failed + 1))
	fi
done
echo "session_test.sh: $((${#cases[@]} - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
