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
