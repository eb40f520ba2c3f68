#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Puts the project's two SPDX lines (copyright holder, MIT licence) at the
# top of each file named, as a comment in the file's own syntax, after a
# first line that must stay first (#!, zsh's #compdef, a manual's '\" line
# for its preprocessors), then a bare comment line before a comment that
# follows, or an empty line before code. Leaves alone a file that has a licence identifier already. Files that cannot carry a comment are
# listed in REUSE.toml instead.
#   bash .ci/spdx_header.sh FILE...
set -euo pipefail
# The tags are put together here so that `reuse lint` does not read this
# script's own lines as headers.
spdx=SPDX
copyright="$spdx-FileCopyrightText: The quenmark authors"
licence="$spdx-License-Identifier: MIT"

status=0
for f in "$@"; do
	if grep -q "$spdx-License-Identifier:" "$f"; then
		continue
	fi
	case $f in
	*.cc | *.h) leader=// ;;
	*.[1-9]) leader='.\"' ;;
	*.md) leader= ;;
	*.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.bash | *.zsh | *.fish | *.awk | \
		.ci/run | completions/bash/* | completions/zsh/* | .gitignore | .gitattributes | .clang-tidy)
		leader='#' ;;
	*)
		echo "$f: no comment syntax known; add it to REUSE.toml or to this script" >&2
		status=1
		continue
		;;
	esac
	first=$(head -n 1 "$f")
	case $first in
	'#!'* | '#compdef'* | "'\\\""*) keep=1 ;;
	*) keep=0 ;;
	esac
	next=$(sed -n "$((keep + 1))p" "$f")
	if [[ -z $leader ]]; then
		lines="<!--"$'\n'"$copyright"$'\n'"$licence"$'\n'"-->"$'\n'
	else
		lines="$leader $copyright"$'\n'"$leader $licence"
		if [[ $next == "$leader"* ]]; then
			lines+=$'\n'"$leader"
		elif [[ $leader != '.\"' ]]; then
			lines+=$'\n' # an empty line before code (not in a manual)
		fi
	fi
	tmp=$(mktemp)
	{
		head -n "$keep" "$f"
		printf '%s\n' "$lines"
		tail -n +$((keep + 1)) "$f"
	} >"$tmp"
	chmod --reference="$f" "$tmp"
	mv "$tmp" "$f"
	echo "$f"
done
exit $status
