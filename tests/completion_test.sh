#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Checks what the installed completion of one shell offers, in the real
# shell, for a table of command lines: bash with bash-completion loaded
# (complete.bash), zsh's completion system typed into under zpty
# (complete.zsh), fish's own `complete -C` (complete.fish).
#   completion_test.sh SHELL BUILD        installs the build BUILD into a
#                                         scratch folder and has the shell
#                                         find the completion there
#   completion_test.sh SHELL --installed  uses the one installed under /usr
# SHELL is bash, zsh or fish. Exits 77 (skipped) when the shell, or for
# bash bash-completion, is not installed.
set -euo pipefail
shell=$1 build=$2

case $shell in
bash) [[ -r /usr/share/bash-completion/bash_completion ]] || missing=bash-completion ;;
zsh | fish) command -v "$shell" >/dev/null || missing=$shell ;;
*) echo "completion_test.sh: no shell '$shell'" >&2; exit 2 ;;
esac
if [[ -n ${missing:-} ]]; then
	echo "$missing is not installed: skipped"
	exit 77
fi

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $build == --installed ]]; then
	root=
else
	DESTDIR=$work/stage "${CMAKE:-cmake}" --install "$build" --prefix /usr >/dev/null
	root=$work/stage
fi

# Files to offer after -f, in a folder of their own.
mkdir -p "$work/home" "$work/files/sub"
touch "$work/files/spl.bin" "$work/files/spl.bin.normal.out" "$work/files/other.img"
# Offered to quenmark-info only after --, where it can be a file name.
touch "$work/files/-odd.img"

# The environment each shell runs in, in the folder of files with a home of
# its own. Each shell finds the completion where it looks for installed
# ones: bash and fish under XDG_DATA_DIRS (fish only for a command on
# PATH), zsh in its fpath, which holds /usr/share/zsh/vendor-completions
# already.
shell_env=(env -u BASH_COMPLETION_USER_DIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME
	HOME="$work/home")
[[ -z $root ]] || shell_env+=(XDG_DATA_DIRS="$root/usr/share" PATH="$root/usr/bin:$PATH"
	FPATH_PREPEND="$root/usr/share/zsh/vendor-completions")

# Has the shell complete every line given, each as if Tab were pressed at
# its end, in the folder of files: what it offers for the Nth line, one a
# line, goes to $work/answers/N. Starting a shell with its completion
# system takes most of a case's time, so one shell completes all the lines.
# A line that gets no file was not completed.
complete_all() {
	mkdir "$work/answers"
	cd "$work/files"
	case $shell in
	bash) "${shell_env[@]}" bash --norc --noprofile "$here/complete.bash" "$work/answers" "$@" ;;
	zsh) "${shell_env[@]}" zsh -f "$here/complete.zsh" "$work/answers" "$@" ;;
	fish) "${shell_env[@]}" fish "$here/complete.fish" "$work/answers" "$@" ;;
	esac || echo "$shell stopped before the last line"
	cd - >/dev/null
}

# What was offered for the Nth line, whose last word is $2, sorted, or
# status 1 if it was not completed.
offered() {
	local file=$work/answers/$1
	[[ -f $file ]] || return
	if [[ $shell == fish ]]; then
		# fish prints "word<Tab>description", the folder sub as sub/ and a
		# value after = with its option: keep the bare word. What fish
		# shows on Tab are only the candidates of the best kind of match:
		# when any begins with the word typed, those alone. complete -C
		# keeps that to them in fish 3 and 4.9, and lists the words that
		# merely hold the letters too in fish 4.0 (--json for --s).
		cut -f1 "$file" | awk -v word="$2" '
			{ all[NR] = $0; if (index($0, word) == 1) prefixed[++np] = $0 }
			END {
				if (np) for (i = 1; i <= np; i++) print prefixed[i]
				else for (i = 1; i <= NR; i++) print all[i]
			}' | sed 's|^--[a-z-]*=||; s|/$||' | LC_ALL=C sort
	else
		LC_ALL=C sort "$file"
	fi
}

long_options='--creat-splhdr --file --fix-imghdr --help --spl-bak-addr --version'
all_options="$long_options -a -c -f -h -i -v"
all_files='-odd.img other.img spl.bin spl.bin.normal.out sub'
info_options='--compare --extract --force --help --json --length --offset --scan --version -C -h -j -l -o -s -x'

# shells | command line (Tab pressed at its end) | what must be offered,
# sorted. Where the shells' habits differ: fish offers options only for a
# word that begins with a hyphen, and only bash offers -- as a word.
cases=(
	"bash zsh|quenmark |$all_options"
	"fish|quenmark |"
	"bash zsh fish|quenmark -|$all_options"
	"bash zsh fish|quenmark --|$long_options"
	"bash zsh fish|quenmark --f|--file --fix-imghdr"
	"bash zsh fish|quenmark --cr|--creat-splhdr"
	"bash zsh fish|quenmark -c -f spl.bin -|$all_options"
	"bash zsh fish|quenmark -f |$all_files"
	"bash zsh fish|quenmark -c --file sp|spl.bin spl.bin.normal.out"
	"bash zsh fish|quenmark --file=|$all_files"
	"bash zsh fish|quenmark --file=spl.bin.|spl.bin.normal.out"
	"bash zsh fish|quenmark -i -f su|sub"
	"bash zsh fish|quenmark -a |"
	"bash zsh fish|quenmark -c --spl-bak-addr=|"
	"bash zsh fish|quenmark -v |"
	"bash zsh fish|quenmark --version 0|"
	"bash zsh fish|quenmark -c sp|"
	"bash zsh fish|quenmark-info |$all_files"
	"bash|quenmark-info -|-- $info_options"
	"zsh fish|quenmark-info -|$info_options"
	"bash zsh fish|quenmark-info --s|--scan"
	"bash zsh fish|quenmark-info -s sp|spl.bin spl.bin.normal.out"
	"bash zsh fish|quenmark-info --h|--help"
	"bash zsh fish|quenmark-info --j|--json"
	"bash zsh fish|quenmark-info -o |"
	"bash zsh fish|quenmark-info --offset=|"
	"bash zsh fish|quenmark-info --offset 1M |$all_files"
	"bash zsh fish|quenmark-info -s -l |"
	"bash zsh fish|quenmark-info --le|--length"
	"bash zsh fish|quenmark-info --length=|"
	"bash zsh fish|quenmark-info -s --length 8M |$all_files"
	"bash zsh fish|quenmark-info -j -o 0x100000 sp|spl.bin spl.bin.normal.out"
	"bash zsh fish|quenmark-info --v|--version"
	"bash zsh fish|quenmark-info sp|spl.bin spl.bin.normal.out"
	"bash zsh fish|quenmark-info other.img su|sub"
	"bash zsh fish|quenmark-info -- -|-odd.img"
	"bash zsh fish|quenmark-info -- spl.bin -o|-odd.img"
	"bash zsh fish|quenmark-info --c|--compare"
	"bash zsh fish|quenmark-info --e|--extract"
	"bash zsh fish|quenmark-info -x spl.bin --f|--force"
	"bash zsh fish|quenmark-info -C sp|spl.bin spl.bin.normal.out"
	"bash zsh fish|quenmark-info --compare=|$all_files"
	"bash zsh fish|quenmark-info -s -x su|sub"
	"bash zsh fish|quenmark-info --extract=spl.bin.|spl.bin.normal.out"
	"bash zsh fish|quenmark-info -C spl.bin -o 1M sp|spl.bin spl.bin.normal.out"
)

# quenmark-write's, where the build has it (it needs libblkid).
write_opts='--backup --create --dry-run --force --help --json --offset --overwrite --version -b -h -j -n -o'
if [[ -f $root/usr/share/bash-completion/completions/quenmark-write ]]; then
	cases+=(
		"bash zsh fish|quenmark-write |$all_files"
		"bash|quenmark-write -|-- $write_opts"
		"zsh fish|quenmark-write -|$write_opts"
		"bash zsh fish|quenmark-write --d|--dry-run"
		"bash zsh fish|quenmark-write --c|--create"
		"bash zsh fish|quenmark-write --f|--force"
		"bash zsh fish|quenmark-write --o|--offset --overwrite"
		"bash zsh fish|quenmark-write --ov|--overwrite"
		"bash zsh fish|quenmark-write -o |"
		"bash zsh fish|quenmark-write --offset=|"
		"bash zsh fish|quenmark-write -o 8K sp|spl.bin spl.bin.normal.out"
		"bash zsh fish|quenmark-write -b spl.bin.normal.out o|other.img"
		"bash zsh fish|quenmark-write -- -|-odd.img"
	)
fi

# The cases of this shell.
mine=()
for case in "${cases[@]}"; do
	[[ " ${case%%|*} " == *" $shell "* ]] && mine+=("${case#*|}")
done
lines=()
for case in "${mine[@]}"; do
	lines+=("${case%%|*}")
done
complete_all "${lines[@]}"

ran=0 failed=0 checked=0

# zsh finds its completion after a default install (into /usr/local) and
# after an install into /usr by itself: the folder each gets is in zsh's
# own fpath. (bash-completion looks under /usr/local/share and /usr/share
# when XDG_DATA_DIRS is unset; fish only under /usr/share, which no test
# can change.)
if [[ $shell == zsh && $build != --installed ]]; then
	fpath=$(zsh -fc 'print -rl -- $fpath')
	for prefix in default /usr; do
		checked=$((checked + 1))
		stage=$work/where-$checked
		if [[ $prefix == default ]]; then
			DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" >/dev/null
		else
			DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
		fi
		dir=$(find "$stage" -name _quenmark -printf '%h\n')
		dir=${dir#"$stage"}
		if ! grep -qxF -- "$dir" <<<"$fpath"; then
			echo "FAIL install ($prefix prefix): zsh's fpath has no $dir"
			failed=$((failed + 1))
		fi
	done
fi

for rest in "${mine[@]}"; do
	ran=$((ran + 1))
	line=${rest%%|*}
	read -ra want <<<"${rest#*|}"
	if ! got=$(offered "$ran" "${line##* }"); then
		echo "FAIL '$line': completion did not run"
		failed=$((failed + 1))
		continue
	fi
	want_lines=$([[ ${#want[@]} -eq 0 ]] || printf '%s\n' "${want[@]}")
	if [[ $got != "$want_lines" ]]; then
		echo "FAIL '$line'"
		echo "  offered:  ${got//$'\n'/ }"
		echo "  expected: ${want[*]}"
		failed=$((failed + 1))
	fi
done

echo "$shell: $((ran + checked - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
