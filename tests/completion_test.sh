#!/usr/bin/env bash
# Checks what the installed bash completion offers, in a real bash with
# bash-completion loaded, for a table of command lines.
#   completion_test.sh BUILD        installs the build BUILD into a scratch
#                                   folder and loads the completion from there
#   completion_test.sh --installed  uses the one installed under /usr
# Exits 77 (skipped) when bash-completion is not installed.
set -euo pipefail

if [[ ! -r /usr/share/bash-completion/bash_completion ]]; then
	echo "bash-completion is not installed: skipped"
	exit 77
fi

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $1 == --installed ]]; then
	data=/usr/share
else
	DESTDIR=$work/stage "${CMAKE:-cmake}" --install "$1" --prefix /usr >/dev/null
	data=$work/stage/usr/share
fi

# Files to offer after -f, in a folder of their own.
mkdir -p "$work/home" "$work/files/sub"
touch "$work/files/spl.bin" "$work/files/spl.bin.normal.out" "$work/files/other.img"
# Offered to quenmark-info only after --, where it can be a file name.
touch "$work/files/-odd.img"

long_options='--creat-splhdr --file --fix-imghdr --help --spl-bak-addr --version'
all_options="$long_options -a -c -f -h -i -v"
all_files='-odd.img other.img spl.bin spl.bin.normal.out sub'

# command line (Tab pressed at its end) | what must be offered, sorted
cases=(
	"quenmark |$all_options"
	"quenmark -|$all_options"
	"quenmark --|$long_options"
	"quenmark --f|--file --fix-imghdr"
	"quenmark --cr|--creat-splhdr"
	"quenmark -c -f spl.bin -|$all_options"
	"quenmark -f |$all_files"
	"quenmark -c --file sp|spl.bin spl.bin.normal.out"
	"quenmark --file=|$all_files"
	"quenmark --file=spl.bin.|spl.bin.normal.out"
	"quenmark -i -f su|sub"
	"quenmark -a |"
	"quenmark -c --spl-bak-addr=|"
	"quenmark -v |"
	"quenmark --version 0|"
	"quenmark -c sp|"
	"quenmark-info |$all_files"
	"quenmark-info -|-- --help -h"
	"quenmark-info --h|--help"
	"quenmark-info sp|spl.bin spl.bin.normal.out"
	"quenmark-info other.img su|sub"
	"quenmark-info -- -|-odd.img"
	"quenmark-info -- spl.bin -o|-odd.img"
)

failed=0
for case in "${cases[@]}"; do
	line=${case%%|*}
	read -ra want <<<"${case#*|}"
	if ! got=$(cd "$work/files" &&
		env -u BASH_COMPLETION_USER_DIR -u XDG_DATA_HOME \
			HOME="$work/home" XDG_DATA_DIRS="$data" \
			bash --norc --noprofile "$here/complete.bash" "$line"); then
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

echo "$((${#cases[@]} - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
