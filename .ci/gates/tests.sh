#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves that the README's two commands work as a new user meets them: in
# a fresh clone of the last commit inside a folder only root may enter
# (mode 0700, like root's home in a container), run as root, with no
# warning from the compiler or CMake.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) git

read_readme_commands README.md
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
clone_here "$home/quenmark"
echo "(the clone's folder: mode $(stat -c %a "$home"))"
run_readme_commands "$home/quenmark" bash -c
