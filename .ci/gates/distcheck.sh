#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the source release stands alone: the dist tarball holds exactly
# the last commit's files, and unpacked in an empty folder it passes the
# README's two commands (the tests that skipped listed with their
# reasons) and installs the expected files.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) git

version=$(project_version)
name=quenmark-$version

echo "--- dist"
rm -rf build-dist
cmake -S . -B build-dist -DQUENMARK_TESTS=OFF -DQUENMARK_BENCH=OFF >/dev/null
cmake --build build-dist --target dist
tarball=build-dist/$name.tar.gz
[[ -f $tarball ]] || fail "the dist target made no $tarball"

want=$(git ls-tree -r --name-only HEAD | sed "s|^|$name/|" | LC_ALL=C sort)
got=$(tar -tzf "$tarball" | grep -v '/$' | LC_ALL=C sort)
[[ $got == "$want" ]] ||
	fail "$tarball does not hold exactly the last commit's files:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
echo "$tarball: the $(wc -l <<<"$got") files of the last commit"
epoch=$(git log -1 --format=%ct)
tar -xzOf "$tarball" "$name/cmake/source-date-epoch" | grep -qx "$epoch" ||
	fail "cmake/source-date-epoch in $tarball does not hold the commit's time $epoch"

echo "--- unpack"
# Readable by all: the tests run the tool as nobody when run as root.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clean_log=$work/log
chmod 755 "$work"
tar -xzf "$tarball" -C "$work"
src=$work/$name
[[ $(ls "$work") == "$name" ]] || fail "the tarball unpacks to $(ls "$work"), not $name alone"

read_readme_commands "$src/README.md"
run_readme_commands "$src" env -u SOURCE_DATE_EPOCH bash -c
# With no git tree around, the time came from the release itself.
grep -q "set(ENV{SOURCE_DATE_EPOCH} $epoch)" "$src/build/CPackProjectConfig.cmake" ||
	fail "the build from $name did not take SOURCE_DATE_EPOCH $epoch from cmake/source-date-epoch"

echo "--- install"
DESTDIR=$work/stage cmake --install "$src/build" >/dev/null
want=$(bash "$src/tests/installed_files.sh" "$src" | sed 's|^|usr/local/|')
got=$(cd "$work/stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[[ $got == "$want" ]] ||
	fail "installed files differ from the expected ones:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
"$work/stage/usr/local/bin/quenmark" -h >/dev/null || fail "the installed quenmark does not run"
echo "installed from $name: $(wc -l <<<"$got") files under /usr/local"
