// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "target_use.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fd_io.h"

namespace {

// Room for one sysfs attribute or link; theirs are short.
constexpr std::size_t ATTR_MAX = 4096;

// Reads the small file at path whole into buf, ended by a zero, its
// length in len. Returns 0, or errno.
int read_small(const char *path, char (&buf)[ATTR_MAX], std::size_t &len)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	const ssize_t n = read_full(fd, buf, sizeof buf - 1);
	const int err = n < 0 ? errno : 0;
	(void)close(fd); // only read: a failing close loses nothing
	if (err != 0)
		return err;
	len = static_cast<std::size_t>(n);
	buf[len] = '\0';
	return 0;
}

// Copies s into out, cut short to fit, ended by a zero.
void copy_name(std::string_view s, char (&out)[DISK_NAME_MAX])
{
	const std::size_t n = s.size() < DISK_NAME_MAX ? s.size() : DISK_NAME_MAX - 1;
	memcpy(out, s.data(), n);
	out[n] = '\0';
}

// The sysfs folder of the block device dev, and a file in it.
void dev_path(dev_t dev, const char *leaf, char (&out)[PATH_MAX])
{
	snprintf(out, sizeof out, "/sys/dev/block/%u:%u%s%s", major(dev),
	         minor(dev), *leaf ? "/" : "", leaf);
}

// The kernel name of the block device dev and its link's target, from
// its sysfs link. Returns 0, or errno (ENOENT where sysfs does not know
// it).
int dev_link(dev_t dev, char (&link)[ATTR_MAX], std::string_view &name)
{
	char path[PATH_MAX];
	dev_path(dev, "", path);
	const ssize_t n = readlink(path, link, sizeof link - 1);
	if (n < 0)
		return errno;
	link[n] = '\0';
	name = std::string_view(link, static_cast<std::size_t>(n));
	const std::size_t slash = name.rfind('/');
	if (slash != std::string_view::npos)
		name.remove_prefix(slash + 1);
	return 0;
}

// Whether the block device dev is whole, or a partition of the disk
// whole; sets is when it is either.
int dev_on_disk(dev_t dev, dev_t whole, bool &is)
{
	block_disk d{};
	const int err = block_disk_of(dev, d);
	is = err == 0 && d.whole_dev == whole;
	return err == ENOENT ? 0 : err;
}

// Reads mountinfo line by line into one static buffer, handing each line
// to each_line until it says stop. A line longer than the buffer is passed
// over. Returns 0, or errno.
template <typename Each>
int for_each_mount(Each each_line)
{
	static char buf[1 << 16];
	const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	std::size_t have = 0;
	bool skipping = false;
	int err = 0;
	bool stop = false;
	while (!stop) {
		const ssize_t n = read(fd, buf + have, sizeof buf - have);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			err = errno;
			break;
		}
		if (n == 0)
			break;
		have += static_cast<std::size_t>(n);
		std::size_t from = 0;
		for (std::size_t k = 0; k < have && !stop; k++) {
			if (buf[k] != '\n')
				continue;
			if (!skipping)
				stop = each_line(std::string_view(buf + from, k - from));
			skipping = false;
			from = k + 1;
		}
		memmove(buf, buf + from, have - from);
		have -= from;
		if (have == sizeof buf) {
			skipping = true;
			have = 0;
		}
	}
	(void)close(fd);
	return err;
}

} // namespace

int block_disk_of(dev_t dev, block_disk &out)
{
	out = block_disk{0, "", "", dev};
	static char link[ATTR_MAX];
	std::string_view name;
	int err = dev_link(dev, link, name);
	if (err == ENOENT)
		return 0;
	if (err != 0)
		return err;
	copy_name(name, out.name);
	copy_name(name, out.whole);

	char path[PATH_MAX];
	char text[ATTR_MAX];
	std::size_t len = 0;
	dev_path(dev, "partition", path);
	err = read_small(path, text, len);
	if (err == ENOENT)
		return 0; // a whole disk
	if (err != 0)
		return err;
	unsigned number = 0;
	if (!parse_count(std::string_view(text, len), number))
		return EINVAL;
	// The partition's folder lies in its whole disk's.
	dev_path(dev, "../dev", path);
	err = read_small(path, text, len);
	if (err != 0)
		return err;
	unsigned a = 0;
	unsigned b = 0;
	if (!parse_dev(std::string_view(text, len), a, b))
		return EINVAL;
	out.partition = number;
	copy_name(link_parent_name(link), out.whole);
	out.whole_dev = makedev(a, b);
	return 0;
}

int find_mount(dev_t dev, mount_found &out)
{
	out.found = false;
	int inner = 0;
	const int err = for_each_mount([&](std::string_view line) {
		static mount_entry m;
		if (!parse_mountinfo_line(line, m) || m.major == 0)
			return false;
		const dev_t there = makedev(m.major, m.minor);
		bool on = there == dev;
		if (!on && (inner = dev_on_disk(there, dev, on)) != 0)
			return true;
		if (!on)
			return false;
		static char link[ATTR_MAX];
		std::string_view name;
		if (dev_link(there, link, name) != 0)
			name = {};
		copy_name(name, out.name);
		memcpy(out.point, m.point, sizeof out.point);
		out.found = true;
		return true;
	});
	return err != 0 ? err : inner;
}

namespace {

// Whether the loop device of kernel name loop, attached to a backing file,
// is in use: mounted, held by another device, or open exclusively; where
// it is mounted, in out.mount. Returns 0, or errno.
int loop_in_use(const char *loop, loop_use &out, bool &used)
{
	char path[PATH_MAX];
	char text[ATTR_MAX];
	std::size_t len = 0;
	unsigned a = 0;
	unsigned b = 0;
	snprintf(path, sizeof path, "/sys/block/%s/dev", loop);
	int err = read_small(path, text, len);
	if (err != 0)
		return err;
	if (!parse_dev(std::string_view(text, len), a, b))
		return EINVAL;
	err = find_mount(makedev(a, b), out.mount);
	if (err != 0 || (used = out.mount.found))
		return err;
	// Held by another device (a device-mapper or RAID member).
	snprintf(path, sizeof path, "/sys/block/%s/holders", loop);
	const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		alignas(dirent64) char ents[4096];
		for (ssize_t n; !used && (n = getdents64(dir, ents, sizeof ents)) > 0;)
			for (ssize_t at = 0; at < n;) {
				const auto *e = reinterpret_cast<const dirent64 *>(ents + at);
				at += e->d_reclen;
				if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
					used = true;
			}
		(void)close(dir);
	}
	if (used)
		return 0;
	// Open exclusively by another program, as a mount holds it too.
	snprintf(path, sizeof path, "/dev/%s", loop);
	const int fd = open(path, O_RDONLY | O_EXCL | O_CLOEXEC);
	if (fd >= 0)
		(void)close(fd);
	else
		used = errno == EBUSY;
	return 0;
}

// Whether the folder dir, resolved, is /dev or lies under it; a folder
// that is not there is judged by the nearest one above it that is, so
// that /dev/disk/missing/name lies under /dev too.
bool names_dev_folder_of(char (&dir)[PATH_MAX])
{
	char resolved[PATH_MAX];
	for (;;) {
		if (realpath(dir, resolved) != nullptr)
			return in_dev_folder(resolved);
		if (errno != ENOENT && errno != ENOTDIR)
			return false;
		char *slash = strrchr(dir, '/');
		if (slash == nullptr) // a relative name: the folder it starts in
			return realpath(".", resolved) != nullptr &&
			       in_dev_folder(resolved);
		slash[slash == dir ? 1 : 0] = '\0';
	}
}

// Whether the loop device loop is attached to the file of status st.
bool backs(const char *loop, const struct stat &st)
{
	char path[PATH_MAX];
	char text[ATTR_MAX];
	std::size_t len = 0;
	snprintf(path, sizeof path, "/sys/block/%s/loop/backing_file", loop);
	if (read_small(path, text, len) != 0)
		return false; // not attached
	text[trimmed(std::string_view(text, len)).size()] = '\0';
	struct stat b{};
	return stat(text, &b) == 0 && S_ISREG(b.st_mode) &&
	       b.st_dev == st.st_dev && b.st_ino == st.st_ino;
}

} // namespace

int find_loop_in_use(const struct stat &st, loop_use &out)
{
	out.found = false;
	const int dir = open("/sys/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return errno == ENOENT ? 0 : errno;
	alignas(dirent64) static char ents[1 << 14];
	int err = 0;
	while (!out.found && err == 0) {
		const ssize_t n = getdents64(dir, ents, sizeof ents);
		if (n <= 0) {
			err = n < 0 ? errno : 0;
			break;
		}
		for (ssize_t at = 0; at < n && !out.found && err == 0;) {
			const auto *e = reinterpret_cast<const dirent64 *>(ents + at);
			at += e->d_reclen;
			if (strncmp(e->d_name, "loop", 4) != 0 || !backs(e->d_name, st))
				continue;
			bool used = false;
			err = loop_in_use(e->d_name, out, used);
			if (used) {
				copy_name(e->d_name, out.name);
				out.found = true;
			}
		}
	}
	(void)close(dir);
	return err;
}

int lock_disk(int fd)
{
	// udev holds the lock shared for a moment while it probes a device
	// that has changed: a run just after another waits that out.
	for (int tries = 0;; tries++) {
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return 0;
		if (errno != EWOULDBLOCK && errno != EINTR)
			return errno;
		if (tries == 5)
			return EWOULDBLOCK;
		const timespec pause{0, 20L * 1000 * 1000};
		(void)nanosleep(&pause, nullptr);
	}
}

bool folder_of(const char *name, char (&dir)[PATH_MAX])
{
	const char *slash = strrchr(name, '/');
	const std::size_t len =
	        slash == nullptr ? 0 : static_cast<std::size_t>(slash - name);
	if (len >= sizeof dir)
		return false;
	memcpy(dir, name, len);
	dir[len] = '\0';
	if (slash == nullptr)
		memcpy(dir, ".", 2);
	else if (len == 0)
		memcpy(dir, "/", 2);
	return true;
}

bool names_dev_folder(const char *name)
{
	char dir[PATH_MAX];
	return folder_of(name, dir) && names_dev_folder_of(dir);
}
