#!/usr/bin/env bash
# Prints the files that a fresh install puts under its prefix, relative to
# it, one a line and sorted: for each program, named by its manual
# man/<name>.1, the program, its manual and its bash completion; and the
# README. Fails when a program's manual and completion do not pair up.
#   installed_files.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

status=0
for page in man/*.1; do
	prog=$(basename "$page" .1)
	[[ -f completions/$prog ]] || { echo "$prog has no completions/$prog" >&2; status=1; }
done
for completion in completions/*; do
	prog=$(basename "$completion")
	[[ -f man/$prog.1 ]] || { echo "$prog has no man/$prog.1" >&2; status=1; }
done
[[ $status -eq 0 ]] || exit 1

{
	for page in man/*.1; do
		prog=$(basename "$page" .1)
		echo "bin/$prog"
		echo "share/man/man1/$prog.1"
		echo "share/bash-completion/completions/$prog"
	done
	echo share/doc/quenmark/README.md
} | LC_ALL=C sort
