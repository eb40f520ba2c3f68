#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves a new user on Debian 11 and 13 can build and test: in fresh
# debootstrapped roots (at once), the README's install line and commands
# without a warning, with the completion tests' shells, on 11 without git,
# and on 13 the package and lint gates too; the tests that skipped are
# listed with their reasons; each root is always removed.
#   bash .ci/gates/debian.sh [RELEASE...]   (default: bullseye trixie)
set -euo pipefail
. .ci/lib.sh
need debootstrap debian-archive-keyring git

# The releases checked; what each root installs after the README's
# install line; and the gates that run in it after the README's commands.
# Both get the shells that the completion tests drive, so that the
# README's test command runs them with each release's bash-completion, zsh
# and fish (3.1 on Debian 11, 4.0 on Debian 13). Debian 11 gets no git, as
# on a fresh machine (the clone is made outside), so the build has no time
# stamp for a package and must say so without a warning; no_git says which
# roots must lack it. Debian 13 also gets git, for the package's time
# stamp, and runs the package gate, which installs the .deb and checks
# each shell.
releases=(bullseye trixie)
declare -A root_packages=([bullseye]="bash-completion zsh fish" [trixie]="git bash-completion zsh fish")
declare -A no_git=([bullseye]=1)
declare -A root_gates=([bullseye]="" [trixie]="package lint")

if [[ $# -ne 1 ]]; then
	# Each release in a process of its own, at the same time, each line
	# marked with its release; a signal here ends them all (each cleans up
	# after itself).
	[[ $# -gt 0 ]] && releases=("$@")
	# shellcheck disable=SC2317 # called by side_by_side
	one_release() { bash "$0" "$1"; }
	side_by_side one_release "${releases[@]}" || fail "failed on: ${side_failed[*]}"
	echo "debian: passed on ${releases[*]}"
	exit 0
fi

suite=$1
[[ -v "root_gates[$suite]" ]] || fail "no such release here: $suite (known: ${releases[*]})"
gate_name="debian $suite"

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
read_readme_commands README.md

top=$(mktemp -d)
root=$top/root
log=$top/log
clean_log=$top/clean.log

# Runs on every way out. Never removes the root while anything is mounted
# in it: /dev is the machine's own.
cleanup() {
	local status=$? pid link m mounts
	trap - EXIT INT TERM HUP
	set +e
	# A step still running in the background (debootstrap runs outside).
	[[ -n ${step_pid:-} ]] && kill -TERM "$step_pid" 2>/dev/null && wait "$step_pid"
	for _ in 1 2 3 4 5; do
		local left=()
		for pid in /proc/[0-9]*; do
			link=$(readlink "$pid/root" 2>/dev/null) || continue
			[[ $link == "$root" || $link == "$root"/* ]] && left+=("${pid#/proc/}")
		done
		[[ ${#left[@]} -eq 0 ]] && break
		echo "$gate_name gate: killing what is left running in the root: ${left[*]}" >&2
		kill -KILL "${left[@]}" 2>/dev/null
		sleep 1
	done
	# Deepest first, including whatever debootstrap itself left mounted.
	mapfile -t mounts < <(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r)
	for m in "${mounts[@]}"; do
		umount "$m" || umount -l "$m" || echo "$gate_name gate: cannot unmount $m" >&2
	done
	if awk -v r="$root/" 'index($2, r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
		echo "$gate_name gate: still mounted under $root; left in place" >&2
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

# quiet_step WHAT CMD...: runs CMD in the background with its output in
# the log, waiting for it (a signal reaches the traps at once); on failure
# shows the log's end and fails.
quiet_step() {
	local what=$1 status=0
	shift
	"$@" >"$log" 2>&1 &
	step_pid=$!
	wait "$step_pid" || status=$?
	step_pid=
	[[ $status -eq 0 ]] || { tail -n 20 "$log" >&2; fail "$what failed on $suite"; }
}

step=$SECONDS
echo "--- debootstrap $suite from $mirror"
with_progress "debootstrap $suite" quiet_step debootstrap \
	debootstrap --variant=minbase "$suite" "$root" "$mirror"
echo "($((SECONDS - step)) s)"

mount -t proc proc "$root/proc"
# sysfs too, as on any Linux system: quenmark-write asks it what a block
# device is (a partition, a loop device's backing file, who holds it).
mount -t sysfs sysfs "$root/sys"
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
install="apt-get update && $install_line"
[[ -z ${root_packages[$suite]} ]] || install+=" && apt-get install ${root_packages[$suite]}"
echo "--- in the root: $install"
with_progress "install on $suite" quiet_step "the README's install line" in_root "$install"
# shellcheck disable=SC2016 # expanded in the root
in_root 'echo "$(cmake --version | head -n 1), $(g++ --version | head -n 1), libgtest-dev $(dpkg-query -W -f="\${Version}" libgtest-dev)"'
echo "($((SECONDS - step)) s)"

if [[ -n ${no_git[$suite]:-} ]]; then
	! in_root 'command -v git' >/dev/null || fail "git is installed in the $suite root, which must lack it"
	echo "(no git in the root)"
fi
chmod 700 "$root/root"
clone_here "$root/root/quenmark"
echo "(root's home in the root: mode $(stat -c %a "$root/root"))"
# The two roots share the kernel's loop devices, which the writer's tests
# attach, partition and mount: their suites take turns, as two suites run
# side by side on one machine have been seen to trip over each other's
# partition nodes.
(
	flock 9
	readme_build=$root/root/quenmark/build run_readme_commands /root/quenmark in_root
) 9>build-debian-suites.lock
for g in ${root_gates[$suite]}; do
	step=$SECONDS
	echo "--- in the root, in /root/quenmark: the $g gate"
	run_clean in_root "cd /root/quenmark && bash .ci/gates/$g.sh"
	echo "($((SECONDS - step)) s)"
done
