// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_target.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "write_layout.h"

namespace {

// Sizes the target open at t.fd, whose status was st when it was named:
// a regular file by that status, a block device by its ioctls, with its
// logical sector size. Returns 0, or the status of a failure, said.
int size_target(target_info &t, const struct stat &st)
{
	if (!t.block) {
		t.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size)
		                        : 0;
		return 0;
	}
	int sector = 0;
	if (ioctl(t.fd, BLKGETSIZE64, &t.size) != 0 ||
	    ioctl(t.fd, BLKSSZGET, &sector) != 0)
		return sys_fail(g_conf.target_shown, errno, nullptr);
	t.sector = sector > 0 ? static_cast<unsigned>(sector) : 512;
	return 0;
}

// The checks against a block device: each copy ends before its end and,
// unless --force, starts on a sector boundary.
int check_device(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	for (std::size_t k = 0; k < copies.n; k++)
		if (past_end(copies.slot[k].at, img.len, t.size))
			return refuse(false, "the copy at %llu would end past "
			                     "the end of %s (%llu bytes)",
			              ull(copies.slot[k].at), g_conf.target_shown,
			              ull(t.size));
	for (std::size_t k = 0; k < copies.n && !g_conf.force; k++)
		if (!sector_aligned(copies.slot[k].at, t.sector))
			return refuse(true, "the copy at %llu is not on a "
			                    "sector boundary of %s (%u bytes)",
			              ull(copies.slot[k].at), g_conf.target_shown,
			              t.sector);
	return 0;
}

// Refuses the copy at at, which would overwrite the extent e of layout.
int refuse_clash(std::uint64_t at, const target_layout &layout,
                 const extent &e)
{
	switch (e.kind) {
	case EXTENT_TABLE:
		return refuse(true, "the copy at %llu would overwrite the %s "
		                    "partition table of %s (bytes %llu to %llu)",
		              ull(at), layout.table, g_conf.target_shown,
		              ull(e.s.start), ull(e.s.end));
	case EXTENT_PARTITION:
		return refuse(true, "the copy at %llu would overwrite partition "
		                    "%d of %s (bytes %llu to %llu)",
		              ull(at), e.number, g_conf.target_shown,
		              ull(e.s.start), ull(e.s.end));
	case EXTENT_FILESYSTEM:
		break;
	}
	return refuse(true, "the copy at %llu would overwrite the %s "
	                    "file system on %s",
	              ull(at), layout.fs, g_conf.target_shown);
}

// The checks against what the target's layout says is in use: none of
// the copies may overwrite it. Returns 0, or the status of a refusal or
// a failure, said.
int check_layout(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	static target_layout layout;
	const int err = read_layout(t.fd, t.size, layout);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err,
		                "(reading its partition table)");
	for (std::size_t k = 0; k < copies.n; k++) {
		const span c = copy_span(copies.slot[k].at, img.len);
		const std::size_t x = first_clash(c, layout.e, layout.n);
		if (x != layout.n)
			return refuse_clash(copies.slot[k].at, layout, layout.e[x]);
	}
	return 0;
}

} // namespace

bool same_inode(const struct stat &a, const struct stat &b)
{
	if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode))
		return a.st_rdev == b.st_rdev;
	return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_target(const image_info &img, target_info &t)
{
	const char *name = g_conf.target;
	const char *name_shown = g_conf.target_shown;
	struct stat st;
	t = target_info{-1, false, false, 0, 0};
	if (stat(name, &st) != 0) {
		if (errno != ENOENT)
			return sys_fail(name_shown, errno, nullptr);
		if (!g_conf.create)
			return refuse(false,
			              "%s does not exist; give --create to make it "
			              "a file",
			              name_shown);
		t.missing = true;
		return 0;
	}
	if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
		return refuse(false, "%s is neither a regular file nor a block "
		                     "device",
		              name_shown);
	if (same_inode(st, img.st))
		return refuse(false, "%s is the image itself", name_shown);

	t.block = S_ISBLK(st.st_mode);
	int flags = (g_conf.dry_run ? O_RDONLY : O_RDWR) | O_CLOEXEC;
	if (t.block)
		flags |= O_EXCL;
	t.fd = open(name, flags);
	if (t.fd < 0) {
		if (t.block && errno == EBUSY)
			return refuse(false, "%s is in use: mounted, or held by "
			                     "another program",
			              name_shown);
		return sys_fail(name_shown, errno, nullptr);
	}
	struct stat now;
	if (fstat(t.fd, &now) != 0)
		return sys_fail(name_shown, errno, nullptr);
	if ((now.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
	    now.st_ino != st.st_ino || now.st_dev != st.st_dev)
		return refuse(false, "%s changed while it was opened", name_shown);
	return size_target(t, st);
}

int check_places(const image_info &img, const target_info &t,
                 const copy_list &copies)
{
	std::uint64_t at[PLACES_MAX];
	for (std::size_t k = 0; k < copies.n; k++) {
		at[k] = copies.slot[k].at;
		if (!copy_fits(at[k], img.len))
			return refuse(false, "the copy at %llu would end past the "
			                     "largest offset a file can have",
			              ull(at[k]));
	}
	std::size_t i = 0;
	std::size_t j = 0;
	if (find_overlap(at, copies.n, img.len, i, j))
		return refuse(false, "the copies at %llu and %llu overlap: each "
		                     "is %zu bytes",
		              ull(at[i]), ull(at[j]), img.len);
	if (t.block) {
		const int status = check_device(img, t, copies);
		if (status != 0)
			return status;
	}
	if (t.missing || g_conf.force)
		return 0;
	return check_layout(img, t, copies);
}
