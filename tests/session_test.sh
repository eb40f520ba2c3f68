#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Runs the session that a document shows and compares each command's
# output with the output shown, as a reader who typed it in would see it:
#   session_test.sh DOCUMENT PROGRAM...
# DOCUMENT is README.md (every indented block of it) or a manual, man/*.1
# (the .EX/.EE blocks of its EXAMPLES section, roff escapes read as the
# page shows them). PROGRAM... are the built programs, put on PATH.
#
# In such a block a line "$ COMMAND" is a command, and the lines after it,
# up to the next command or the block's end, are its exact output,
# standard output and standard error together; a line "..." stands for
# any lines, none included. A command that ends with "# not run here" (in
# a manual, with the roff comment \" not run here, which the page does not
# show) is shown but not run, for a device or another machine. The
# commands run in order, in one bash, in an empty folder of their own,
# with standard input on /dev/null, LC_ALL=C, umask 022 and the programs
# first on PATH; the whole session is ended after 20 s. Exit statuses are
# not compared: a command that shows its status echoes $?.
set -euo pipefail
doc=$1
shift

fail() { echo "session_test.sh: $*" >&2; exit 1; }
[[ -r $doc ]] || fail "cannot read $doc"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run" "$work/home" "$work/want" "$work/got"
# Each program behind a wrapper that gives it a line-buffered standard
# output where the session's own output file stands for the reader's
# terminal, so that its lines and its messages come in the order that a
# terminal shows; elsewhere (a pipe, a file) it runs as it is.
for prog in "$@"; do
	[[ -x $prog ]] || fail "not a program: $prog"
	real=$(printf %q "$(realpath "$prog")")
	cat >"$work/bin/${prog##*/}" <<-EOF
		#!/bin/sh
		if [ "\$(stat -L -c %d:%i /proc/\$\$/fd/1 2>/dev/null)" = "\$QM_SESSION_OUT" ]; then
		        exec stdbuf -oL $real "\$@"
		fi
		exec $real "\$@"
	EOF
	chmod 755 "$work/bin/${prog##*/}"
done

# The session, one record a line: "C LINE TEXT" a command to run,
# "S LINE TEXT" one shown but not run, "O LINE TEXT" a line of the last
# command's output (LINE is the line of the document; the fields are
# parted by the byte 0x1F, which no text holds, so that TEXT keeps its
# tabs and spaces, and may be empty).
extract() {
	awk -v roff="$1" '
		function bad(msg) { print FILENAME ":" FNR ": " msg > "/dev/stderr"; failed = 1 }
		# An escape that is not read here matters only in a block, where
		# it would be run or compared.
		function unread(msg) { if (inblock) bad(msg) }
		# A roff line as the page shows it in a no-fill block: the font
		# changes dropped, the escapes for characters replaced, a
		# comment (\") cut off and kept in "comment".
		function unroff(s,    out, c, n, name) {
			out = ""; comment = ""
			while ((n = index(s, "\\")) > 0) {
				out = out substr(s, 1, n - 1)
				c = substr(s, n + 1, 1)
				s = substr(s, n + 2)
				if (c == "-" || c == "\\") out = out c
				else if (c == "e") out = out "\\"
				else if (c == "&") out = out
				else if (c == "\"") { comment = s; s = ""; break }
				else if (c == "f") {
					if (substr(s, 1, 1) ~ /[BIRP]/) s = substr(s, 2)
					else { unread("a font escape that is not \\fB, \\fI, \\fR or \\fP"); s = substr(s, 2) }
				} else if (c == "(") {
					name = substr(s, 1, 2); s = substr(s, 3)
					if (name in glyph) out = out glyph[name]
					else unread("an escape not read here: \\(" name)
				} else unread("an escape not read here: \\" c)
			}
			return out s
		}
		function emit(kind, text) { printf "%s\037%d\037%s\n", kind, FNR, text }
		BEGIN {
			glyph["aq"] = "\047"; glyph["dq"] = "\""; glyph["ga"] = "`"
			glyph["ha"] = "^"; glyph["ti"] = "~"; glyph["rs"] = "\\"
		}
		# One line of a block: a command, or output if a command came
		# before it in the block; "skip" when the comment or the text says
		# the command is not run here.
		function block_line(text, skip) {
			if (text ~ /^\$ /) {
				text = substr(text, 3)
				if (text ~ /#[ ]*not run here$/) skip = 1
				emit(skip ? "S" : "C", text)
				open = 1
			} else if (open) {
				emit("O", text)
			}
		}
		roff == 1 {
			if ($0 ~ /^\.SH/) { examples = ($0 ~ /^\.SH "?EXAMPLES"?[ \t]*$/); inblock = 0; open = 0; next }
			if (!examples) next
			if ($0 ~ /^\.EX/) { inblock = 1; open = 0; next }
			if ($0 ~ /^\.EE/) { inblock = 0; open = 0; next }
			if ($0 ~ /^[.\047]/) next
			text = unroff($0)
			if (!inblock) {
				if (text ~ /^\$ /) bad("a command outside .EX/.EE: " text)
				next
			}
			block_line(text, comment ~ /^[ ]*not run here[ ]*$/)
			next
		}
		# Markdown: an indented block goes on over empty lines that an
		# indented line follows; those are empty lines of output.
		/^    / {
			if (!inblock) { inblock = 1; open = 0; blanks = 0 }
			for (; blanks > 0; blanks--) if (open) emit("O", "")
			block_line(substr($0, 5), 0)
			next
		}
		/^[ \t]*$/ { if (inblock) blanks++; next }
		{ inblock = 0; open = 0; blanks = 0 }
		END { if (failed) exit 1 }' "$doc"
}

roff=0
[[ $doc == *.[1-9] ]] && roff=1
session=$(extract "$roff") || fail "$doc: cannot be read as a session (above)"
[[ -n $session ]] || fail "$doc shows no session: no \"\$ \" line in its $([[ $roff == 1 ]] && echo 'EXAMPLES' || echo 'indented blocks')"

# The script that the shell runs: each command in braces of its own, its
# output into got/N; and what each must print, into want/N.
n=0 ran=0 shown=0
lines=()
{
	echo 'umask 022'
	echo 'export QM_SESSION_OUT; qm_status=0'
	while IFS=$'\037' read -r kind line text; do
		case $kind in
		C)
			n=$((n + 1)) ran=$((ran + 1))
			lines[n]=$line
			: >"$work/want/$n"
			# Between the commands, $? is kept for the next.
			# shellcheck disable=SC2016 # expanded by the session's shell
			printf ': >%q\nQM_SESSION_OUT=$(stat -c %%d:%%i %q)\n(exit "$qm_status")\n' \
				"$work/got/$n" "$work/got/$n"
			printf '{\n%s\n} >>%q 2>&1 </dev/null\nqm_status=$?\n' "$text" "$work/got/$n"
			;;
		S) n=$((n + 1)) shown=$((shown + 1)) ;;
		O) [[ -z ${lines[n]:-} ]] || printf '%s\n' "$text" >>"$work/want/$n" ;;
		esac
	done <<<"$session"
} >"$work/session.sh"

# The shell's own environment is the reader's: nothing of the test's but
# the sanitizers' settings, under which a sanitized build must run (the
# sanitize gate's allow a preload such as stdbuf's before their runtime).
sanitizers=()
for v in ASAN_OPTIONS UBSAN_OPTIONS; do
	[[ -z ${!v:-} ]] || sanitizers+=("$v=${!v}")
done
(cd "$work/run" && timeout -k 2 20 env -i PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" \
	HOME="$work/home" LC_ALL=C "${sanitizers[@]}" bash --norc --noprofile "$work/session.sh") ||
	{ status=$?; [[ $status -ne 124 && $status -ne 137 ]] || fail "$doc: the session did not end within 20 s"; }

# matches WANT GOT: status 0 when GOT's lines are WANT's, each "..." line
# of WANT standing for any lines, none included.
matches() {
	awk '
		function fits(i, j,    k) {
			if (i > nw) return j > ng
			if (want[i] == "...") {
				for (k = j; k <= ng + 1; k++) if (fits(i + 1, k)) return 1
				return 0
			}
			return j <= ng && want[i] == got[j] && fits(i + 1, j + 1)
		}
		FILENAME == ARGV[1] { want[++nw] = $0; next }
		{ got[++ng] = $0 }
		END { exit !fits(1, 1) }' "$1" "$2"
}

failed=0
for ((i = 1; i <= n; i++)); do
	[[ -n ${lines[i]:-} ]] || continue
	if [[ ! -e $work/got/$i ]]; then
		echo "FAIL $doc:${lines[i]}: not run (the session ended before it)"
		failed=$((failed + 1))
	elif ! matches "$work/want/$i" "$work/got/$i"; then
		echo "FAIL $doc:${lines[i]}: the output differs from the one shown (- shown, + printed):"
		diff -u --label shown --label printed "$work/want/$i" "$work/got/$i" | tail -n +3 || true
		failed=$((failed + 1))
	fi
done
echo "$doc: $((ran - failed)) of $ran commands print what is shown ($shown shown, not run)"
[[ $failed -eq 0 ]]
