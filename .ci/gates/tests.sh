#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the README's two commands work as a new user meets them: in a
# fresh clone inside a folder of mode 0700, as root, with no warning; the
# tests that skipped are listed with their reasons.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) git

read_readme_commands README.md
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
clean_log=$home/log
clone_here "$home/quenmark"
echo "(the clone's folder: mode $(stat -c %a "$home"))"
run_readme_commands "$home/quenmark" bash -c
