#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves every file says who holds its copyright and that it is under the
# MIT licence, as `reuse lint` checks: an SPDX header, or an entry in
# REUSE.toml for files that cannot carry a comment.
set -euo pipefail
. .ci/lib.sh
need reuse git

# reuse before 3 (Debian 12 has 1.1) knows no REUSE.toml, only the
# .reuse/dep5 it replaced: there, lint a copy of the tracked files with
# REUSE.toml's entries written as dep5.
dir=.
major=$(reuse --version | grep -oE '[0-9]+' | head -n 1)
if [[ $major -lt 3 ]]; then
	dir=$(mktemp -d)
	trap 'rm -rf "$dir"' EXIT
	git ls-files -z --cached --others --exclude-standard |
		tar --null -T - --ignore-failed-read -cf - | tar -xf - -C "$dir"
	cp -a .git "$dir/" # so that reuse leaves out what git ignores
	mkdir "$dir/.reuse"
	{
		echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
		echo "Upstream-Name: quenmark"
		awk -F' = ' '
			/^\[\[annotations\]\]/ { print "" }
			$1 == "path" { gsub(/"/, "", $2); sub(/\*\*$/, "*", $2); print "Files: " $2 }
			$1 == "SPDX-FileCopyrightText" { gsub(/"/, "", $2); print "Copyright: " $2 }
			$1 == "SPDX-License-Identifier" { gsub(/"/, "", $2); print "License: " $2 }' REUSE.toml
	} >"$dir/.reuse/dep5"
	rm "$dir/REUSE.toml"
	echo "reuse $(reuse --version | grep -oE '[0-9.]+' | head -n 1): REUSE.toml read as .reuse/dep5"
fi

if ! (cd "$dir" && reuse lint); then
	echo "reuse gate: files without licensing information (above). Add the header with" >&2
	echo "  bash .ci/spdx_header.sh FILE..." >&2
	echo "or list files that cannot carry a comment in REUSE.toml." >&2
	exit 1
fi
