// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The end-to-end harness: runs the built programs on real files in a fresh
// temporary folder and captures its exit status, standard output and
// error; and the bytes the tool must write, built field by field.
#ifndef QUENMARK_TESTS_E2E_H
#define QUENMARK_TESTS_E2E_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crc32_zlib.h"

// POSIX has the program declare it; glibc's unistd.h does so only with
// _GNU_SOURCE.
extern char **environ; // NOLINT(readability-redundant-declaration)

namespace e2e {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

inline const std::string HELP =
        "\n            Halvoren quenmark\n\nusage:\n"
        "-c, --creat-splhdr\tcreat spl hdr\n"
        "-i, --fix-imghdr\tfixed img hdr for emmc boot.\n"
        "-a, --spl-bak-addr\tset backup SPL addr(default: 0x200000)\n"
        "-v, --version\t\tset version (default: 0x01010101)\n"
        "-f, --file\t\tinput file name(spl/img)\n"
        "-h, --help\t\tshow this information\n"
        "\n";
inline const std::string TOO_LARGE =
        "File too large! Please rebuild your SPL with -Os. "
        "Maximum allowed size is 180048 bytes.\n";

inline constexpr std::uint32_t BOFS_DEFAULT = 0x200000;
inline constexpr std::uint32_t VERS_DEFAULT = 0x01010101;

inline std::string hex(std::uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof buf, "0x%x", v);
	return buf;
}

inline std::string info(std::uint32_t bofs, std::uint32_t vers,
                        const std::string &name)
{
	return "ubsplhdr.sofs:0x240, ubsplhdr.bofs:" + hex(bofs) +
	       ", ubsplhdr.vers:" + hex(vers) + " name:" + name + "\n";
}

inline std::string written(const std::string &name)
{
	return "SPL written to " + name + ".normal.out successfully.\n";
}

inline std::string fixed(const std::string &name)
{
	return "IMG  " + name + " fixed hdr successfully.\n";
}

inline std::string sys_err(const std::string &subject, int err)
{
	return (subject.empty() ? "" : subject + ": ") + strerror(err) + "\n";
}

// Writes v little-endian at off of b, which must hold those four bytes: a
// test whose bytes are shorter than it thinks (an image that a failed run
// did not make) fails instead of writing past their end.
inline void put32(std::string &b, std::size_t off, std::uint32_t v)
{
	if (off > b.size() || b.size() - off < 4) {
		ADD_FAILURE() << "put32 at " << off << " of " << b.size() << " bytes";
		return;
	}
	for (int i = 0; i < 4; i++)
		b[off + i] = static_cast<char>(v >> (8 * i));
}

// The file that the creation must write for payload: the header laid out
// field by field, then the payload itself.
inline std::string created(const std::string &payload,
                           std::uint32_t bofs = BOFS_DEFAULT,
                           std::uint32_t vers = VERS_DEFAULT)
{
	std::string h(1024, '\0');
	put32(h, 0x000, 0x240);
	put32(h, 0x004, bofs);
	put32(h, 0x284, vers);
	put32(h, 0x288, static_cast<std::uint32_t>(payload.size()));
	put32(h, 0x28C, 0x400);
	put32(h, 0x290, zlib_crc32(reinterpret_cast<const unsigned char *>(
	                                   payload.data()), payload.size()));
	return h + payload;
}

// What the eMMC fix must make of an image: at least 1024 bytes, the backup
// address and the marker patched in, everything else as it was.
inline std::string fixed_image(std::string img,
                               std::uint32_t bofs = BOFS_DEFAULT)
{
	if (img.size() < 1024)
		img.resize(1024, '\0');
	put32(img, 0x004, bofs);
	put32(img, 0x290, 0x5A5A5A5A);
	return img;
}

inline std::string random_bytes(std::size_t n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::string s(n, '\0');
	for (auto &c : s)
		c = static_cast<char>(gen());
	return s;
}

// A program under test and how to start it. By default the one built
// beside the tests, run directly. The variable bin_var (QUENMARK_TEST_BIN
// for quenmark, QUENMARK_TEST_INFO_BIN for quenmark-info) names another
// build of it (a cross-built one, say), and wrapper_var
// (QUENMARK_TEST_WRAPPER, QUENMARK_TEST_INFO_WRAPPER) the blank-separated
// words of a command to run it with, the first a path, e.g.
// "/usr/bin/qemu-s390x-static -0 quenmark" (-0 keeps the program name that
// the parser's diagnostics show).
inline std::string bin_from(const char *bin_var, const std::string &built)
{
	const char *bin = getenv(bin_var);
	// Absolute, since the run starts in the test's folder.
	return bin && *bin ? fs::absolute(bin).string() : built;
}

inline Args words_of(const char *wrapper_var)
{
	const char *w = getenv(wrapper_var);
	std::istringstream in(w ? w : "");
	Args words;
	for (std::string word; in >> word;)
		words.push_back(word);
	return words;
}

inline std::string tool_bin()
{
	return bin_from("QUENMARK_TEST_BIN", QUENMARK_BIN);
}

inline Args tool_wrapper() { return words_of("QUENMARK_TEST_WRAPPER"); }

// LD_PRELOAD reaches a program only when it runs directly: an emulator
// such as qemu-user does not pass it on, and a static guest would ignore
// it.
inline bool preload_works()
{
	return tool_wrapper().empty() &&
	       words_of("QUENMARK_TEST_INFO_WRAPPER").empty();
}
inline const char *const NO_PRELOAD =
        "LD_PRELOAD does not reach the tool through its wrapper";

// The words as one shell command, each quoted.
inline std::string shell_words(const Args &words)
{
	std::string s;
	for (const auto &w : words) {
		s += s.empty() ? "'" : " '";
		for (const char c : w)
			s += c == '\'' ? std::string("'\\''") : std::string(1, c);
		s += '\'';
	}
	return s;
}

// The longest that one run of a program may take before it is killed and
// the test fails: QUENMARK_TEST_TIMEOUT seconds, 5 by default.
inline int run_timeout_ms()
{
	const char *t = getenv("QUENMARK_TEST_TIMEOUT");
	const long s = t && *t ? strtol(t, nullptr, 10) : 0;
	return static_cast<int>(s > 0 && s < 3600 ? s : 5) * 1000;
}

// A loop device on a file, set up by ioctl (no losetup, no PATH lookup)
// with the autoclear flag: the kernel detaches it when its last
// descriptor closes, so it goes with the test however the test ends, even
// by kill -9. It is read-only unless writable is set; with partitions
// set, the kernel reads its partition table and makes a device of each
// partition (path() + "p1", ...). fd() is that descriptor; path() the
// device; when there is none, why() says why.
class LoopDevice {
public:
	// block: the device's logical sector size, or 0 for the kernel's 512.
	explicit LoopDevice(const std::string &file, bool writable = false,
	                    bool partitions = false, unsigned block = 0)
	        : writable_(writable), partitions_(partitions), block_(block)
	{
		if (geteuid() != 0) {
			why_ = "a loop device needs root";
			return;
		}
		const int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
		if (ctl < 0) {
			why_ = "/dev/loop-control: " + std::string(strerror(errno));
			return;
		}
		// Another process may take the free device first: try again.
		for (int tries = 0; tries < 20 && fd_ < 0; tries++)
			attach(ctl, file);
		close(ctl);
	}
	~LoopDevice()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	LoopDevice(const LoopDevice &) = delete;
	LoopDevice &operator=(const LoopDevice &) = delete;

	int fd() const { return fd_; }
	const std::string &path() const { return path_; }
	const std::string &why() const { return why_; }

private:
	bool writable_;
	bool partitions_;
	unsigned block_;
	int fd_ = -1;
	std::string path_;
	std::string why_;

	void attach(int ctl, const std::string &file)
	{
		const int n = ioctl(ctl, LOOP_CTL_GET_FREE);
		if (n < 0) {
			why_ = "LOOP_CTL_GET_FREE: " + std::string(strerror(errno));
			return;
		}
		const std::string dev = "/dev/loop" + std::to_string(n);
		const int mode = writable_ ? O_RDWR : O_RDONLY;
		const int loop = open(dev.c_str(), mode | O_CLOEXEC);
		const int back = open(file.c_str(), mode | O_CLOEXEC);
		if (loop < 0 || back < 0) {
			why_ = (loop < 0 ? dev : file) + ": " + strerror(errno);
		} else if (configure(loop, back, writable_, partitions_, block_) &&
		           clear_read_only(loop, writable_)) {
			fd_ = loop;
			path_ = dev;
			// The device's own read-only flag outlives its binding: a
			// run that set it (blockdev --setro) and ended leaves it.
			int ro = 0;
			if (writable_ && ioctl(loop, BLKROSET, &ro) != 0)
				why_ = dev + ": BLKROSET: " + strerror(errno);
		} else {
			why_ = dev + ": " + strerror(errno);
		}
		if (back >= 0)
			close(back);
		if (loop >= 0 && fd_ != loop)
			close(loop);
	}

	// A writable device is made so also where a run before set the block
	// device read-only (BLKROSET, as blockdev --setro does), which
	// outlives its binding to a file.
	static bool clear_read_only(int loop, bool writable)
	{
		int ro = 0;
		if (!writable || ioctl(loop, BLKROSET, &ro) == 0)
			return true;
		const int err = errno;
		(void)ioctl(loop, LOOP_CLR_FD, 0);
		errno = err;
		return false;
	}

	// Binds the loop device to the backing file, read-only unless
	// writable, its partitions read when asked, with sectors of block
	// bytes when it is not 0, and cleared with its last close: in one
	// step where the kernel has LOOP_CONFIGURE (5.8), else in two or
	// three.
	static bool configure(int loop, int back, bool writable, bool partitions,
	                      unsigned block)
	{
		loop_info64 status{};
		status.lo_flags = LO_FLAGS_AUTOCLEAR;
		if (!writable)
			status.lo_flags |= LO_FLAGS_READ_ONLY;
		if (partitions)
			status.lo_flags |= LO_FLAGS_PARTSCAN;
#ifdef LOOP_CONFIGURE
		loop_config conf{};
		conf.fd = static_cast<std::uint32_t>(back);
		conf.info = status;
		conf.block_size = block;
		if (ioctl(loop, LOOP_CONFIGURE, &conf) == 0)
			return true;
		if (errno != EINVAL && errno != ENOTTY)
			return false;
#endif
		if (ioctl(loop, LOOP_SET_FD, back) != 0)
			return false;
		if (ioctl(loop, LOOP_SET_STATUS64, &status) == 0 &&
		    (block == 0 || ioctl(loop, LOOP_SET_BLOCK_SIZE, block) == 0))
			return true;
		const int err = errno;
		(void)ioctl(loop, LOOP_CLR_FD, 0);
		errno = err;
		return false;
	}
};

struct Result {
	int status; // exit status, or 128 + signal
	std::string out;
	std::string err;
	std::string tty; // what the pseudo-terminal received, with Opts' tty_*
};

struct Opts {
	rlim_t fsize = RLIM_INFINITY;  // file-size limit for the run, bytes
	bool close_in = false;         // start with standard input closed
	bool unprivileged = false;     // run as nobody when the test is root
	bool close_out = false;        // start with standard output closed
	bool close_err = false;        // start with standard error closed
	std::string stdin_from;        // standard input: this file, opened for
	                               // reading, instead of /dev/null
	std::string env;               // NAME=VALUE lines added to the
	                               // environment
	// Preloads tests/fault_shim.cc when either is set:
	std::string faults;            // its QUENMARK_FAULTS, KIND:N:WHAT,...
	std::string trace;             // its QUENMARK_FAULT_TRACE, a log file
	// The standard streams to put on one pseudo-terminal (not the run's
	// controlling terminal) instead; what it shows is the result's tty,
	// with the terminal's own processing (a newline shows as \r\n).
	bool tty_in = false;
	bool tty_out = false;
	bool tty_err = false;
	std::string typed;             // typed at that terminal once the run
	                               // has started (\x04 is ^D)
	int timeout_ms = 0;            // the deadline, if not run_timeout_ms()
};

// A file the tool must refuse, for tables of failures: what the case is,
// the name passed to the tool, how the folder is set up for it, the report
// expected on standard error, and whether to run as nobody (a refusal for
// lack of permission means nothing to root).
struct FailureCase {
	const char *what;
	std::string name;
	std::function<void()> setup;
	std::string err;
	bool unprivileged = false;
};

// rwxr-xr-x: what a run as nobody needs of a folder it enters or a
// program it starts.
inline constexpr fs::perms OPEN_TO_ALL =
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
        fs::perms::others_read | fs::perms::others_exec;

class Quenmark : public ::testing::Test {
protected:
	fs::path dir;

	void SetUp() override
	{
		const char *tmp = getenv("TMPDIR");
		std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") +
		                   "/quenmark-test-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(tmpl.data())) << strerror(errno);
		dir = tmpl;
		// Let an unprivileged run reach the files it is to be refused.
		fs::permissions(dir, OPEN_TO_ALL);
	}

	void TearDown() override
	{
		fs::remove_all(dir);
		fs::remove_all(bin_dir());
	}

	// Beside the test's folder: copies of the programs that a run as
	// nobody starts, since nobody may not be able to reach the build
	// (a checkout in root's private home, say).
	fs::path bin_dir() const { return dir.string() + ".bin"; }

	// A copy of the file at from that everyone may read and run, in
	// bin_dir(), which everyone may enter.
	std::string reachable_copy(const std::string &from) const
	{
		const fs::path to = bin_dir() / fs::path(from).filename();
		if (!fs::exists(to)) {
			fs::create_directories(bin_dir());
			fs::copy_file(from, to);
			fs::permissions(bin_dir(), OPEN_TO_ALL);
			fs::permissions(to, OPEN_TO_ALL);
		}
		return to.string();
	}

	std::string path(const std::string &name) const
	{
		return (dir / name).string();
	}

	void write_file(const std::string &name, const std::string &bytes) const
	{
		std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
		f << bytes;
		ASSERT_TRUE(f.good()) << name;
	}

	std::string read_file(const std::string &name) const
	{
		std::ifstream f(path(name), std::ios::binary);
		EXPECT_TRUE(f.good()) << name << " is missing";
		return {std::istreambuf_iterator<char>(f), {}};
	}

	// Empties the folder, so that each case of a table starts afresh.
	void clear() const
	{
		for (const auto &e : fs::directory_iterator(dir))
			fs::remove_all(e.path());
	}

	bool exists(const std::string &name) const
	{
		return fs::exists(fs::symlink_status(path(name)));
	}

	// Opens the FIFO at fifo for writing once a reader has it open; gives
	// up, returning -1, when none comes within the run's time limit, so
	// that a feeder never outlives the test.
	static int open_writer(const std::string &fifo)
	{
		const auto deadline = std::chrono::steady_clock::now() +
		                      std::chrono::milliseconds(run_timeout_ms());
		for (;;) {
			const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
			if (fd >= 0) {
				const int flags = fcntl(fd, F_GETFL);
				if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
					close(fd);
					return -1;
				}
				return fd;
			}
			if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
				return -1;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// Makes a FIFO and starts a thread that writes payload into it in
	// pieces, pausing before each. A reader that stops early ends the feed.
	std::thread feed_fifo(const std::string &name, const std::string &payload,
	                      std::size_t piece, int pause_ms) const
	{
		signal(SIGPIPE, SIG_IGN);
		EXPECT_EQ(0, mkfifo(path(name).c_str(), 0600)) << strerror(errno);
		return std::thread([=] {
			const int fd = open_writer(path(name));
			for (std::size_t off = 0; fd >= 0 && off < payload.size();
			     off += piece) {
				std::this_thread::sleep_for(
				        std::chrono::milliseconds(pause_ms));
				const std::size_t n = std::min(piece, payload.size() - off);
				if (write(fd, payload.data() + off, n) !=
				    static_cast<ssize_t>(n))
					break;
			}
			close(fd);
		});
	}

	// Runs run() while a thread feeds payload into the FIFO name, made anew,
	// when fifo is set, or runs it alone; the feed has ended when it returns.
	template <typename Run>
	Result fed_run(bool fifo, const std::string &name,
	               const std::string &payload, Run run) const
	{
		fs::remove(path(name));
		std::thread feeder;
		if (fifo)
			feeder = feed_fifo(name, payload, 1 << 16, 0);
		Result r = run();
		if (feeder.joinable())
			feeder.join();
		return r;
	}

	// Runs quenmark with args in the test's folder, standard input empty
	// unless o names a file for it:
	// the build that tool_bin() names, through tool_wrapper() if one is set.
	Result run(const Args &args, const Opts &o = {}) const
	{
		return run_bin(tool_bin(), args, o, tool_wrapper());
	}

	// Runs the program at bin the same way, named by its file name; or
	// through wrapper, whose words then come before bin's path. The run has
	// a process group of its own: whatever of it is left when the program
	// ends, or when it is killed at the deadline, is killed and reaped
	// with it, so that nothing it started outlives the run.
	Result run_bin(const std::string &program, const Args &args,
	               const Opts &o = {}, const Args &wrapper = {}) const
	{
		const bool drop = o.unprivileged && geteuid() == 0;
		const std::string bin = drop ? reachable_copy(program) : program;
		Args copy = wrapper;
		const std::string exe = wrapper.empty() ? bin : wrapper[0];
		copy.push_back(wrapper.empty() ? fs::path(bin).filename().string()
		                               : bin);
		copy.insert(copy.end(), args.begin(), args.end());
		std::vector<char *> argv;
		// execve takes char *: each string must stay writable.
		// cppcheck-suppress constVariableReference
		for (auto &a : copy)
			argv.push_back(a.data());
		argv.push_back(nullptr);

		// The environment is built before the fork: the child may only
		// make system calls.
		std::vector<std::string> env;
		for (char **e = environ; *e; e++)
			if (strncmp(*e, "POSIXLY_CORRECT=", 16) != 0 &&
			    strncmp(*e, "LD_PRELOAD=", 11) != 0)
				env.emplace_back(*e);
		for (std::size_t at = 0; at < o.env.size();) {
			std::size_t end = o.env.find('\n', at);
			if (end == std::string::npos)
				end = o.env.size();
			env.push_back(o.env.substr(at, end - at));
			at = end + 1;
		}
		if (!o.faults.empty() || !o.trace.empty()) {
			env.push_back("LD_PRELOAD=" + (drop ? reachable_copy(FAULT_SHIM_LIB)
			                                    : std::string(FAULT_SHIM_LIB)));
			env.push_back("QUENMARK_FAULTS=" + o.faults);
			env.push_back("QUENMARK_FAULT_TRACE=" + o.trace);
		}
		std::vector<char *> envp;
		envp.reserve(env.size() + 1);
		// cppcheck-suppress constVariableReference
		for (auto &e : env)
			envp.push_back(e.data());
		envp.push_back(nullptr);

		Result r{-1, {}, {}, {}};
		// The terminal's other end is opened here, before the fork, so
		// that it is open in the child from its start and its closing is
		// the child's.
		const bool on_tty = o.tty_in || o.tty_out || o.tty_err;
		int master = -1;
		int slave = -1;
		if (on_tty) {
			master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
			if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
			    (slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
				ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
				if (master >= 0)
					close(master);
				return r;
			}
		}
		become_subreaper();

		int out[2];
		int err[2];
		EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
		EXPECT_EQ(0, pipe2(err, O_CLOEXEC));
		const std::string where = dir.string();
		// Relative to the test's folder, as the run sees it.
		const std::string in = o.stdin_from.empty()
		                               ? "/dev/null"
		                               : (dir / o.stdin_from).string();

		const pid_t parent = getpid();
		const pid_t pid = fork();
		if (pid == 0) {
			const int input = open(in.c_str(), O_RDONLY | O_CLOEXEC);
			const rlimit lim{o.fsize, o.fsize};
			if (setpgid(0, 0) < 0 || input < 0 || dup2(o.tty_in ? slave : input, 0) < 0 ||
			    dup2(o.tty_out ? slave : out[1], 1) < 0 ||
			    dup2(o.tty_err ? slave : err[1], 2) < 0 ||
			    chdir(where.c_str()) < 0 ||
			    (o.close_in && close(0) < 0) ||
			    (o.close_out && close(1) < 0) ||
			    (o.close_err && close(2) < 0) ||
			    (o.fsize != RLIM_INFINITY &&
			     setrlimit(RLIMIT_FSIZE, &lim) < 0))
				_exit(126);
			if (drop && (setgroups(0, nullptr) < 0 || setgid(65534) < 0 ||
			             setuid(65534) < 0))
				_exit(126);
			// Killed with the test, should the test itself be killed (set
			// last: a change of user clears it).
			if (prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || getppid() != parent)
				_exit(126);
			execve(exe.c_str(), argv.data(), envp.data());
			_exit(127);
		}
		EXPECT_GT(pid, 0) << strerror(errno);
		// Also here, so that the group exists before the deadline can
		// come; EACCES once the child has run execve, which then made it.
		if (pid > 0)
			(void)setpgid(pid, pid);
		close(out[1]);
		close(err[1]);
		if (slave >= 0)
			close(slave);
		if (pid < 0) {
			for (const int fd : {out[0], err[0], master})
				if (fd >= 0)
					close(fd);
			return r;
		}
		if (!o.typed.empty() && on_tty) {
			EXPECT_EQ(static_cast<ssize_t>(o.typed.size()),
			          write(master, o.typed.data(), o.typed.size()))
			        << "typing at the terminal: " << strerror(errno);
		}

		pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0},
		                 {master, POLLIN, 0}};
		std::string *sink[3] = {&r.out, &r.err, &r.tty};
		int open_fds = on_tty ? 3 : 2;
		// A run that hangs is killed at the deadline, its output awaited a
		// second more, and the test ended.
		using clock = std::chrono::steady_clock;
		const int limit_ms = o.timeout_ms > 0 ? o.timeout_ms : run_timeout_ms();
		auto deadline = clock::now() + std::chrono::milliseconds(limit_ms);
		bool killed = false;
		while (open_fds > 0) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			        deadline - clock::now());
			const int ready = poll(fds, on_tty ? 3 : 2,
			                       left.count() > 0 ? static_cast<int>(left.count())
			                                        : 0);
			if (ready < 0) {
				if (errno == EINTR)
					continue;
				ADD_FAILURE() << "poll: " << strerror(errno);
				break;
			}
			if (ready == 0 && !killed) {
				kill(-pid, SIGKILL);
				killed = true;
				deadline = clock::now() + std::chrono::seconds(1);
				continue;
			}
			if (ready == 0)
				break;
			for (int i = 0; i < 3; i++) {
				if (fds[i].fd < 0 || !fds[i].revents)
					continue;
				char buf[4096];
				const ssize_t n = read(fds[i].fd, buf, sizeof buf);
				if (n > 0) {
					sink[i]->append(buf, static_cast<std::size_t>(n));
				} else if (n < 0 && errno == EINTR) {
					continue;
				} else {
					// 0 at the end of a pipe; EIO from a terminal whose
					// other end is closed.
					close(fds[i].fd);
					fds[i].fd = -1;
					open_fds--;
				}
			}
		}
		for (const pollfd &p : fds)
			if (p.fd >= 0)
				close(p.fd);
		// The output has ended; the program has too, or it is killed at the
		// deadline (it may have closed its standard output and error).
		while (!killed && !has_ended(pid)) {
			if (clock::now() >= deadline) {
				kill(-pid, SIGKILL);
				killed = true;
			} else {
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			}
		}
		r.status = end_group(pid);
		// The test ends here (said first, in case a feeder's thread makes
		// the end an abort): every later run would wait as long.
		if (killed) {
			const std::string why = exe + " still ran after " +
			                        std::to_string(limit_ms) + " ms: killed";
			ADD_FAILURE() << why;
			throw std::runtime_error(why);
		}
		EXPECT_NE(126, r.status) << "could not set up the run";
		EXPECT_NE(127, r.status) << "could not run " << exe;
		return r;
	}

private:
	// Makes the test the parent of every orphan among its runs'
	// processes, so that end_group can reap them: none is left to an init
	// that may never reap it.
	static void become_subreaper()
	{
		static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
		EXPECT_TRUE(done) << "PR_SET_CHILD_SUBREAPER: " << strerror(errno);
	}

	// Whether the child pid has ended, left unreaped.
	static bool has_ended(pid_t pid)
	{
		siginfo_t ended{};
		return waitid(P_PID, static_cast<id_t>(pid), &ended,
		              WEXITED | WNOWAIT | WNOHANG) == 0 &&
		       ended.si_pid == pid;
	}

	// Waits for the program that leads the run's process group pid to
	// end, then kills what is left of the group and reaps it all: each of
	// its processes is this one's child or, orphaned, has been made one. The
	// leader is left unreaped until the group is killed, so that its
	// number cannot yet name another group. Returns the leader's exit
	// status, or 128 + the signal that ended it.
	static int end_group(pid_t pid)
	{
		siginfo_t ended{};
		while (waitid(P_PID, static_cast<id_t>(pid), &ended,
		              WEXITED | WNOWAIT) < 0 && errno == EINTR) {
		}
		kill(-pid, SIGKILL);
		int status = 0;
		EXPECT_EQ(pid, waitpid(pid, &status, 0)) << strerror(errno);
		// The rest goes within moments of SIGKILL; what does not is a
		// failure of the run, not a wait without end.
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		for (int other = 0;;) {
			const pid_t p = waitpid(-pid, &other, WNOHANG);
			if (p > 0 || (p < 0 && errno == EINTR))
				continue;
			if (p < 0)
				break; // ECHILD: nothing of the group is left
			if (std::chrono::steady_clock::now() > until) {
				ADD_FAILURE() << "processes of the run " << pid
				              << " outlive it";
				break;
			}
			std::this_thread::sleep_for(std::chrono::microseconds(100));
		}
		return WIFEXITED(status) ? WEXITSTATUS(status)
		                         : 128 + WTERMSIG(status);
	}
};

inline std::string describe(const Args &args)
{
	std::string s;
	for (const auto &a : args)
		s += (s.empty() ? "" : " ") + (a.size() > 40 ? a.substr(0, 40) + "..." : a);
	return "quenmark " + s;
}

} // namespace e2e

#endif
