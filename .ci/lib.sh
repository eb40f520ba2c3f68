# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Shared by .ci/run and its gates.

# need PKG...: installs the Debian packages that are not installed yet.
need() {
	local missing=() pkg
	for pkg in "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ "${#missing[@]}" -eq 0 ] && return 0
	echo "installing: ${missing[*]}"
	export DEBIAN_FRONTEND=noninteractive
	if [ -z "${QM_APT_UPDATED:-}" ]; then
		apt-get update -q
		export QM_APT_UPDATED=1
	fi
	apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# project_version: the version in CMakeLists.txt's project(), the one place
# that holds it.
project_version() {
	sed -n 's/^project(quenmark VERSION \([^ )]*\).*/\1/p' CMakeLists.txt
}

# readme_commands [README]: the README's two commands, its first two
# indented lines (build and run the main job; build and run every test),
# one a line.
readme_commands() {
	sed -n 's/^    //p' "${1:-README.md}" | head -n 2
}

# readme_install_line [README]: the README's line that installs on Debian
# everything both commands need, its first `apt-get install ...` in
# backquotes (a line break inside it read as a space).
readme_install_line() {
	tr '\n' ' ' <"${1:-README.md}" |
		awk 'match($0, /`apt-get install [^`]*`/) { print substr($0, RSTART + 1, RLENGTH - 2) }'
}

# readme_packages: the Debian packages of the README's install line, the
# ones every gate that builds and runs the tests needs.
readme_packages() {
	readme_install_line | sed -n 's/^apt-get install //p'
}

# le32 N: writes the four bytes of N, least significant first, as a boot
# header's fields hold it.
le32() {
	# shellcheck disable=SC2059 # the format is the bytes, made just above
	printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
		$(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
