// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark: the command line, both jobs, their
// failures, and the guards against lost data.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using namespace e2e;

// --- Command line ---------------------------------------------------------

TEST_F(Quenmark, NoArgumentsDoNothing)
{
	const Result r = run({});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ("", r.err);
	EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Quenmark, HelpText)
{
	for (const Args &args : {Args{"-h"}, Args{"--help"}, Args{"--he"}}) {
		const Result r = run(args);
		EXPECT_EQ(0, r.status) << describe(args);
		EXPECT_EQ(HELP, r.out) << describe(args);
		EXPECT_EQ("", r.err) << describe(args);
	}
}

// Help and the parser's own complaints do not stop the run: the options
// after them are still read and the job still runs.
TEST_F(Quenmark, HelpAndParserDiagnosticsLetTheJobRun)
{
	struct Case {
		Args args;
		std::string err;
	} const cases[] = {
		{{"-h", "-c", "-f", "spl.bin"}, ""},
		{{"-x", "-c", "-f", "spl.bin"}, "quenmark: invalid option -- 'x'\n"},
		{{"--f", "-c", "-f", "spl.bin"},
		 "quenmark: option '--f' is ambiguous; possibilities: "
		 "'--fix-imghdr' '--file'\n"},
		{{"-c", "-f", "spl.bin", "--version"},
		 "quenmark: option '--version' requires an argument\n"},
		{{"--help=1", "-c", "-f", "spl.bin"},
		 "quenmark: option '--help' doesn't allow an argument\n"},
	};
	const std::string payload = random_bytes(3000, 1);
	for (const auto &c : cases) {
		write_file("spl.bin", payload);
		fs::remove(path("spl.bin.normal.out"));
		const Result r = run(c.args);
		EXPECT_EQ(0, r.status) << describe(c.args);
		EXPECT_EQ(HELP + info(BOFS_DEFAULT, VERS_DEFAULT, "spl.bin") +
		                  written("spl.bin"),
		          r.out)
		        << describe(c.args);
		EXPECT_EQ(c.err, r.err) << describe(c.args);
		EXPECT_EQ(created(payload), read_file("spl.bin.normal.out"))
		        << describe(c.args);
	}
}

// How the command line sets the header's backup address and version.
// Every case ends in -f spl.bin.
TEST_F(Quenmark, OptionsOfTheCreation)
{
	struct Case {
		Args args;
		std::uint32_t bofs, vers;
	} const cases[] = {
		{{"-c"}, BOFS_DEFAULT, VERS_DEFAULT},
		{{"-c", "-a", "400000", "-v", "01010102"}, 0x400000, 0x01010102},
		{{"-c", "-a", "0", "-v", "0"}, BOFS_DEFAULT, VERS_DEFAULT},
		{{"-c", "-a", "123456789"}, 0x23456789, VERS_DEFAULT},
		{{"-c", "-a", "100000000"}, BOFS_DEFAULT, VERS_DEFAULT},
		{{"-c", "-a", "-1"}, 0xFFFFFFFF, VERS_DEFAULT},
		{{"-c", "-a", "ffffffffffffffffffff"}, 0xFFFFFFFF, VERS_DEFAULT},
		{{"-c", "-v", "zz"}, BOFS_DEFAULT, VERS_DEFAULT},
		{{"-c", "-a", "0X4000zz", "-v", " +a"}, 0x4000, 0xA},
		{{"-c", "-a", "1", "-v", "5", "-a", "2"}, 0x2, 0x5},
		{{"--creat-splhdr", "--spl-bak-addr=400000", "--version", "3"},
		 0x400000, 0x3},
		{{"--creat", "--spl", "400000", "--vers=3"}, 0x400000, 0x3},
		{{"-ca400000", "-v3"}, 0x400000, 0x3},
		{{"-i", "-c"}, BOFS_DEFAULT, VERS_DEFAULT},
		{{"-c", "other.bin", "-a", "10"}, 0x10, VERS_DEFAULT},
		// The last -f counts.
		{{"-c", "-f", "other.bin"}, BOFS_DEFAULT, VERS_DEFAULT},
		{{"-c", "--file=other.bin", "-f", "nope.bin"}, BOFS_DEFAULT,
		 VERS_DEFAULT},
	};
	const std::string payload = random_bytes(5000, 2);
	write_file("spl.bin", payload);
	write_file("other.bin", "other");
	for (const auto &c : cases) {
		Args args = c.args;
		args.insert(args.end(), {"-f", "spl.bin"});
		fs::remove(path("spl.bin.normal.out"));

		const Result r = run(args);
		EXPECT_EQ(0, r.status) << describe(args);
		EXPECT_EQ(info(c.bofs, c.vers, "spl.bin") + written("spl.bin"), r.out)
		        << describe(args);
		EXPECT_EQ("", r.err) << describe(args);
		EXPECT_EQ(created(payload, c.bofs, c.vers),
		          read_file("spl.bin.normal.out"))
		        << describe(args);
		EXPECT_EQ(payload, read_file("spl.bin")) << describe(args);
		EXPECT_FALSE(exists("other.bin.normal.out")) << describe(args);
	}
}

// Without a usable -f the creation has no name: it says so with the bare
// system error text.
TEST_F(Quenmark, CreationWithoutAFileName)
{
	struct Case {
		Args args;
		std::uint32_t vers;
		// = {}: g++ -Wextra wants every member of a partial aggregate
		// initialiser to have one.
		std::string env = {}; // NOLINT(readability-redundant-member-init)
	} const cases[] = {
		{{"-c"}, VERS_DEFAULT},
		{{"-c", "spl.bin"}, VERS_DEFAULT},
		{{"-c", "-f", ""}, VERS_DEFAULT},
		{{"-c", "--", "-f", "spl.bin"}, VERS_DEFAULT},
		// -v takes the word -f as its number: minus hexadecimal f.
		{{"-c", "-v", "-f", "spl.bin"}, 0xFFFFFFF1},
		// The parser's POSIX mode: the options end at the first word
		// that is not one.
		{{"-c", "word", "-f", "spl.bin"}, VERS_DEFAULT, "POSIXLY_CORRECT=1"},
	};
	write_file("spl.bin", "payload");
	for (const auto &c : cases) {
		Opts o;
		o.env = c.env;
		const Result r = run(c.args, o);
		const std::string what = c.env + " " + describe(c.args);
		EXPECT_EQ(2, r.status) << what;
		EXPECT_EQ(info(BOFS_DEFAULT, c.vers, ""), r.out) << what;
		EXPECT_EQ(sys_err("", ENOENT), r.err) << what;
		EXPECT_FALSE(exists("spl.bin.normal.out")) << what;
	}
}

// --- Header creation ------------------------------------------------------

// Up to 180048 bytes the output is the header and the payload; one byte
// more is refused before any output is made.
TEST_F(Quenmark, PayloadSizesAroundTheLimit)
{
	for (std::size_t n : {0u, 1u, 180048u, 180049u, 250000u}) {
		const bool fits = n <= 180048;
		const std::string payload = random_bytes(n, 3);
		write_file("spl.bin", payload);
		fs::remove(path("spl.bin.normal.out"));
		const Result r = run({"-c", "-f", "spl.bin"});
		EXPECT_EQ(fits ? 0 : 2, r.status) << n;
		EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, "spl.bin") +
		                  (fits ? written("spl.bin") : ""),
		          r.out)
		        << n;
		EXPECT_EQ(fits ? "" : TOO_LARGE, r.err) << n;
		if (fits) {
			EXPECT_EQ(created(payload), read_file("spl.bin.normal.out")) << n;
		} else {
			EXPECT_FALSE(exists("spl.bin.normal.out")) << n;
		}
	}
}

TEST_F(Quenmark, ExistingOutputIsReplacedAndRunsRepeat)
{
	const std::string payload = random_bytes(2000, 5);
	write_file("spl.bin", payload);
	write_file("spl.bin.normal.out", random_bytes(300000, 6));

	ASSERT_EQ(0, run({"-c", "-f", "spl.bin"}).status);
	const std::string first = read_file("spl.bin.normal.out");
	EXPECT_EQ(created(payload), first);

	ASSERT_EQ(0, run({"-c", "-f", "spl.bin"}).status);
	EXPECT_EQ(first, read_file("spl.bin.normal.out"));
}

// A new image gets the mode of any new file, 0666 less the umask.
TEST_F(Quenmark, NewOutputTakesTheUmask)
{
	write_file("spl.bin", random_bytes(500, 8));
	for (const mode_t mask : {022, 002, 077}) {
		fs::remove(path("spl.bin.normal.out"));
		const mode_t old = umask(mask);
		const Result r = run({"-c", "-f", "spl.bin"});
		umask(old);
		ASSERT_EQ(0, r.status) << r.err;
		struct stat st;
		ASSERT_EQ(0, stat(path("spl.bin.normal.out").c_str(), &st));
		EXPECT_EQ(0666 & ~mask, st.st_mode & 07777) << std::oct << mask;
	}
}

TEST_F(Quenmark, OutputLiesBesideTheInput)
{
	fs::create_directory(path("sub"));
	const std::string payload = random_bytes(700, 7);
	write_file("sub/spl.bin", payload);
	const Result r = run({"-c", "-f", "sub/spl.bin"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, "sub/spl.bin") +
	                  written("sub/spl.bin"),
	          r.out);
	EXPECT_EQ(created(payload), read_file("sub/spl.bin.normal.out"));
	EXPECT_FALSE(exists("spl.bin.normal.out"));
}

TEST_F(Quenmark, CreationFailures)
{
	const FailureCase cases[] = {
		{"missing input", "nope.bin", [] {}, sys_err("nope.bin", ENOENT)},
		{"input is a directory", "adir",
		 [this] { fs::create_directory(path("adir")); },
		 sys_err("adir", EISDIR)},
		{"unreadable input", "secret.bin",
		 [this] {
			 write_file("secret.bin", "secret");
			 fs::permissions(path("secret.bin"), fs::perms::none);
		 },
		 sys_err("secret.bin", EACCES), true},
		{"output cannot be created", "spl.bin",
		 [this] {
			 write_file("spl.bin", "payload");
			 fs::create_directory(path("spl.bin.normal.out"));
		 },
		 sys_err("spl.bin.normal.out", EISDIR)},
		{"write fails", "spl.bin",
		 [this] {
			 write_file("spl.bin", "payload");
			 fs::create_symlink("/dev/full", path("spl.bin.normal.out"));
		 },
		 sys_err("spl.bin.normal.out", ENOSPC)},
	};
	for (const auto &c : cases) {
		clear();
		c.setup();
		Opts o;
		o.unprivileged = c.unprivileged;
		const Result r = run({"-c", "-f", c.name}, o);
		EXPECT_EQ(2, r.status) << c.what;
		EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, c.name), r.out) << c.what;
		EXPECT_EQ(c.err, r.err) << c.what;
		if (c.name != "spl.bin") {
			EXPECT_FALSE(exists(c.name + ".normal.out")) << c.what;
		}
	}
}

// --- Image header fix -----------------------------------------------------

TEST_F(Quenmark, FixesAnImageMadeByTheCreation)
{
	const std::string payload = random_bytes(4000, 8);
	write_file("spl.bin", payload);
	ASSERT_EQ(0, run({"-c", "-a", "300000", "-v", "2", "-f", "spl.bin"}).status);
	const std::string image = read_file("spl.bin.normal.out");

	const Result r = run({"-i", "-f", "spl.bin.normal.out"});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(fixed("spl.bin.normal.out"), r.out);
	EXPECT_EQ("", r.err);
	const std::string after = read_file("spl.bin.normal.out");
	EXPECT_EQ(fixed_image(image), after);
	// Only the backup address and the checksum field changed.
	EXPECT_EQ(created(payload, BOFS_DEFAULT, 2).substr(8, 0x290 - 8),
	          after.substr(8, 0x290 - 8));
	EXPECT_EQ(std::string("\x5A\x5A\x5A\x5A"), after.substr(0x290, 4));
}

TEST_F(Quenmark, OptionsOfTheFix)
{
	struct Case {
		Args args;
		std::uint32_t bofs;
	} const cases[] = {
		{{"-i"}, BOFS_DEFAULT},
		{{"-i", "-a", "400000"}, 0x400000},
		{{"-i", "-v", "7"}, BOFS_DEFAULT},
		{{"-i", "-a", "0"}, BOFS_DEFAULT},
		{{"--fix", "--spl-bak-addr=10"}, 0x10},
		{{"-c", "-i"}, BOFS_DEFAULT},
		// The last -f counts.
		{{"-i", "-f", "other.img"}, BOFS_DEFAULT},
	};
	std::string image = random_bytes(3000, 9);
	put32(image, 0x004, 0x12345678);
	for (const auto &c : cases) {
		write_file("img", image);
		write_file("other.img", image);
		Args args = c.args;
		args.insert(args.end(), {"-f", "img"});
		const Result r = run(args);
		EXPECT_EQ(0, r.status) << describe(args);
		EXPECT_EQ(fixed("img"), r.out) << describe(args);
		EXPECT_EQ("", r.err) << describe(args);
		EXPECT_EQ(fixed_image(image, c.bofs), read_file("img"))
		        << describe(args);
		EXPECT_FALSE(exists("img.normal.out")) << describe(args);
		EXPECT_EQ(image, read_file("other.img")) << describe(args);
	}
}

TEST_F(Quenmark, FixingTwiceIsFixingOnce)
{
	const std::string image = random_bytes(2048, 10);
	write_file("img", image);
	ASSERT_EQ(0, run({"-i", "-a", "400000", "-f", "img"}).status);
	ASSERT_EQ(0, run({"-i", "-a", "400000", "-f", "img"}).status);
	EXPECT_EQ(fixed_image(image, 0x400000), read_file("img"));
}

// A file shorter than a header grows to one: its bytes are kept but for the
// two fields, and the rest is zero.
TEST_F(Quenmark, FixOfAShortFile)
{
	for (std::size_t n : {0u, 100u, 700u, 1023u}) {
		const std::string image = random_bytes(n, 11);
		write_file("img", image);
		const Result r = run({"-i", "-f", "img"});
		EXPECT_EQ(0, r.status) << n;
		EXPECT_EQ(fixed("img"), r.out) << n;
		const std::string after = read_file("img");
		EXPECT_EQ(1024u, after.size()) << n;
		EXPECT_EQ(fixed_image(image), after) << n;
	}
}

TEST_F(Quenmark, FixFailures)
{
	struct Case {
		const char *what;
		Args args;
		std::function<void()> setup;
		std::string err;
		bool unprivileged = false;
	};
	const std::string image = random_bytes(1500, 12);
	const Case cases[] = {
		{"missing image", {"-i", "-f", "nope.img"}, [] {},
		 sys_err("nope.img", ENOENT)},
		{"no name", {"-i"}, [] {}, sys_err("", ENOENT)},
		{"bare word is no name", {"-i", "img"},
		 [&] { write_file("img", image); }, sys_err("", ENOENT)},
		{"image is a directory", {"-i", "-f", "adir"},
		 [this] { fs::create_directory(path("adir")); },
		 sys_err("adir", EISDIR)},
		{"read-only image", {"-i", "-f", "img"},
		 [&] {
			 write_file("img", image);
			 fs::permissions(path("img"), fs::perms::owner_read |
			                                      fs::perms::group_read |
			                                      fs::perms::others_read);
		 },
		 sys_err("img", EACCES), true},
		{"write fails", {"-i", "-f", "/dev/full"}, [] {},
		 sys_err("/dev/full", ENOSPC)},
	};
	for (const auto &c : cases) {
		clear();
		c.setup();
		Opts o;
		o.unprivileged = c.unprivileged;
		const Result r = run(c.args, o);
		EXPECT_EQ(2, r.status) << c.what;
		EXPECT_EQ("", r.out) << c.what;
		EXPECT_EQ(c.err, r.err) << c.what;
		EXPECT_FALSE(exists("nope.img")) << c.what;
		if (exists("img")) {
			EXPECT_EQ(image, read_file("img")) << c.what;
		}
	}
}

// --- Reading whole inputs, writing whole outputs, refusing long names ------

// A FIFO hands the payload over in pieces; all of them must be read before
// the header is written, and an oversized one is refused however it comes.
TEST_F(Quenmark, PayloadFromAFifoFedInPieces)
{
	struct Case {
		std::size_t size, piece;
		int pause_ms;
	} const cases[] = {
		{60000, 20000, 20},
		{240000, 60000, 20},
	};
	for (const auto &c : cases) {
		const bool fits = c.size <= 180048;
		clear();
		const std::string payload = random_bytes(c.size, 13);
		std::thread feeder = feed_fifo("spl.fifo", payload, c.piece, c.pause_ms);
		const Result r = run({"-c", "-f", "spl.fifo"});
		feeder.join();
		EXPECT_EQ(fits ? 0 : 2, r.status) << c.size;
		EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, "spl.fifo") +
		                  (fits ? written("spl.fifo") : ""),
		          r.out)
		        << c.size;
		EXPECT_EQ(fits ? "" : TOO_LARGE, r.err) << c.size;
		if (fits) {
			EXPECT_EQ(created(payload), read_file("spl.fifo.normal.out"))
			        << c.size;
		} else {
			EXPECT_FALSE(exists("spl.fifo.normal.out")) << c.size;
		}
	}
}

// Binds a Unix socket to the file name at where: returns its descriptor,
// or -1.
int socket_at(const std::string &where)
{
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	if (where.size() >= sizeof a.sun_path)
		return -1;
	memcpy(a.sun_path, where.c_str(), where.size() + 1);
	const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0)
		return -1;
	return fd;
}

// The fix reads the header and writes it back where it was read: a FIFO,
// a socket or a terminal cannot be sought, so it is refused before any of
// its bytes are taken. Standard error closed or not, the FIFO's data stay
// as they were: not one byte read, and no message written into it. A
// writer waiting for a reader is not let through either, and its data
// reach the reader that comes after.
TEST_F(Quenmark, FixRefusesWhatCannotBeSought)
{
	for (std::size_t n : {100u, 2000u})
		for (bool close_err : {false, true}) {
			const std::string what =
			        std::to_string(n) + (close_err ? " bytes, 2>&-" : " bytes");
			clear();
			ASSERT_EQ(0, mkfifo(path("p").c_str(), 0600)) << strerror(errno);
			// Holding both ends, the test can fill the FIFO before the
			// run and empty it after.
			const int fd = open(path("p").c_str(), O_RDWR | O_NONBLOCK);
			ASSERT_LE(0, fd) << strerror(errno);
			const std::string data = random_bytes(n, 16);
			ASSERT_EQ(static_cast<ssize_t>(n), write(fd, data.data(), n));

			Opts o;
			o.close_err = close_err;
			const Result r = run({"-i", "-f", "p"}, o);
			EXPECT_EQ(2, r.status) << what;
			EXPECT_EQ("", r.out) << what;
			EXPECT_EQ(close_err ? "" : sys_err("p", ESPIPE), r.err) << what;

			std::string left(n + 100, '\0');
			const ssize_t got = read(fd, left.data(), left.size());
			left.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
			EXPECT_EQ(data, left) << what;
			close(fd);
		}

	{
		clear();
		ASSERT_EQ(0, mkfifo(path("p").c_str(), 0600)) << strerror(errno);
		const std::string data = "data";
		std::atomic<bool> opened{false};
		ssize_t wrote = -1;
		// Blocked in its open until a reader comes.
		std::thread writer([&] {
			const int fd = open(path("p").c_str(), O_WRONLY);
			opened = true;
			if (fd >= 0) {
				wrote = write(fd, data.data(), data.size());
				close(fd);
			}
		});
		const Result r = run({"-i", "-f", "p"});
		EXPECT_EQ(2, r.status);
		EXPECT_EQ("", r.out);
		EXPECT_EQ(sys_err("p", ESPIPE), r.err);
		EXPECT_FALSE(opened) << "the run let the writer through";

		// The reader that comes after gets the data; it does not wait
		// for a writer, since that may have gone with its data already.
		const int fd = open(path("p").c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_LE(0, fd) << strerror(errno);
		std::string got;
		pollfd pfd{fd, POLLIN, 0};
		char buf[64];
		ssize_t k = 1;
		while (k > 0 && poll(&pfd, 1, 2000) > 0) {
			k = read(fd, buf, sizeof buf);
			got.append(buf, k > 0 ? static_cast<std::size_t>(k) : 0);
		}
		writer.join();
		close(fd);
		EXPECT_EQ(data, got);
		EXPECT_EQ(static_cast<ssize_t>(data.size()), wrote);
	}

	const int sock = socket_at(path("sock"));
	ASSERT_LE(0, sock) << strerror(errno);
	const int master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_LE(0, master) << strerror(errno);
	ASSERT_EQ(0, grantpt(master));
	ASSERT_EQ(0, unlockpt(master));
	const std::string tty = ptsname(master);
	for (const std::string &name : {std::string("sock"), tty}) {
		const Result r = run({"-i", "-f", name});
		EXPECT_EQ(2, r.status) << name;
		EXPECT_EQ("", r.out) << name;
		EXPECT_EQ(sys_err(name, ESPIPE), r.err) << name;
	}
	close(master);
	close(sock);
}

// A file-size limit lets the first write through in part and refuses the
// next: that is a failure, and the output is left as far as it got.
TEST_F(Quenmark, ShortWriteUnderAFileSizeLimit)
{
	const std::string payload = random_bytes(3000, 15);
	write_file("spl.bin", payload);
	for (rlim_t limit : {512u, 1124u}) {
		fs::remove(path("spl.bin.normal.out"));
		Opts o;
		o.fsize = limit;
		const Result r = run({"-c", "-f", "spl.bin"}, o);
		EXPECT_EQ(2, r.status) << limit;
		EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, "spl.bin"), r.out) << limit;
		EXPECT_EQ(sys_err("spl.bin.normal.out", EFBIG), r.err) << limit;
		EXPECT_EQ(created(payload).substr(0, limit),
		          read_file("spl.bin.normal.out"))
		        << limit;
	}

	write_file("img", "");
	Opts o;
	o.fsize = 100;
	const Result r = run({"-i", "-f", "img"}, o);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ(sys_err("img", EFBIG), r.err);
	EXPECT_EQ(fixed_image("").substr(0, 100), read_file("img"));
}

// A name of len characters that leads to name_in_dir: the folder, as many
// slashes as it takes, then the file's own name.
std::string padded_name(std::size_t len, const std::string &name_in_dir)
{
	return "." + std::string(len - 1 - name_in_dir.size(), '/') + name_in_dir;
}

TEST_F(Quenmark, OverlongNamesAreRefused)
{
	const std::string too_long_for_record =
	        "File name too long! Maximum allowed length is 4095 characters.\n";
	const std::string too_long_for_output =
	        "File name too long for the output file! "
	        "Maximum allowed length is 4084 characters.\n";
	const std::string payload = random_bytes(900, 18);
	write_file("spl.bin", payload);
	write_file("img", "");

	// Longer than the record holds: refused before any job starts.
	for (const Args &args :
	     {Args{"-c", "-f", padded_name(4096, "spl.bin")},
	      Args{"-i", "--file", padded_name(5000, "img")}}) {
		const Result r = run(args);
		EXPECT_EQ(2, r.status) << describe(args);
		EXPECT_EQ("", r.out) << describe(args);
		EXPECT_EQ(too_long_for_record, r.err) << describe(args);
		EXPECT_FALSE(exists("spl.bin.normal.out")) << describe(args);
		EXPECT_EQ("", read_file("img")) << describe(args);
	}

	// The record holds it, but ".normal.out" does not fit behind it.
	for (std::size_t len : {4085u, 4095u}) {
		const std::string name = padded_name(len, "spl.bin");
		const Result r = run({"-c", "-f", name});
		EXPECT_EQ(2, r.status) << len;
		EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, name), r.out) << len;
		EXPECT_EQ(too_long_for_output, r.err) << len;
		EXPECT_FALSE(exists("spl.bin.normal.out")) << len;
	}

	// The longest names that fit still work.
	const std::string spl_name = padded_name(4084, "spl.bin");
	Result r = run({"-c", "-f", spl_name});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(info(BOFS_DEFAULT, VERS_DEFAULT, spl_name) + written(spl_name),
	          r.out);
	EXPECT_EQ(created(payload), read_file("spl.bin.normal.out"));

	const std::string img_name = padded_name(4095, "img");
	r = run({"-i", "-f", img_name});
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(fixed(img_name), r.out);
	EXPECT_EQ(fixed_image(""), read_file("img"));
}

} // namespace
