// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Part of the fault shim: an eMMC emulated on loop devices, for the tests
// of quenmark-write's boot partitions on a machine that has no eMMC. The
// environment says what there is:
//
//   QUENMARK_EMMC_DEVICES  comma-separated NAME=PATH: an open or a stat of
//                          NAME (/dev/mmcblk0boot0, say) reaches PATH (a
//                          loop device) instead.
//   QUENMARK_EMMC_FORCE_RO comma-separated ATTR=PATH: ATTR (a force_ro
//                          path in /sys) can be opened; a read gives
//                          PATH's read-only flag (BLKROGET) as "0\n" or
//                          "1\n", a write of "0" or "1" sets it
//                          (BLKROSET). As in sysfs, only root may open it
//                          for writing; others get EACCES.
//   QUENMARK_EMMC_EXT_CSD  a file whose first 512 bytes are the EXT_CSD
//                          that ioctl(MMC_IOC_CMD) answers with, on any
//                          descriptor; or a decimal errno that the ioctl
//                          fails with. Unset, the ioctl goes to the
//                          kernel (which fails it on a loop device). A
//                          request that is not SEND_EXT_CSD as mmc-utils
//                          sends it aborts the program, saying why.
//   QUENMARK_EMMC_LOG      a file to which each use of the above appends a
//                          line: "ATTR read 0|1", "ATTR set 0|1", or
//                          "MMC_IOC_CMD".
#include "emmc_shim.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/mmc/ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One NAME=PATH of a list, in a buffer of the environment's copy.
struct pair {
	const char *name;
	const char *path;
};

constexpr std::size_t PAIRS_MAX = 8;
struct pairs {
	char buf[1024];
	pair p[PAIRS_MAX];
	std::size_t n;
	bool read;
};
pairs devices;
pairs attrs;

// The attributes open: their descriptor, the device's and the position.
struct open_attr {
	int fd; // -1 for a free slot
	int dev_fd;
	const char *name;
	off_t pos;
};
open_attr open_attrs[8] = {{-1, -1, nullptr, 0}, {-1, -1, nullptr, 0},
                           {-1, -1, nullptr, 0}, {-1, -1, nullptr, 0},
                           {-1, -1, nullptr, 0}, {-1, -1, nullptr, 0},
                           {-1, -1, nullptr, 0}, {-1, -1, nullptr, 0}};

template <typename F> F next_fn(const char *sym)
{
	void *f = dlsym(RTLD_NEXT, sym);
	if (!f) {
		fprintf(stderr, "emmc_shim: no %s\n", sym);
		abort();
	}
	return reinterpret_cast<F>(f);
}

using open_fn = int (*)(const char *, int, ...);
using write_fn = ssize_t (*)(int, const void *, std::size_t);
using read_fn = ssize_t (*)(int, void *, std::size_t);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, void *);

void parse(pairs &ps, const char *var)
{
	if (ps.read)
		return;
	ps.read = true;
	const char *v = getenv(var);
	if (!v)
		return;
	if (strlen(v) >= sizeof ps.buf) {
		fprintf(stderr, "emmc_shim: %s too long\n", var);
		abort();
	}
	strcpy(ps.buf, v); // NOLINT: the length is checked above
	for (char *s = ps.buf; s && *s;) {
		char *comma = strchr(s, ',');
		if (comma)
			*comma = '\0';
		char *eq = strchr(s, '=');
		if (!eq || ps.n == PAIRS_MAX) {
			fprintf(stderr, "emmc_shim: bad %s at %s\n", var, s);
			abort();
		}
		*eq = '\0';
		ps.p[ps.n++] = pair{s, eq + 1};
		s = comma ? comma + 1 : nullptr;
	}
}

const char *lookup(pairs &ps, const char *var, const char *name)
{
	parse(ps, var);
	for (std::size_t i = 0; i < ps.n; i++)
		if (strcmp(ps.p[i].name, name) == 0)
			return ps.p[i].path;
	return nullptr;
}

// Appends a line to QUENMARK_EMMC_LOG, leaving errno as it was.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, handed on to vsnprintf
void log_line(const char *fmt, ...)
{
	const char *path = getenv("QUENMARK_EMMC_LOG");
	if (!path || !*path)
		return;
	const int saved = errno;
	static const auto real_open = next_fn<open_fn>("open");
	static const auto real_write = next_fn<write_fn>("write");
	static const auto real_close = next_fn<close_fn>("close");
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	int len = vsnprintf(line, sizeof line - 1, fmt, ap);
	va_end(ap);
	if (len > static_cast<int>(sizeof line) - 2)
		len = sizeof line - 2;
	line[len++] = '\n';
	const int fd = real_open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
	if (fd < 0 || real_write(fd, line, len) != len || real_close(fd) != 0) {
		perror("emmc_shim: log");
		abort();
	}
	errno = saved;
}

open_attr *find_attr(int fd)
{
	for (auto &a : open_attrs)
		if (a.fd >= 0 && a.fd == fd)
			return &a;
	return nullptr;
}

// Answers a request for EXT_CSD from QUENMARK_EMMC_EXT_CSD, after
// checking that it asks for what mmc-utils asks.
int answer_ext_csd(mmc_ioc_cmd *cmd)
{
	const unsigned flags_r1_adtc = 0x01 | 0x04 | 0x10 | 0x20 | 0x80;
	if (cmd->opcode != 8 || cmd->arg != 0 || cmd->blksz != 512 ||
	    cmd->blocks != 1 || cmd->write_flag != 0 || cmd->is_acmd != 0 ||
	    cmd->flags != flags_r1_adtc || cmd->data_ptr == 0) {
		fprintf(stderr,
		        "emmc_shim: MMC_IOC_CMD not SEND_EXT_CSD: opcode %u arg "
		        "%u blksz %u blocks %u write_flag %d is_acmd %d flags "
		        "%#x data_ptr %s\n",
		        cmd->opcode, cmd->arg, cmd->blksz, cmd->blocks,
		        cmd->write_flag, cmd->is_acmd, cmd->flags,
		        cmd->data_ptr ? "set" : "null");
		abort();
	}
	log_line("MMC_IOC_CMD");
	const char *src = getenv("QUENMARK_EMMC_EXT_CSD");
	if (src == nullptr || (src[0] >= '0' && src[0] <= '9')) {
		if (src == nullptr) {
			errno = ENOTTY;
			return -1;
		}
		errno = atoi(src); // NOLINT(cert-err34-c): the tests' own number
		return -1;
	}
	static const auto real_open = next_fn<open_fn>("open");
	static const auto real_read = next_fn<read_fn>("read");
	static const auto real_close = next_fn<close_fn>("close");
	auto *to = reinterpret_cast<unsigned char *>( // NOLINT(performance-no-int-to-ptr)
	        static_cast<std::uintptr_t>(cmd->data_ptr));
	const int fd = real_open(src, O_RDONLY | O_CLOEXEC);
	if (fd < 0 || real_read(fd, to, 512) != 512 || real_close(fd) != 0) {
		perror("emmc_shim: QUENMARK_EMMC_EXT_CSD");
		abort();
	}
	cmd->response[0] = 0x900; // R1: ready for data, in the transfer state
	return 0;
}

} // namespace

const char *emmc_device(const char *path)
{
	if (!path)
		return path;
	const char *to = lookup(devices, "QUENMARK_EMMC_DEVICES", path);
	return to ? to : path;
}

bool emmc_attr_open(const char *path, int flags, int *fd)
{
	if (!path)
		return false;
	const char *dev = lookup(attrs, "QUENMARK_EMMC_FORCE_RO", path);
	if (!dev)
		return false;
	*fd = -1;
	static const auto real_open = next_fn<open_fn>("open");
	if ((flags & O_ACCMODE) != O_RDONLY && geteuid() != 0) {
		errno = EACCES;
		return true;
	}
	open_attr *slot = nullptr;
	for (auto &a : open_attrs)
		if (a.fd < 0) {
			slot = &a;
			break;
		}
	if (!slot) {
		errno = EMFILE;
		return true;
	}
	// The attribute's own descriptor is one of /dev/null, which any
	// other call treats as such; the device's is kept beside it.
	const int dev_fd = real_open(dev, O_RDONLY | O_CLOEXEC);
	if (dev_fd < 0)
		return true;
	const int own = real_open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
	if (own < 0) {
		const int err = errno;
		static const auto real_close = next_fn<close_fn>("close");
		(void)real_close(dev_fd);
		errno = err;
		return true;
	}
	*slot = open_attr{own, dev_fd, path, 0};
	*fd = own;
	return true;
}

bool emmc_attr_fd(int fd)
{
	return fd >= 0 && find_attr(fd) != nullptr;
}

ssize_t emmc_attr_read(int fd, void *buf, std::size_t count, off_t pos)
{
	open_attr *a = find_attr(fd);
	int ro = 0;
	if (ioctl(a->dev_fd, BLKROGET, &ro) != 0)
		return -1;
	const char text[2] = {ro ? '1' : '0', '\n'};
	off_t &at = pos < 0 ? a->pos : pos;
	std::size_t n = 0;
	if (at < 2) {
		n = 2 - static_cast<std::size_t>(at);
		if (n > count)
			n = count;
		memcpy(buf, text + at, n);
		at += static_cast<off_t>(n);
	}
	log_line("%s read %d", a->name, ro ? 1 : 0);
	return static_cast<ssize_t>(n);
}

ssize_t emmc_attr_write(int fd, const void *buf, std::size_t count)
{
	open_attr *a = find_attr(fd);
	const auto *s = static_cast<const char *>(buf);
	if (count == 0 || count > 2 || (s[0] != '0' && s[0] != '1') ||
	    (count == 2 && s[1] != '\n')) {
		errno = EINVAL;
		return -1;
	}
	int ro = s[0] == '1' ? 1 : 0;
	if (ioctl(a->dev_fd, BLKROSET, &ro) != 0)
		return -1;
	log_line("%s set %d", a->name, ro);
	return static_cast<ssize_t>(count);
}

void emmc_attr_close(int fd)
{
	open_attr *a = find_attr(fd);
	if (!a)
		return;
	static const auto real_close = next_fn<close_fn>("close");
	(void)real_close(a->dev_fd);
	*a = open_attr{-1, -1, nullptr, 0};
}

// The entry points of the emulation's own.
extern "C" {

int shim_ioctl(int fd, unsigned long request, ...) __asm__("ioctl");
int shim_stat(const char *path, struct stat *st) __asm__("stat");
int shim_stat64(const char *path, struct stat64 *st) __asm__("stat64");
int shim_lstat(const char *path, struct stat *st) __asm__("lstat");
int shim_lstat64(const char *path, struct stat64 *st) __asm__("lstat64");
int shim_xstat(int ver, const char *path, struct stat *st) __asm__("__xstat");
int shim_xstat64(int ver, const char *path, struct stat64 *st)
        __asm__("__xstat64");

int shim_ioctl(int fd, unsigned long request, ...)
{
	static const auto real_ioctl = next_fn<ioctl_fn>("ioctl");
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (request == MMC_IOC_CMD && getenv("QUENMARK_EMMC_EXT_CSD"))
		return answer_ext_csd(static_cast<mmc_ioc_cmd *>(arg));
	return real_ioctl(fd, request, arg);
}

int shim_stat(const char *path, struct stat *st)
{
	static const auto real = next_fn<int (*)(const char *, struct stat *)>("stat");
	return real(emmc_device(path), st);
}

int shim_stat64(const char *path, struct stat64 *st)
{
	static const auto real =
	        next_fn<int (*)(const char *, struct stat64 *)>("stat64");
	return real(emmc_device(path), st);
}

int shim_lstat(const char *path, struct stat *st)
{
	static const auto real = next_fn<int (*)(const char *, struct stat *)>("lstat");
	return real(emmc_device(path), st);
}

int shim_lstat64(const char *path, struct stat64 *st)
{
	static const auto real =
	        next_fn<int (*)(const char *, struct stat64 *)>("lstat64");
	return real(emmc_device(path), st);
}

int shim_xstat(int ver, const char *path, struct stat *st)
{
	static const auto real =
	        next_fn<int (*)(int, const char *, struct stat *)>("__xstat");
	return real(ver, emmc_device(path), st);
}

int shim_xstat64(int ver, const char *path, struct stat64 *st)
{
	static const auto real =
	        next_fn<int (*)(int, const char *, struct stat64 *)>("__xstat64");
	return real(ver, emmc_device(path), st);
}

} // extern "C"
