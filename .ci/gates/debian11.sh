#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The README's two commands on Debian 11's toolchain (CMake 3.18, g++ 10,
# GoogleTest 1.10), as a new user there meets them: a minimal bullseye root
# made by debootstrap in a temporary folder, from the Debian mirror this
# machine's own apt sources name; the README's install line run in it; a
# clone of the last commit in root's home (mode 0700); the two commands run
# there as root, in the root. Any compiler or CMake warning fails the gate.
# /proc, /dev and /dev/pts are mounted into the root while it runs, and
# whatever happens, on the way out every process left in the root is
# killed, everything mounted under it is unmounted, and then it is removed.
set -euo pipefail
. .ci/lib.sh
need debootstrap debian-archive-keyring git

suite=bullseye

fail() {
	echo "debian11 gate: $*" >&2
	exit 1
}

# debian_mirror: the first URI from which this machine's apt takes its own
# release (the suite named by VERSION_CODENAME in /etc/os-release), from
# deb822 .sources files or one-line .list files.
debian_mirror() {
	local codename f
	codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
	[[ -n $codename ]] || return 0
	for f in /etc/apt/sources.list.d/*.sources; do
		[[ -e $f ]] || continue
		awk -v codename="$codename" '
			BEGIN { RS = ""; FS = "\n" }
			{
				types = uris = suites = ""; enabled = "yes"; key = ""
				for (i = 1; i <= NF; i++) {
					line = $i
					if (line ~ /^#/) continue
					if (match(line, /^[A-Za-z-]+:/)) {
						key = tolower(substr(line, 1, RLENGTH - 1))
						line = substr(line, RLENGTH + 1)
					}
					if (key == "types") types = types " " line
					else if (key == "uris") uris = uris " " line
					else if (key == "suites") suites = suites " " line
					else if (key == "enabled") enabled = tolower(line)
				}
				if (enabled ~ /no/ || (" " types " ") !~ /[ \t]deb[ \t]/) next
				if ((" " suites " ") !~ ("[ \t]" codename "[ \t]")) next
				split(uris, u, /[ \t]+/)
				for (j in u) if (u[j] != "") { print u[j]; exit }
			}' "$f"
	done
	for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
		[[ -e $f ]] || continue
		sed -n "s/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+${codename}[[:space:]].*/\2/p" "$f"
	done
}

mirror=$(debian_mirror | head -n 1) || true
[[ -n $mirror ]] || fail "no Debian mirror in this machine's apt sources"
install_line=$(readme_install_line)
[[ $install_line == "apt-get install "* ]] || fail "the README has no apt-get install line"
mapfile -t cmds < <(readme_commands)
[[ ${#cmds[@]} -eq 2 ]] || fail "the README has no two commands"
[[ -z $(git status --porcelain) ]] ||
	echo "debian11 gate: uncommitted changes are not in the clone that is tested"

top=$(mktemp -d)
root=$top/root
log=$top/log

# Runs on every way out. Never removes the root while anything is mounted
# in it: /dev is the machine's own.
cleanup() {
	local status=$? pid link m mounts
	trap - EXIT INT TERM HUP
	set +e
	for _ in 1 2 3 4 5; do
		local left=()
		for pid in /proc/[0-9]*; do
			link=$(readlink "$pid/root" 2>/dev/null) || continue
			[[ $link == "$root" || $link == "$root"/* ]] && left+=("${pid#/proc/}")
		done
		[[ ${#left[@]} -eq 0 ]] && break
		echo "debian11 gate: killing what is left running in the root: ${left[*]}" >&2
		kill -KILL "${left[@]}" 2>/dev/null
		sleep 1
	done
	# Deepest first, including whatever debootstrap itself left mounted.
	mapfile -t mounts < <(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r)
	for m in "${mounts[@]}"; do
		umount "$m" || umount -l "$m" || echo "debian11 gate: cannot unmount $m" >&2
	done
	if awk -v r="$root/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
		echo "debian11 gate: still mounted under $root; left in place" >&2
		status=1
	else
		rm -rf --one-file-system "$top"
	fi
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# in_root CMD: runs CMD with bash in the root, with a clean environment.
in_root() {
	chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -c "$1"
}

step=$SECONDS
echo "--- debootstrap $suite from $mirror"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1 ||
	{ tail -n 20 "$log" >&2; fail "debootstrap of $suite failed"; }
echo "($((SECONDS - step)) s)"

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-private "$root/dev/pts"

# Nothing installed may start a service; apt answers yes and leaves out
# recommended packages, so the README's line runs as written.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
printf 'APT::Get::Assume-Yes "true";\nAPT::Install-Recommends "false";\nquiet "1";\n' \
	>"$root/etc/apt/apt.conf.d/90quenmark-ci"

step=$SECONDS
# git as well: the new user cloned the sources with it, and the build
# takes the package's time stamp from the last commit.
echo "--- in the root: apt-get update && $install_line && apt-get install git"
in_root "apt-get update && $install_line && apt-get install git" >"$log" 2>&1 ||
	{ tail -n 20 "$log" >&2; fail "the README's install line failed on $suite"; }
in_root 'echo "$(cmake --version | head -n 1), $(g++ --version | head -n 1), libgtest-dev $(dpkg-query -W -f="\${Version}" libgtest-dev)"'
echo "($((SECONDS - step)) s)"

chmod 700 "$root/root"
git clone -q "$PWD" "$root/root/quenmark"
for cmd in "${cmds[@]}"; do
	step=$SECONDS
	echo "--- in the root, in /root/quenmark (mode $(stat -c %a "$root/root")): $cmd"
	in_root "cd /root/quenmark && $cmd" 2>&1 | tee "$log" ||
		fail "failed on $suite: $cmd"
	if grep -E 'warning:|CMake( Deprecation)? Warning' "$log" >&2; then
		fail "warnings on $suite (above): $cmd"
	fi
	echo "($((SECONDS - step)) s)"
done
