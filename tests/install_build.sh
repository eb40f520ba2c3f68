#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The build folder that the install and completion tests install from, so
# that they never install from the user's: an install writes the build's
# install_manifest.txt, and the user's would then list the tests' paths
# (under /usr, say) for the README's uninstall line to remove.
#   install_build.sh setup BUILD SOURCE OWN PROGRAM...
#       notes the state of BUILD's manifest, then configures SOURCE in OWN
#       and puts there a copy of each of BUILD's programs PROGRAM..., where
#       OWN's install rules take it from: the install is of the programs
#       that BUILD built, with no second build of them
#   install_build.sh check BUILD OWN
#       fails unless BUILD's manifest is as it was at the setup
# CMAKE names cmake.
set -euo pipefail
what=$1 build=$2

# The manifest's bytes, or "none" when there is none.
manifest_state() {
	if [[ -e $build/install_manifest.txt ]]; then
		cksum <"$build/install_manifest.txt"
	else
		echo none
	fi
}

case $what in
setup)
	source=$3 own=$4
	shift 4
	mkdir -p "$own"
	manifest_state >"$own/user-manifest-before"
	"${CMAKE:-cmake}" -S "$source" -B "$own" -DQUENMARK_TESTS=OFF -DQUENMARK_BENCH=OFF \
		>"$own/configure.log" 2>&1 || { cat "$own/configure.log"; exit 1; }
	for prog in "$@"; do
		[[ $prog == "$build"/* ]] || { echo "install_build.sh: $prog is not in $build" >&2; exit 2; }
		mkdir -p "$(dirname "$own/${prog#"$build"/}")"
		cp -p "$prog" "$own/${prog#"$build"/}"
	done
	echo "$own configured, with $build's $*; $build/install_manifest.txt: $(cat "$own/user-manifest-before")"
	;;
check)
	own=$3
	before=$(cat "$own/user-manifest-before")
	now=$(manifest_state)
	if [[ $now != "$before" ]]; then
		echo "$build/install_manifest.txt was changed by the tests: $before before, $now now" >&2
		exit 1
	fi
	echo "$build/install_manifest.txt as it was: $now"
	;;
*) echo "install_build.sh: no such step: $what" >&2; exit 2 ;;
esac
