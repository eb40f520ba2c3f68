// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// What the kernel's own text files say of a block device, read apart from
// the reading so that each rule is unit-tested: a line of
// /proc/self/mountinfo (which device is mounted where), the number pairs
// and counts of sysfs attributes, the whole disk that a partition's sysfs
// link lies under, and whether a folder is /dev. Pure.
#ifndef QUENMARK_TARGET_SYSFS_H
#define QUENMARK_TARGET_SYSFS_H

#include <cstddef>
#include <string_view>

// The longest mount point kept; a longer one is cut short.
constexpr std::size_t MOUNT_POINT_MAX = 4096;

// A mount, as one line of mountinfo tells it.
struct mount_entry {
	unsigned major;              // the mounted device's numbers
	unsigned minor;
	char point[MOUNT_POINT_MAX]; // where it is mounted, unescaped
};

// Reads a decimal number at the start of s into out, past it in s; false
// where there is no digit or it overflows.
constexpr bool take_uint(std::string_view &s, unsigned &out)
{
	std::size_t k = 0;
	unsigned v = 0;
	for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; k++) {
		const auto d = static_cast<unsigned>(s[k] - '0');
		if (v > (~0u - d) / 10)
			return false;
		v = v * 10 + d;
	}
	if (k == 0)
		return false;
	out = v;
	s.remove_prefix(k);
	return true;
}

// s without the white space (a newline, as sysfs ends each value) at its
// end.
constexpr std::string_view trimmed(std::string_view s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == ' ' ||
	                      s.back() == '\t'))
		s.remove_suffix(1);
	return s;
}

// A whole attribute that is one decimal number ("1\n"), as a partition's
// "partition" file holds it.
constexpr bool parse_count(std::string_view s, unsigned &out)
{
	s = trimmed(s);
	unsigned v = 0;
	if (!take_uint(s, v) || !s.empty())
		return false;
	out = v;
	return true;
}

// A whole attribute "MAJOR:MINOR\n", as a block device's "dev" file holds
// it and mountinfo's third field is written.
constexpr bool parse_dev(std::string_view s, unsigned &major, unsigned &minor)
{
	s = trimmed(s);
	unsigned a = 0;
	unsigned b = 0;
	if (!take_uint(s, a) || s.empty() || s[0] != ':')
		return false;
	s.remove_prefix(1);
	if (!take_uint(s, b) || !s.empty())
		return false;
	major = a;
	minor = b;
	return true;
}

// The next field of a mountinfo line, up to a blank, past it in s.
constexpr std::string_view take_field(std::string_view &s)
{
	const std::size_t end = s.find(' ');
	const std::string_view f = s.substr(0, end);
	s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
	return f;
}

// One line of mountinfo, "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS ...",
// into out; the mount point's blanks, tabs, newlines and backslashes,
// which the kernel writes as \040, \011, \012 and \134, made whole again.
// False for a line of another form.
constexpr bool parse_mountinfo_line(std::string_view line, mount_entry &out)
{
	std::string_view s = trimmed(line);
	unsigned id = 0;
	unsigned parent = 0;
	if (!parse_count(take_field(s), id) || !parse_count(take_field(s), parent))
		return false;
	if (!parse_dev(take_field(s), out.major, out.minor))
		return false;
	if (take_field(s).empty())
		return false; // the root within the file system
	const std::string_view point = take_field(s);
	if (point.empty())
		return false;
	const auto octal = [](char c) { return c >= '0' && c <= '7'; };
	std::size_t n = 0;
	for (std::size_t k = 0; k < point.size() && n + 1 < MOUNT_POINT_MAX; k++) {
		char c = point[k];
		if (c == '\\' && k + 3 < point.size() && point[k + 1] >= '0' &&
		    point[k + 1] <= '3' && octal(point[k + 2]) && octal(point[k + 3])) {
			c = static_cast<char>((point[k + 1] - '0') * 64 +
			                      (point[k + 2] - '0') * 8 +
			                      (point[k + 3] - '0'));
			k += 3;
		}
		out.point[n++] = c;
	}
	out.point[n] = '\0';
	return true;
}

// The name of the folder that holds the last one of a sysfs link's target
// ("../../devices/virtual/block/loop0/loop0p1" gives "loop0"): for a
// partition, its whole disk. Empty where the link has fewer parts.
constexpr std::string_view link_parent_name(std::string_view link)
{
	link = trimmed(link);
	while (!link.empty() && link.back() == '/')
		link.remove_suffix(1);
	const std::size_t last = link.rfind('/');
	if (last == std::string_view::npos)
		return {};
	link = link.substr(0, last);
	const std::size_t before = link.rfind('/');
	std::string_view name = link;
	// remove_prefix, not substr: nothing here may throw, so that the
	// program needs no C++ runtime.
	if (before != std::string_view::npos)
		name.remove_prefix(before + 1);
	return name == "." || name == ".." ? std::string_view{} : name;
}

// Whether a folder's resolved path is /dev or lies under it, where a
// missing name is a device that is not there, not a file to make.
constexpr bool in_dev_folder(std::string_view resolved)
{
	return resolved == "/dev" || resolved.substr(0, 5) == "/dev/";
}

#endif
