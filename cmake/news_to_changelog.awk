# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Writes NEWS.md as a Debian changelog, the form a native package's
# changelog.gz takes:
#   awk -v package=NAME -v maintainer='NAME <MAIL>' -f news_to_changelog.awk NEWS.md
# Each "## VERSION (YYYY-MM-DD)" section becomes an entry dated that day;
# its "- " items become "  * " items, their lines indented by two spaces
# go on indented by four. Text before the first section is left out, and
# so is a first section "## Unreleased", which no package has shipped yet;
# any other line in a section is an error.
function close_entry() {
	if (version != "")
		printf "\n -- %s  %s\n", maintainer, date
}

/^## Unreleased$/ && version == "" { next }
/^## / {
	if (!match($0, /^## [0-9][0-9.]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)) {
		printf "NEWS.md:%d: not \"## VERSION (YYYY-MM-DD)\": %s\n", NR, $0 >"/dev/stderr"
		failed = 1
		exit 1
	}
	close_entry()
	if (version != "")
		print ""
	version = $2
	day = substr($3, 2, 10)
	cmd = "LC_ALL=C date -u -R -d " day
	if ((cmd | getline date) <= 0) {
		printf "NEWS.md:%d: date could not read %s\n", NR, day >"/dev/stderr"
		failed = 1
		exit 1
	}
	close(cmd)
	printf "%s (%s) unstable; urgency=medium\n\n", package, version
	next
}
version == "" || /^$/ { next }
/^- / { print "  * " substr($0, 3); next }
/^  [^ ]/ { print "    " substr($0, 3); next }
{
	printf "NEWS.md:%d: neither an item nor its continuation: %s\n", NR, $0 >"/dev/stderr"
	failed = 1
	exit 1
}
END {
	if (failed)
		exit 1
	if (version == "") {
		print "NEWS.md: no \"## VERSION (YYYY-MM-DD)\" section" >"/dev/stderr"
		exit 1
	}
	close_entry()
}
