#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Installs the build into a scratch DESTDIR under a non-default prefix,
# checks that exactly the expected files land there and that the program
# runs, then uninstalls by removing the files in install_manifest.txt and
# checks that none is left.
#   install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
prefix=/opt/quenmark
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

fail() { echo "install check: $*" >&2; exit 1; }
files_in() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

DESTDIR=$dest "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null ||
	fail "install failed"

# The programs this build made, of those with a manual.
built=()
for page in "$source"/man/*.1; do
	prog=$(basename "$page" .1)
	[[ -x $build/$prog ]] && built+=("$prog")
done
want=$(bash "$source/tests/installed_files.sh" "$source" "$prefix" "${built[@]}" | sed "s|^|${prefix#/}/|")
got=$(files_in "$dest")
[[ $got == "$want" ]] ||
	fail "installed files differ from the expected ones:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

# The installed README sends its reader to no file that is not there.
docdir=$dest$prefix/share/doc/quenmark
while IFS= read -r target; do
	[[ $target == *:* || -e $docdir/${target%%#*} ]] ||
		fail "the installed README links to $target, which is not installed beside it"
done < <(tr '\n' ' ' <"$docdir/README.md" | grep -o '\][(][^)]*[)]' | sed 's/^\](//; s/)$//')

[[ -x $dest$prefix/bin/quenmark ]] || fail "bin/quenmark is not executable"
"$dest$prefix/bin/quenmark" -h | grep -q 'Halvoren quenmark' ||
	fail "the installed program does not run"

# Uninstalling is removing what the manifest lists. Its paths leave
# DESTDIR out, and its last line has no line feed.
while IFS= read -r f || [[ -n $f ]]; do
	rm -- "$dest$f"
done <"$build/install_manifest.txt"
left=$(files_in "$dest")
[[ -z $left ]] || fail "left after removing the manifest's files:"$'\n'"$left"
echo "install check passed: $(wc -l <<<"$want") files"
