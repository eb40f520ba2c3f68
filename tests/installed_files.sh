#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Prints the files that a fresh install puts under its prefix, relative to
# it, one a line and sorted: for each program, named by its manual
# man/<name>.1, the program, its manual and its bash, zsh and fish
# completions; and the README, NEWS.md and the copyright file. Fails when a
# program's manual and completions do not pair up. The zsh folder follows
# the prefix, PREFIX (/usr/local by default): zsh/vendor-completions under
# /usr, zsh/site-functions elsewhere. With PROGRAMs named, the files of
# those alone: a build leaves quenmark-write out where libblkid is missing.
#   installed_files.sh [SOURCE_DIR [PREFIX [PROGRAM...]]]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
zsh_dir=site-functions
[[ ${2:-/usr/local} != /usr ]] || zsh_dir=vendor-completions
shift 2 2>/dev/null || shift $#
built=("$@")

# completions/<shell>/<file> for each program
completion_files() {
	echo "bash/$1"
	echo "zsh/_$1"
	echo "fish/$1.fish"
}

status=0
progs=()
for page in man/*.1; do
	progs+=("$(basename "$page" .1)")
done
for prog in "${progs[@]}"; do
	while IFS= read -r f; do
		[[ -f completions/$f ]] || { echo "$prog has no completions/$f" >&2; status=1; }
	done < <(completion_files "$prog")
done
expected=$(for prog in "${progs[@]}"; do completion_files "$prog"; done | LC_ALL=C sort)
present=$(cd completions && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
stray=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$present"))
[[ -z $stray ]] || { echo "completions without a man/<name>.1:"$'\n'"$stray" >&2; status=1; }
[[ $status -eq 0 ]] || exit 1

if [[ ${#built[@]} -gt 0 ]]; then
	for prog in "${built[@]}"; do
		[[ -f man/$prog.1 ]] || { echo "no man/$prog.1 for $prog" >&2; exit 1; }
	done
	progs=("${built[@]}")
fi
{
	for prog in "${progs[@]}"; do
		echo "bin/$prog"
		echo "share/man/man1/$prog.1"
		echo "share/bash-completion/completions/$prog"
		echo "share/zsh/$zsh_dir/_$prog"
		echo "share/fish/vendor_completions.d/$prog.fish"
	done
	echo share/doc/quenmark/NEWS.md
	echo share/doc/quenmark/README.md
	echo share/doc/quenmark/copyright
} | LC_ALL=C sort
