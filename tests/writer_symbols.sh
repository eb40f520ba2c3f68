#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Checks that quenmark-write links none of quenmark-info's extract code
# (the extract consumer, the file writer and its signal handler): the
# writer takes the compare consumer and the reports alone. The same names
# must be found in quenmark-info, so that a wrong pattern or an nm that
# sees nothing fails too.
#   writer_symbols.sh QUENMARK_WRITE QUENMARK_INFO
set -euo pipefail
pattern='extract_(take|more|file|check|why_not|untold|failed)|drop_tmp|catch_ending\(|actions_take|names_input'
names() {
	nm -C --defined-only "$1" | { grep -Eo "$pattern" || true; } | sort -u
}
info=$(names "$2")
if [ -z "$info" ]; then
	echo "writer_symbols: no extract code found in $2 either: nm or the pattern is wrong" >&2
	exit 1
fi
write=$(names "$1")
if [ -n "$write" ]; then
	echo "writer_symbols: $1 links extract code: ${write//$'\n'/ }" >&2
	exit 1
fi
echo "writer_symbols: $1 holds none of the $(wc -w <<<"$info") extract names found in $2"
