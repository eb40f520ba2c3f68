#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The README's two commands, as a new user meets them: in a fresh clone
# inside a folder that only root may enter (mode 0700, like root's home in
# a container), run as root. The end-to-end tests that run the tool as
# nobody must work from there too. The clone holds what is committed.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) git

mapfile -t cmds < <(readme_commands)
[[ ${#cmds[@]} -eq 2 ]] || { echo "tests gate: the README has no two commands" >&2; exit 1; }

[[ -z $(git status --porcelain) ]] ||
	echo "tests gate: uncommitted changes are not in the clone that is tested"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
git clone -q "$PWD" "$home/quenmark"
cd "$home/quenmark"
for cmd in "${cmds[@]}"; do
	echo "--- in $PWD (mode $(stat -c %a "$home")): $cmd"
	bash -c "$cmd"
done
