# shellcheck shell=bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Shared by .ci/run, its gates and bench/run.sh.

# The name that fail() puts in front of its message: the script's own,
# unless the script sets another.
gate_name=${gate_name:-$(basename "$0" .sh)}

# fail MESSAGE...: says what went wrong, on standard error, and exits 1.
fail() {
	echo "$gate_name gate: $*" >&2
	exit 1
}

# with_progress LABEL CMD...: runs CMD; while it runs, prints a line every
# 20 s, so that a long silent step (a debootstrap, a fuzzer, clang-tidy)
# shows it is alive. Returns CMD's status. The ticker ends with CMD, or
# with this shell if that is killed first.
with_progress() {
	local label=$1 start=$SECONDS ticker status=0
	shift
	(
		# The sleep ends with the ticker, leaving nothing behind.
		trap 'kill "$nap" 2>/dev/null; exit 0' TERM
		while :; do
			sleep 20 &
			nap=$!
			wait "$nap"
			kill -0 "$$" 2>/dev/null || exit 0
			echo "$label: still running after $((SECONDS - start)) s"
		done
	) &
	ticker=$!
	"$@" || status=$?
	kill "$ticker" 2>/dev/null || true
	wait "$ticker" 2>/dev/null || true
	return "$status"
}

# side_by_side [--logs DIR] [--tail N] STEP ITEM...: runs the command
# STEP ITEM for every ITEM at the same time and waits for them all. Each
# runs in a process group of its own, with standard input on /dev/null, so
# that a signal to this shell ends each whole group (with TERM) before the
# shell ends as the signal would have ended it. With --logs, each one's
# output goes to DIR/STEP.ITEM.log (a slash in ITEM as a dot), and the log
# of each that failed is shown on standard error, its last N lines with
# --tail; without, each line is shown as it comes, marked "[ITEM] ". Each
# that failed is named on standard error and left in the array
# side_failed; the status is 1 if any failed.
side_by_side() {
	local logs='' tail='' step k log saved monitor=+m
	while [[ ${1:-} == --* ]]; do
		case $1 in
		--logs) logs=$2 ;;
		--tail) tail=$2 ;;
		*) echo "side_by_side: unknown option $1" >&2; return 2 ;;
		esac
		shift 2
	done
	step=$1
	shift
	local items=("$@")
	side_pids=()
	side_failed=()
	[[ -z $logs ]] || mkdir -p "$logs"
	saved=$(trap -p INT TERM HUP)
	trap 'side_stop 130' INT
	trap 'side_stop 143' TERM
	trap 'side_stop 129' HUP
	[[ $- == *m* ]] && monitor=-m
	set -m
	for k in "${!items[@]}"; do
		# Each a group of its own, whose own jobs stay in it.
		if [[ -n $logs ]]; then
			(
				set +m
				"$step" "${items[k]}" >"$logs/$step.${items[k]//\//.}.log" 2>&1 </dev/null
			) &
		else
			(
				set +m -o pipefail
				"$step" "${items[k]}" 2>&1 </dev/null | sed -u "s/^/[${items[k]//\//\\/}] /"
			) &
		fi
		side_pids[k]=$!
	done
	set "$monitor"
	for k in "${!items[@]}"; do
		wait "${side_pids[k]}" && continue
		side_failed+=("${items[k]}")
		if [[ -n $logs ]]; then
			log=$logs/$step.${items[k]//\//.}.log
			echo "$step ${items[k]} failed; its log, $log${tail:+ (its last $tail lines)}:" >&2
			if [[ -n $tail ]]; then tail -n "$tail" "$log" >&2; else cat "$log" >&2; fi
		else
			echo "$step ${items[k]} failed" >&2
		fi
	done
	side_pids=()
	trap - INT TERM HUP
	eval "$saved"
	[[ ${#side_failed[@]} -eq 0 ]]
}

# side_stop STATUS: side_by_side's way out on a signal: every group it
# started is ended and waited for, then the shell exits with STATUS.
side_stop() {
	local pid
	for pid in "${side_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
	wait "${side_pids[@]}" 2>/dev/null || true
	exit "$1"
}

# need PKG...: installs the Debian packages that are not installed yet;
# apt's output is shown only if it fails.
need() {
	local missing=() pkg out
	for pkg in "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ "${#missing[@]}" -eq 0 ] && return 0
	echo "installing: ${missing[*]}"
	export DEBIAN_FRONTEND=noninteractive
	if [ -z "${QM_APT_UPDATED:-}" ]; then
		out=$(apt-get update -q 2>&1) || { echo "$out" >&2; return 1; }
		export QM_APT_UPDATED=1
	fi
	out=$(apt-get install -y -q --no-install-recommends "${missing[@]}" 2>&1) ||
		{ echo "$out" >&2; return 1; }
}

# project_version: the version in CMakeLists.txt's project(), the one place
# that holds it.
project_version() {
	sed -n 's/^project(quenmark VERSION \([^ )]*\).*/\1/p' CMakeLists.txt
}

# readme_commands [README]: the README's two commands, one a line: the
# one that builds and runs the main job, then the one that builds and runs
# every test. Each is the first line indented by four spaces after its
# marker, the line `<!-- command: main job -->` or `<!-- command: tests -->`.
# Fails, saying why, unless the README has exactly one of each marker, each
# followed by its command, and no other command marker.
readme_commands() {
	awk '
		/^<!-- command: .* -->$/ {
			if (want != "") { print FILENAME ": no command after the marker of " want > "/dev/stderr"; bad = 1 }
			want = $0
			sub(/^<!-- command: /, "", want)
			sub(/ -->$/, "", want)
			if (want != "main job" && want != "tests") {
				print FILENAME ":" NR ": unknown command marker: " $0 > "/dev/stderr"; bad = 1
			} else if (want in seen) {
				print FILENAME ":" NR ": a second marker of " want > "/dev/stderr"; bad = 1
			}
			seen[want] = 1
			next
		}
		want != "" && /^    / {
			cmd[want] = substr($0, 5)
			want = ""
		}
		END {
			if (want != "") { print FILENAME ": no command after the marker of " want > "/dev/stderr"; bad = 1 }
			if (!("main job" in cmd) || !("tests" in cmd)) {
				print FILENAME ": needs one <!-- command: main job --> and one <!-- command: tests --> marker, each before its indented command" > "/dev/stderr"
				bad = 1
			}
			if (bad) exit 1
			print cmd["main job"]
			print cmd["tests"]
		}' "${1:-README.md}"
}

# read_readme_commands [README]: the README's two commands into the array
# readme_cmds, or fail.
read_readme_commands() {
	local out
	out=$(readme_commands "$@") || fail "the README's two commands are not marked as they must be"
	mapfile -t readme_cmds <<<"$out"
}

# clone_here DEST: a clone of this checkout's last commit in DEST, saying
# so when there are changes that are not committed (they are not in it).
clone_here() {
	[[ -z $(git status --porcelain) ]] ||
		echo "$gate_name gate: uncommitted changes are not in the clone that is tested"
	git clone -q "$PWD" "$1"
}

# run_clean RUN...: runs the command RUN..., showing its output, and fails
# if it fails or if a compiler, CMake or an analyser says "warning". It
# runs in the background while this shell waits, so that a signal reaches
# this shell's traps at once. Its output is kept in $clean_log, if set, in
# a folder that the caller's trap removes (else in a file of its own); with
# $clean_keep set, in that file, which is left for the caller to read.
run_clean() {
	local log=${clean_keep:-${clean_log:-}} status=0
	[[ -n $log ]] || log=$(mktemp)
	{ "$@" 2>&1 | tee "$log"; } &
	wait "$!" || status=$?
	if [[ $status -ne 0 ]]; then
		rm -f "$log"
		fail "failed (status $status): ${*: -1}"
	fi
	if grep -E 'warning:|CMake( Deprecation)? Warning' "$log" >&2; then
		rm -f "$log"
		fail "warnings (above): ${*: -1}"
	fi
	[[ -n ${clean_keep:-} ]] || rm -f "$log"
}

# list_skipped OUTPUT BUILD: a line for each test that a ctest run skipped,
# "skipped NAME: REASON", or one saying that none was. OUTPUT is what the
# run printed, whose list of tests that did not run names them; the reason
# is in the run's own record, BUILD/Testing/Temporary/LastTest.log: for a
# GoogleTest test, the line after its "Skipped", and for a script, the
# last line it printed.
list_skipped() {
	local names
	names=$(awk '
		/^The following tests did not run:/ { on = 1; next }
		on && /^\t *[0-9]+ - .* \(Skipped\)$/ {
			sub(/^\t *[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); print; next
		}
		on { on = 0 }' "$1")
	if [[ -z $names ]]; then
		echo "no test skipped"
		return 0
	fi
	awk -v names="$names" '
		BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) want[list[i]] = 1 }
		/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[^:]*: /, "", name); why = last = ""; out = 0; next }
		/^Output:$/ { out = 1; getline; next }
		/^<end of output>$/ {
			if (name in want) print "skipped " name ": " (why != "" ? why : last)
			out = 0; next
		}
		out && took { why = $0; took = 0; next }
		out && /: Skipped$/ { took = 1; next }
		out && $0 != "" { last = $0 }' "$2/Testing/Temporary/LastTest.log"
}

# run_readme_commands DIR RUN...: runs each of readme_cmds in DIR as the
# command RUN... "cd DIR && COMMAND" (RUN is, say, bash -c), with run_clean,
# then lists the tests that the second skipped, with their reasons, from
# DIR/build, or from $readme_build if set (where the caller sees DIR/build
# when RUN sees it elsewhere, as in a chroot).
run_readme_commands() {
	local dir=$1 cmd step k log
	shift
	for k in "${!readme_cmds[@]}"; do
		cmd=${readme_cmds[k]}
		step=$SECONDS
		echo "--- in $dir: $cmd"
		log=$(mktemp)
		clean_keep=$log run_clean "$@" "cd '$dir' && $cmd"
		echo "($((SECONDS - step)) s)"
		[[ $k -ne 1 ]] || list_skipped "$log" "${readme_build:-$dir/build}"
		rm -f "$log"
	done
}

# debian_build SOURCE BUILD CMAKE-OPTION...: configures and builds SOURCE in
# BUILD (a folder under SOURCE) as Debian builds a package: dpkg-buildflags'
# flags with all hardening on (relro and bindnow, fortify, stack protector,
# PIE) and no build type of CMake's own. Needs dpkg-dev. It works from
# SOURCE: the flags map that folder's path to ".", so that the same sources
# built in another folder give the same bytes.
debian_build() (
	local build=$2
	cd "$1" || exit
	shift 2
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all
	cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None "$@" \
		-DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	cmake --build "$build" -j "$(nproc)" >/dev/null
)

# readme_install_line [README]: the README's line that installs on Debian
# everything both commands need, its first `apt-get install ...` in
# backquotes (a line break inside it read as a space).
readme_install_line() {
	tr '\n' ' ' <"${1:-README.md}" |
		awk 'match($0, /`apt-get install [^`]*`/) { print substr($0, RSTART + 1, RLENGTH - 2) }'
}

# readme_packages [README]: the Debian packages of the README's install line, the
# ones every gate that builds and runs the tests needs.
readme_packages() {
	readme_install_line "$@" | sed -n 's/^apt-get install //p'
}

# le32 N: writes the four bytes of N, least significant first, as a boot
# header's fields hold it.
le32() {
	# shellcheck disable=SC2059 # the format is the bytes, made just above
	printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
		$(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
