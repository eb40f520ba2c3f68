// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Preloaded into quenmark by the end-to-end tests to make chosen calls of
// open, read, pread, write, lseek and close fail, come up short or be interrupted,
// and to log every such call; and to make a file appear just before a
// rename.
//
// Calls are counted per kind, from 1: "open" covers open, open64, creat and
// their fortified forms; "read" covers read and __read_chk; "pread" covers
// pread, pread64 and their fortified forms; "lseek" covers lseek and
// lseek64. The environment says what happens:
//
//   QUENMARK_FAULTS       comma-separated KIND:N:WHAT, where WHAT is
//                         an errno number: the Nth call of KIND fails with
//                         it (a close still releases its descriptor, as
//                         Linux does; the other calls do nothing);
//                         "short": a read delivers half of what it would
//                         have, a write takes half of what it was given;
//                         "intr": the call does nothing and fails with
//                         EINTR, so that a retry goes through;
//                         "zero": a write takes nothing and returns 0, no
//                         progress and no error;
//                         "swap": an open goes through, but first the
//                         file named by QUENMARK_FAULT_SWAP is renamed
//                         over the path it opens, as if another program
//                         had put a file there between a check and the
//                         open.
//                         Also close@PATH:WHAT: the close of the
//                         descriptor that the last open of PATH (the path
//                         as the program gives it) returned, however many
//                         other files the run opens and closes.
//   QUENMARK_FAULT_RACE   a path at which a file holding "raced" is made
//                         just before each rename or renameat2, as if
//                         another program made it at that moment (these
//                         calls are not counted, traced or failed).
//   QUENMARK_FAULT_TRACE  file to which each call appends one line,
//                         "KIND N FD SYMBOL DETAIL": FD is the descriptor
//                         (for an open, the one returned); DETAIL is the
//                         path for an open, "COUNT RESULT" for a read,
//                         pread or write, "OFFSET WHENCE RESULT" for a seek and the
//                         result for a close.
//
// The real calls are reached through dlsym(RTLD_NEXT, ...), so a sanitizer
// runtime's interceptors further down still see them.
//
// The emulated eMMC of emmc_shim.cc comes in here: an open reaches the
// device that a name is mapped to, and the reads and writes of a force_ro
// attribute are its, counted and traced as any others (a fault injected
// into one is the attribute's failure).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "emmc_shim.h"

namespace {

enum kind { OPEN, READ, PREAD, WRITE, LSEEK, CLOSE, KINDS };
const char *const kind_name[KINDS] = {"open",  "read",  "pread",
                                      "write", "lseek", "close"};

constexpr int SHORT = -1;
constexpr int INTR = -2;
constexpr int ZERO = -3;
constexpr int SWAP = -4;

struct fault {
	kind k;
	unsigned n;
	int what; // errno, SHORT, INTR or ZERO
	// For close@PATH: the path, and the descriptor its last open returned
	// (-1 while there is none); n is then 0.
	const char *path;
	int fd;
};
char fault_paths[32][256];

fault faults[32];
unsigned nfaults;
unsigned calls[KINDS];
const char *trace_path;
bool ready;

// The next function of that name after this library, usually libc's.
template <typename F> F real(const char *sym)
{
	void *f = dlsym(RTLD_NEXT, sym);
	if (!f) {
		fprintf(stderr, "fault_shim: no %s\n", sym);
		abort();
	}
	return reinterpret_cast<F>(f);
}

using open_fn = int (*)(const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using creat_fn = int (*)(const char *, mode_t);
using read_fn = ssize_t (*)(int, void *, std::size_t);
using write_fn = ssize_t (*)(int, const void *, std::size_t);
using lseek_fn = off_t (*)(int, off_t, int);
using lseek64_fn = off64_t (*)(int, off64_t, int);
using close_fn = int (*)(int);
using read_chk_fn = ssize_t (*)(int, void *, std::size_t, std::size_t);
using pread_fn = ssize_t (*)(int, void *, std::size_t, off64_t);
using pread_chk_fn = ssize_t (*)(int, void *, std::size_t, off64_t,
                                 std::size_t);

void setup()
{
	if (ready)
		return;
	ready = true;
	trace_path = getenv("QUENMARK_FAULT_TRACE");
	if (trace_path && !*trace_path)
		trace_path = nullptr;
	const char *list = getenv("QUENMARK_FAULTS");
	while (list && *list) {
		char name[8];
		char what[16];
		unsigned n = 0;
		int used = 0;
		char *path = nfaults < 32 ? fault_paths[nfaults] : nullptr;
		const bool by_path =
		        // NOLINTNEXTLINE(cert-err34-c): the tests' own list
		        path && sscanf(list, "%7[a-z]@%255[^:]:%15[^,]%n", name, path,
		                       what, &used) == 3;
		if (nfaults == sizeof faults / sizeof *faults ||
		    (!by_path &&
		     // NOLINTNEXTLINE(cert-err34-c): the tests' own list
		     sscanf(list, "%7[a-z]:%u:%15[^,]%n", name, &n, what, &used) != 3)) {
			fprintf(stderr, "fault_shim: bad QUENMARK_FAULTS at %s\n", list);
			abort();
		}
		fault &f = faults[nfaults++];
		f.path = by_path ? path : nullptr;
		f.fd = -1;
		f.k = KINDS;
		for (int k = 0; k < KINDS; k++)
			if (strcmp(name, kind_name[k]) == 0)
				f.k = static_cast<kind>(k);
		f.n = n;
		f.what = strcmp(what, "short") == 0  ? SHORT
		         : strcmp(what, "intr") == 0 ? INTR
		         : strcmp(what, "zero") == 0 ? ZERO
		         : strcmp(what, "swap") == 0 ? SWAP
		                                     : atoi(what); // NOLINT(cert-err34-c): junk is 0, refused below
		if (f.k == KINDS || f.what == 0 ||
		    (f.what == SHORT && f.k != READ && f.k != PREAD &&
	     f.k != WRITE) ||
		    (f.what == ZERO && f.k != WRITE) ||
		    (f.what == SWAP && f.k != OPEN) || (by_path && f.k != CLOSE)) {
			fprintf(stderr, "fault_shim: bad fault %s:%u:%s\n", name, n,
			        what);
			abort();
		}
		list += used;
		if (*list == ',')
			list++;
	}
}

// Counts a call of kind k, on descriptor fd where it has one, and returns
// what is to become of it: 0 for nothing, else the fault's errno, SHORT,
// INTR or ZERO. A fault by path takes the call on the descriptor that the
// path's last open returned, once.
int next_call(kind k, unsigned *n, int fd = -1)
{
	setup();
	*n = ++calls[k];
	for (unsigned i = 0; i < nfaults; i++) {
		fault &f = faults[i];
		if (f.k != k)
			continue;
		if (f.path == nullptr ? f.n == *n : fd >= 0 && f.fd == fd) {
			f.fd = -1;
			return f.what;
		}
	}
	return 0;
}

// Notes the descriptor that an open of path returned, for the faults by
// path.
void opened(const char *path, int fd)
{
	for (unsigned i = 0; fd >= 0 && i < nfaults; i++)
		if (faults[i].path != nullptr && strcmp(faults[i].path, path) == 0)
			faults[i].fd = fd;
}

// Appends one line to the trace, leaving errno as the call set it.
// printf-style, so the compiler checks each call's format.
void trace(kind k, unsigned n, long fd, const char *sym, const char *fmt, ...)
        __attribute__((format(printf, 5, 6)));
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, handed on to vsnprintf
void trace(kind k, unsigned n, long fd, const char *sym, const char *fmt, ...)
{
	if (!trace_path)
		return;
	const int saved = errno;
	static const auto real_open = real<open_fn>("open");
	static const auto real_write = real<write_fn>("write");
	static const auto real_close = real<close_fn>("close");
	static char line[4200];
	int len = snprintf(line, sizeof line, "%s %u %ld %s ", kind_name[k], n,
	                   fd, sym);
	va_list ap;
	va_start(ap, fmt);
	len += vsnprintf(line + len, sizeof line - len, fmt, ap);
	va_end(ap);
	if (len > static_cast<int>(sizeof line) - 1)
		len = sizeof line - 1; // cut off, but still one line
	line[len++] = '\n';
	const int t = real_open(trace_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
	if (t < 0 || real_write(t, line, len) != len || real_close(t) != 0) {
		perror("fault_shim: trace");
		abort();
	}
	errno = saved;
}

// Makes a call fail as the fault says; returns the -1 it then returns.
int fail(int what)
{
	errno = what == INTR ? EINTR : what;
	return -1;
}

// Any of the opens; call makes the real one of the path it is given.
template <typename Call>
int do_open(const char *sym, const char *path, int flags, Call call)
{
	unsigned n;
	const int what = next_call(OPEN, &n);
	if (what == SWAP) {
		const char *from = getenv("QUENMARK_FAULT_SWAP");
		if (!from || rename(from, path) != 0) {
			perror("fault_shim: swap");
			abort();
		}
	}
	int fd = -1;
	if (what != 0 && what != SWAP)
		fd = fail(what);
	else if (!emmc_attr_open(path, flags, &fd))
		fd = call(emmc_device(path));
	opened(path, fd);
	trace(OPEN, n, fd, sym, "%s", path);
	return fd;
}

// open and open64 take a mode only with O_CREAT or O_TMPFILE.
mode_t mode_arg(int flags, va_list ap)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
	               ? static_cast<mode_t>(va_arg(ap, int))
	               : 0;
}

// A short count: half, when there is more than one byte to halve.
std::size_t half(std::size_t count)
{
	return count >= 2 ? count / 2 : count;
}

// How much a short read asks for: half of what a regular file still
// holds, if that is less than the count, else half of the count, so that
// the read really delivers less than it would have.
std::size_t short_read(int fd, std::size_t count)
{
	static const auto real_lseek = real<lseek_fn>("lseek");
	struct stat st;
	const off_t at = real_lseek(fd, 0, SEEK_CUR);
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0) {
		const auto left = static_cast<std::size_t>(
		        st.st_size > at ? st.st_size - at : 0);
		if (left < count)
			count = left;
	}
	return half(count);
}

template <typename Call>
ssize_t do_io(kind k, const char *sym, int fd, std::size_t count, Call call)
{
	unsigned n;
	const int what = next_call(k, &n);
	ssize_t r;
	if (what == SHORT)
		r = call(k == READ ? short_read(fd, count) : half(count));
	else if (what == ZERO)
		r = 0;
	else if (what != 0)
		r = fail(what);
	else
		r = call(count);
	trace(k, n, fd, sym, "%zu %zd", count, r);
	return r;
}

template <typename Off, typename Seek>
Off do_lseek(const char *sym, int fd, Off off, int whence, Seek seek)
{
	unsigned n;
	const int what = next_call(LSEEK, &n);
	const Off r = what == 0 ? seek() : fail(what);
	trace(LSEEK, n, fd, sym, "%lld %d %lld", static_cast<long long>(off),
	      whence, static_cast<long long>(r));
	return r;
}

} // namespace

// The interposed entry points. They are given their symbol names with asm
// labels so that they cannot clash with the declarations in the system
// headers, which may map open to open64 and so on.
extern "C" {

int shim_open(const char *path, int flags, ...) __asm__("open");
int shim_open64(const char *path, int flags, ...) __asm__("open64");
int shim_open_2(const char *path, int flags) __asm__("__open_2");
int shim_open64_2(const char *path, int flags) __asm__("__open64_2");
int shim_creat(const char *path, mode_t mode) __asm__("creat");
int shim_creat64(const char *path, mode_t mode) __asm__("creat64");
ssize_t shim_read(int fd, void *buf, std::size_t count) __asm__("read");
ssize_t shim_read_chk(int fd, void *buf, std::size_t count,
                      std::size_t buflen) __asm__("__read_chk");
ssize_t shim_pread(int fd, void *buf, std::size_t count, off64_t off)
        __asm__("pread");
ssize_t shim_pread64(int fd, void *buf, std::size_t count, off64_t off)
        __asm__("pread64");
ssize_t shim_pread64_chk(int fd, void *buf, std::size_t count, off64_t off,
                         std::size_t buflen) __asm__("__pread64_chk");
ssize_t shim_write(int fd, const void *buf, std::size_t count)
        __asm__("write");
off_t shim_lseek(int fd, off_t off, int whence) __asm__("lseek");
off64_t shim_lseek64(int fd, off64_t off, int whence) __asm__("lseek64");
int shim_close(int fd) __asm__("close");

int shim_open(const char *path, int flags, ...)
{
	static const auto real_open = real<open_fn>("open");
	va_list ap;
	va_start(ap, flags);
	const mode_t mode = mode_arg(flags, ap);
	va_end(ap);
	return do_open("open", path, flags,
	               [=](const char *p) { return real_open(p, flags, mode); });
}

int shim_open64(const char *path, int flags, ...)
{
	static const auto real_open64 = real<open_fn>("open64");
	va_list ap;
	va_start(ap, flags);
	const mode_t mode = mode_arg(flags, ap);
	va_end(ap);
	return do_open("open64", path, flags,
	               [=](const char *p) { return real_open64(p, flags, mode); });
}

int shim_open_2(const char *path, int flags)
{
	static const auto real_open_2 = real<open2_fn>("__open_2");
	return do_open("__open_2", path, flags,
	               [=](const char *p) { return real_open_2(p, flags); });
}

int shim_open64_2(const char *path, int flags)
{
	static const auto real_open64_2 = real<open2_fn>("__open64_2");
	return do_open("__open64_2", path, flags,
	               [=](const char *p) { return real_open64_2(p, flags); });
}

int shim_creat(const char *path, mode_t mode)
{
	static const auto real_creat = real<creat_fn>("creat");
	return do_open("creat", path, O_CREAT | O_WRONLY | O_TRUNC,
	               [=](const char *p) { return real_creat(p, mode); });
}

int shim_creat64(const char *path, mode_t mode)
{
	static const auto real_creat64 = real<creat_fn>("creat64");
	return do_open("creat64", path, O_CREAT | O_WRONLY | O_TRUNC,
	               [=](const char *p) { return real_creat64(p, mode); });
}

ssize_t shim_read(int fd, void *buf, std::size_t count)
{
	static const auto real_read = real<read_fn>("read");
	return do_io(READ, "read", fd, count, [=](std::size_t c) {
		return emmc_attr_fd(fd) ? emmc_attr_read(fd, buf, c, -1)
		                        : real_read(fd, buf, c);
	});
}

ssize_t shim_read_chk(int fd, void *buf, std::size_t count,
                      std::size_t buflen)
{
	static const auto real_read_chk = real<read_chk_fn>("__read_chk");
	return do_io(READ, "__read_chk", fd, count, [=](std::size_t c) {
		return emmc_attr_fd(fd) ? emmc_attr_read(fd, buf, c, -1)
		                        : real_read_chk(fd, buf, c, buflen);
	});
}

// A 64-bit off_t is the only one that the programs are built with.
ssize_t shim_pread(int fd, void *buf, std::size_t count, off64_t off)
{
	static const auto real_pread = real<pread_fn>("pread64");
	return do_io(PREAD, "pread", fd, count, [=](std::size_t c) {
		return emmc_attr_fd(fd) ? emmc_attr_read(fd, buf, c, off)
		                        : real_pread(fd, buf, c, off);
	});
}

ssize_t shim_pread64(int fd, void *buf, std::size_t count, off64_t off)
{
	static const auto real_pread64 = real<pread_fn>("pread64");
	return do_io(PREAD, "pread64", fd, count, [=](std::size_t c) {
		return emmc_attr_fd(fd) ? emmc_attr_read(fd, buf, c, off)
		                        : real_pread64(fd, buf, c, off);
	});
}

ssize_t shim_pread64_chk(int fd, void *buf, std::size_t count, off64_t off,
                         std::size_t buflen)
{
	static const auto real_chk = real<pread_chk_fn>("__pread64_chk");
	return do_io(PREAD, "__pread64_chk", fd, count, [=](std::size_t c) {
		return emmc_attr_fd(fd) ? emmc_attr_read(fd, buf, c, off)
		                        : real_chk(fd, buf, c, off, buflen);
	});
}

ssize_t shim_write(int fd, const void *buf, std::size_t count)
{
	static const auto real_write = real<write_fn>("write");
	return do_io(WRITE, "write", fd, count, [=](std::size_t c) {
		return emmc_attr_fd(fd) ? emmc_attr_write(fd, buf, c)
		                        : real_write(fd, buf, c);
	});
}

off_t shim_lseek(int fd, off_t off, int whence)
{
	static const auto real_lseek = real<lseek_fn>("lseek");
	return do_lseek("lseek", fd, off, whence,
	                [=] { return real_lseek(fd, off, whence); });
}

off64_t shim_lseek64(int fd, off64_t off, int whence)
{
	static const auto real_lseek64 = real<lseek64_fn>("lseek64");
	return do_lseek("lseek64", fd, off, whence,
	                [=] { return real_lseek64(fd, off, whence); });
}

int shim_close(int fd)
{
	static const auto real_close = real<close_fn>("close");
	unsigned n;
	const int what = next_call(CLOSE, &n, fd);
	int r;
	if (what != INTR)
		emmc_attr_close(fd);
	// An interrupted close leaves the descriptor open; any other fault
	// comes after the real close.
	if (what == INTR)
		r = fail(what); // NOLINT(bugprone-branch-clone)
	else if ((r = real_close(fd)) == 0 && what > 0)
		r = fail(what);
	trace(CLOSE, n, fd, "close", "%d", r);
	return r;
}

using rename_fn = int (*)(const char *, const char *);
using renameat2_fn = int (*)(int, const char *, int, const char *, unsigned);

// Makes QUENMARK_FAULT_RACE's file, where it is set.
void race()
{
	const char *at = getenv("QUENMARK_FAULT_RACE");
	if (!at || !*at)
		return;
	static const auto real_open = real<open_fn>("open");
	static const auto real_write = real<write_fn>("write");
	static const auto real_close = real<close_fn>("close");
	const int fd = real_open(at, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0 || real_write(fd, "raced", 5) != 5 || real_close(fd) != 0) {
		fprintf(stderr, "fault_shim: cannot make %s\n", at);
		abort();
	}
}

int shim_rename(const char *from, const char *to) __asm__("rename");
int shim_renameat2(int dfrom, const char *from, int dto, const char *to,
                   unsigned flags) __asm__("renameat2");

int shim_rename(const char *from, const char *to)
{
	static const auto real_rename = real<rename_fn>("rename");
	race();
	return real_rename(from, to);
}

int shim_renameat2(int dfrom, const char *from, int dto, const char *to,
                   unsigned flags)
{
	static const auto real_renameat2 = real<renameat2_fn>("renameat2");
	race();
	return real_renameat2(dfrom, from, dto, to, flags);
}

} // extern "C"
