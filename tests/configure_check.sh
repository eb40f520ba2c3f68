#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Configures the sources in a scratch folder as on a fresh machine that
# has the README's install line's packages and no git, with no
# SOURCE_DATE_EPOCH in the environment, and checks that CMake warns of
# nothing and says where the package's time comes from, or, in a git tree,
# that git is what is missing.
#   configure_check.sh SOURCE_DIR      (CMAKE names cmake)
set -euo pipefail
source=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

fail() { echo "configure check: $*" >&2; exit 1; }

# git is hidden from CMake's search; everything else is as the README runs it.
out=$(env -u SOURCE_DATE_EPOCH "${CMAKE:-cmake}" -S "$source" -B "$build" \
	-DQUENMARK_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON 2>&1) ||
	fail "the configure step failed:"$'\n'"$out"
if grep -E -A4 'CMake( Deprecation)? Warning|warning:' <<<"$out" >&2; then
	fail "the configure step warns (above)"
fi
if grep -qE '^[0-9]+$' "$source/cmake/source-date-epoch"; then
	want='-- SOURCE_DATE_EPOCH [0-9]+, from cmake/source-date-epoch'
else
	want="-- No SOURCE_DATE_EPOCH: git is not installed, to read the last commit's time,"
fi
grep -E -- "^$want" <<<"$out" ||
	fail "no line '$want' in the configure step's output:"$'\n'"$out"
