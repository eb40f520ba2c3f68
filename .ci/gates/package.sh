#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the Debian package is right: clean manuals, a reproducible .deb
# that passes lintian with the expected fields and files, and that installs,
# runs and removes cleanly here (so it refuses where quenmark is installed).
set -euo pipefail
. .ci/lib.sh
need cmake make g++ git mandoc groff-base bash-completion zsh fish dpkg-dev file man-db \
	lintian diffoscope-minimal

echo "--- lint"
lint_failed=0
for page in man/*.1; do
	# mandoc exits non-zero on any message; groff says nothing on a clean page.
	out=$(mandoc -Tlint -Wall "$page" 2>&1) || lint_failed=1
	out+=$(groff -t -man -ww -z "$page" 2>&1) || lint_failed=1
	if [[ -n $out ]]; then
		echo "$out"
		lint_failed=1
	else
		echo "$page: no warnings (mandoc -Tlint -Wall, groff -t -man -ww -z)"
	fi
done
[[ $lint_failed -eq 0 ]] || fail "man pages have warnings"

# build_package SOURCE UMASK: the package build, as Debian builds a
# package, in SOURCE/build-pkg, under the umask UMASK. SOURCE_DATE_EPOCH is
# left unset: the build takes it from git.
build_package() (
	unset SOURCE_DATE_EPOCH
	umask "$2"
	rm -rf "$1/build-pkg"
	debian_build "$1" build-pkg -DQUENMARK_TESTS=OFF -DQUENMARK_BENCH=OFF
	cd "$1/build-pkg" && cpack -G DEB >/dev/null
)

version=$(project_version)
arch=$(dpkg --print-architecture)
deb=build-pkg/quenmark_${version}_${arch}.deb

echo "--- build"
build_package . 022
[[ -f $deb ]] || fail "no $deb; cpack made: $(ls build-pkg/*.deb 2>/dev/null)"

echo "--- reproducible"
# The same sources in another folder, under another name, with the same
# git history (the files that git tracks or would track, as they are now),
# built under umask 002, Debian's default for new users since 13, where
# the first build had 022.
copy=$(mktemp -d)/elsewhere/qm-copy
trap 'rm -rf "${copy%/elsewhere/*}"' EXIT
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard |
	tar --null -T - --ignore-failed-read -cf - | tar -xf - -C "$copy"
cp -a .git "$copy/"
build_package "$copy" 002
differ=()
for f in quenmark quenmark-info quenmark-write "${deb#build-pkg/}"; do
	cmp "build-pkg/$f" "$copy/build-pkg/$f" || differ+=("$f")
done
if [[ ${#differ[@]} -gt 0 ]]; then
	for f in "${differ[@]}"; do
		diffoscope "build-pkg/$f" "$copy/build-pkg/$f" || true
	done
	fail "two builds of the same sources differ: ${differ[*]}"
fi
echo "built in $PWD under umask 022 and in $copy under 002: quenmark, quenmark-info, quenmark-write and $(basename "$deb") identical"
rm -rf "${copy%/elsewhere/*}"
trap - EXIT

echo "--- lintian"
# Fails on any error or warning; informational tags are shown. CI runs as
# root, and lintian only reads the package: --allow-root drops the warning
# that it prints for every run as root.
lintian --allow-root --info --display-info --pedantic --fail-on error,warning "$deb" ||
	fail "lintian found errors or warnings"
echo "lintian: no errors or warnings"

echo "--- metadata"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quenmark ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
# The C library, and libblkid for quenmark-write alone; dpkg-shlibdeps
# gives their versions.
[[ $(field Depends) =~ ^libblkid1\ \(\>=\ [0-9.]+\),\ libc6\ \(\>=\ [0-9.]+\)$ ]] ||
	fail "Depends is '$(field Depends)'"
# quenmark and quenmark-info link the C library and nothing else.
for prog in quenmark quenmark-info; do
	needed=$(readelf -d "build-pkg/$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
	[[ $needed == libc.so.6 ]] || fail "$prog needs $needed, not libc.so.6 alone"
done
for f in Maintainer Description Section Priority Installed-Size; do
	[[ -n $(field "$f") ]] || fail "no $f"
done

echo "--- file list"
# What a fresh install puts under the prefix, moved to /usr with the
# manuals compressed, NEWS.md as the changelog, and every folder on the
# way, as dpkg-deb -c lists them: mode, owner, path.
files=$(bash tests/installed_files.sh . /usr | sed 's|^|usr/|; s|\(/man/man[1-9]/.*\.[1-9]\)$|\1.gz|
	s|\(/doc/quenmark/\)NEWS\.md$|\1changelog.gz|' | LC_ALL=C sort)
want=$(
	{
		while IFS= read -r f; do
			case $f in
			usr/bin/*) echo "-rwxr-xr-x root/root ./$f" ;;
			*) echo "-rw-r--r-- root/root ./$f" ;;
			esac
			d=$f
			while [[ $d == */* ]]; do
				d=${d%/*}
				echo "drwxr-xr-x root/root ./$d/"
			done
		done <<<"$files"
	} | LC_ALL=C sort -u -k3
)
got=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
[[ $got == "$want" ]] ||
	fail "the package's files differ from the expected ones:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
echo "$got"

echo "--- install"
dpkg-query -W quenmark >/dev/null 2>&1 &&
	fail "dpkg already knows a quenmark package here; not touching it"
# Folders that exist before the install stay; the others must go with it.
dirs=$(awk '$1 ~ /^d/ { sub(/^\./, "", $3); print $3 }' <<<"$got")
present_before=$(while IFS= read -r d; do [[ -d $d ]] && echo "$d"; done <<<"$dirs")
trap 'dpkg-query -W quenmark >/dev/null 2>&1 && dpkg -r quenmark >/dev/null' EXIT
dpkg -i "$deb"
[[ $(dpkg-query -W -f='${Status}' quenmark) == "install ok installed" ]] ||
	fail "not installed"
verify=$(dpkg --verify quenmark) || fail "dpkg --verify failed"
[[ -z $verify ]] || fail "installed files differ from the package's:"$'\n'"$verify"
[[ $(command -v quenmark) == /usr/bin/quenmark ]] || fail "quenmark is not /usr/bin/quenmark"
for prog in quenmark quenmark-info quenmark-write; do
	[[ $(man -w "$prog") == /usr/share/man/man1/$prog.1.gz ]] ||
		fail "man finds '$(man -w "$prog")' for $prog"
done
for f in copyright changelog.gz; do
	[[ -s /usr/share/doc/quenmark/$f ]] || fail "no /usr/share/doc/quenmark/$f"
done
grep -q '^License: MIT$' /usr/share/doc/quenmark/copyright ||
	fail "the installed copyright file names no MIT licence"
zcat /usr/share/doc/quenmark/changelog.gz | head -1 | grep -q "^quenmark ($version) " ||
	fail "the installed changelog does not begin with $version"
# The installed README sends its reader to no file that is not there.
while IFS= read -r target; do
	[[ $target == *:* || -e /usr/share/doc/quenmark/${target%%#*} ]] ||
		fail "the installed README links to $target, which the package does not install beside it"
done < <(tr '\n' ' ' </usr/share/doc/quenmark/README.md | grep -o '\][(][^)]*[)]' | sed 's/^\](//; s/)$//')

echo "--- run"
work=$(mktemp -d)
trap 'rm -rf "$work"; dpkg-query -W quenmark >/dev/null 2>&1 && dpkg -r quenmark >/dev/null' EXIT
spl_len=20001
head -c "$spl_len" /dev/urandom >"$work/spl.bin"
out=$(cd "$work" && quenmark -c -f spl.bin) || fail "quenmark -c failed"
[[ $out == "ubsplhdr.sofs:0x240, ubsplhdr.bofs:0x200000, ubsplhdr.vers:0x1010101 name:spl.bin
SPL written to spl.bin.normal.out successfully." ]] || fail "quenmark printed: $out"
# The expected image, field by field; the CRC-32 is the one gzip keeps in
# its trailer.
{
	le32 0x240
	le32 0x200000
	head -c 636 /dev/zero
	le32 0x01010101
	le32 "$spl_len"
	le32 0x400
	gzip -c "$work/spl.bin" | tail -c 8 | head -c 4
	head -c 364 /dev/zero
	cat "$work/spl.bin"
} >"$work/expected"
cmp "$work/expected" "$work/spl.bin.normal.out" || fail "spl.bin.normal.out is wrong"
echo "quenmark -c -f spl.bin: output and $((1024 + spl_len))-byte image as expected"
# Both copies into a disk image, read back and judged the same.
truncate -s 4M "$work/card.img"
out=$(cd "$work" && quenmark-write -o 8K -b spl.bin.normal.out card.img | grep '^write:\|^compare:' | paste -sd ' ') ||
	fail "quenmark-write failed: $out"
[[ $out == "compare: same write: written compare: same write: written" ]] || fail "quenmark-write printed: $out"
cmp -n $((1024 + spl_len)) -i 0:8192 "$work/spl.bin.normal.out" "$work/card.img" ||
	fail "the copy at 8 KiB is wrong"
echo "quenmark-write -o 8K -b: both copies written and read back"

echo "--- completion"
# Each shell is installed here: a skip (77) is a failure.
for shell in bash zsh fish; do
	bash tests/completion_test.sh "$shell" --installed ||
		fail "the installed $shell completion failed its test (status $?)"
done

echo "--- remove"
dpkg -r quenmark
trap 'rm -rf "$work"' EXIT
dpkg-query -W quenmark >/dev/null 2>&1 &&
	fail "dpkg still knows quenmark: $(dpkg-query -W -f='${Status}' quenmark)"
left=$(
	awk '$1 !~ /^d/ { sub(/^\./, "", $3); print $3 }' <<<"$got" |
		while IFS= read -r f; do [[ -e $f ]] && echo "$f"; done
	while IFS= read -r d; do
		[[ -d $d ]] && ! grep -qxF "$d" <<<"$present_before" && echo "$d"
	done <<<"$dirs"
	ls /var/lib/dpkg/info/quenmark.* 2>/dev/null
) || true
[[ -z $left ]] || fail "left behind after dpkg -r:"$'\n'"$left"
echo "removed; nothing left behind"
