// Preloaded into quenmark by the end-to-end tests to make the close of one
// file fail the way a network file system reports a lost write: the
// descriptor is released, close returns -1 and errno is EIO. The file is
// the one whose path ends with $QUENMARK_FAIL_CLOSE.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

extern "C" int close(int fd)
{
	bool fail = false;
	if (const char *suffix = getenv("QUENMARK_FAIL_CLOSE")) {
		char link[64];
		char path[4096];
		snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
		const ssize_t n = readlink(link, path, sizeof path - 1);
		const std::size_t sl = strlen(suffix);
		if (n >= 0 && static_cast<std::size_t>(n) >= sl) {
			path[n] = '\0';
			fail = strcmp(path + n - sl, suffix) == 0;
		}
	}
	const long rc = syscall(SYS_close, fd);
	if (fail && rc == 0) {
		errno = EIO;
		return -1;
	}
	return static_cast<int>(rc);
}
