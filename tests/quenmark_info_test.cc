// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark-info on images that the built quenmark
// makes, on damaged and hostile copies of them, and on files it cannot read.
#include <cerrno>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using namespace e2e;

const std::string SYNOPSIS = "usage: quenmark-info FILE...\n";
const std::string OK = "crc: ok\n";
const std::string EMMC = "crc: emmc marker, not checked\n";
const std::string UNCHECKED = "crc: not checked, file too short\n";
const std::string OUT_OF_BOUNDS = "crc: not checked, payload out of bounds\n";
const std::string SOFS = "flag: sofs is not 0x240\n";
const std::string POFS = "flag: pofs is not 0x400\n";
const std::string PLEN = "flag: plen is over 180048\n";
const std::string SHORT_HDR = "flag: file is shorter than 1024 bytes\n";
const std::string SHORT_PAYLOAD = "flag: file is shorter than pofs + plen\n";
const std::string LONGER = "note: file goes on after the payload\n";

std::string mismatch(std::uint32_t crc)
{
	char buf[64];
	snprintf(buf, sizeof buf, "crc: mismatch, computed 0x%08x\n", crc);
	return buf;
}

std::uint32_t crc_of(const std::string &bytes)
{
	return zlib_crc32(reinterpret_cast<const unsigned char *>(bytes.data()),
	                  bytes.size());
}

// The largest image that quenmark -c makes, and one byte more: the most
// that quenmark-info may read of any file.
constexpr std::uint64_t READ_MAX = 1024 + 180048 + 1;

// The report on the file name holding image: its name and the six fields
// as the image's bytes hold them (zero where the image ends early), then
// the given verdict and flag lines.
std::string report(const std::string &name, std::string image,
                   const std::string &tail)
{
	image.resize(1024, '\0');
	std::string s = "file: " + name + "\n";
	const struct {
		const char *name;
		std::size_t off;
	} fields[] = {{"sofs", 0x000}, {"bofs", 0x004}, {"vers", 0x284},
	              {"plen", 0x288}, {"pofs", 0x28C}, {"pcrc", 0x290}};
	for (const auto &f : fields) {
		std::uint32_t v = 0;
		for (int i = 3; i >= 0; i--)
			v = v << 8 | static_cast<unsigned char>(image[f.off + i]);
		char line[32];
		snprintf(line, sizeof line, "%s: 0x%08x\n", f.name, v);
		s += line;
	}
	return s + tail;
}

class QuenmarkInfo : public Quenmark {
protected:
	Result info_run(const Args &args, const Opts &o = {}) const
	{
		return run_bin(QUENMARK_INFO_BIN, args, o);
	}

	// Makes name.normal.out from payload with the built quenmark -c and
	// returns its bytes.
	std::string make_image(const std::string &name, const std::string &payload,
	                       const Args &opts = {})
	{
		write_file(name, payload);
		Args args = {"-c", "-f", name};
		args.insert(args.end(), opts.begin(), opts.end());
		const Result r = run(args);
		EXPECT_EQ(0, r.status) << r.err;
		return read_file(name + ".normal.out");
	}

	// A command line and all that quenmark-info must answer to it.
	struct Expected {
		Args args;
		int status;
		std::string out, err;
	};

	// Runs quenmark-info on each command line and checks everything it
	// says.
	void expect_runs(const std::vector<Expected> &runs) const
	{
		for (const auto &e : runs) {
			const Result r = info_run(e.args);
			EXPECT_EQ(e.status, r.status) << describe(e.args);
			EXPECT_EQ(e.out, r.out) << describe(e.args);
			EXPECT_EQ(e.err, r.err) << describe(e.args);
		}
	}

	// Runs quenmark-info on one file and checks everything it says.
	void expect_report(const std::string &name, const std::string &image,
	                   const std::string &tail, int status,
	                   const std::string &what)
	{
		const Result r = info_run({name});
		EXPECT_EQ(status, r.status) << what;
		EXPECT_EQ(report(name, image, tail), r.out) << what;
		EXPECT_EQ("", r.err) << what;
	}

	// Runs quenmark-info on the file name under the fault shim's trace and
	// sets bytes to what the read calls delivered from it, summed over
	// every descriptor opened on name.
	Result counted_run(const std::string &name, std::uint64_t &bytes) const
	{
		const std::string log = path("reads.trace");
		fs::remove(log);
		Opts o;
		o.trace = log;
		Result r = info_run({name}, o);
		bytes = 0;
		std::ifstream in(log);
		std::set<long> fds; // open on name
		for (std::string line; std::getline(in, line);) {
			std::istringstream words(line);
			std::string kind;
			std::string sym;
			unsigned n = 0;
			long fd = -1;
			words >> kind >> n >> fd >> sym;
			if (kind == "open") {
				std::string opened;
				words.get(); // the blank before the path
				std::getline(words, opened);
				if (opened == name && fd >= 0)
					fds.insert(fd);
			} else if (kind == "close") {
				fds.erase(fd);
			} else if (kind == "read" && fds.count(fd)) {
				long long count = 0;
				long long result = 0;
				words >> count >> result;
				if (result > 0)
					bytes += static_cast<std::uint64_t>(result);
			}
		}
		EXPECT_FALSE(in.bad()) << log;
		return r;
	}
};

// --- Images as quenmark makes them -------------------------------------------

TEST_F(QuenmarkInfo, ImagesMadeByTheCreationAreConsistent)
{
	struct Case {
		std::size_t size;
		Args opts;
	} const cases[] = {
		{0, {}},
		{20000, {"-a", "400000", "-v", "01010102"}},
		{180048, {}},
	};
	for (const auto &c : cases) {
		clear();
		const std::string image =
		        make_image("spl.bin", random_bytes(c.size, 20), c.opts);
		expect_report("spl.bin.normal.out", image, OK, 0,
		              std::to_string(c.size));
	}
}

TEST_F(QuenmarkInfo, FixedImageCarriesTheMarker)
{
	make_image("spl.bin", random_bytes(5000, 21));
	ASSERT_EQ(0, run({"-i", "-a", "300000", "-f", "spl.bin.normal.out"}).status);
	const std::string image = read_file("spl.bin.normal.out");
	ASSERT_EQ(std::string(4, '\x5A'), image.substr(0x290, 4));
	expect_report("spl.bin.normal.out", image, EMMC, 0, "fixed");
}

TEST_F(QuenmarkInfo, FlippedPayloadByteIsAMismatch)
{
	const std::string payload = random_bytes(3000, 22);
	std::string image = make_image("spl.bin", payload);
	for (std::size_t at : {std::size_t{1024}, image.size() - 1}) {
		std::string bad = image;
		bad[at] = static_cast<char>(bad[at] ^ 0x01);
		write_file("bad.img", bad);
		expect_report("bad.img", bad, mismatch(crc_of(bad.substr(1024))), 1,
		              std::to_string(at));
	}
	// A reserved header byte is outside the payload: still right.
	image[0x100] = '\x01';
	write_file("rsv.img", image);
	expect_report("rsv.img", image, OK, 0, "reserved byte");
}

// --- Damaged files --------------------------------------------------------

TEST_F(QuenmarkInfo, TruncatedAndExtendedImages)
{
	const std::string image = make_image("spl.bin", random_bytes(4000, 23));
	struct Case {
		std::size_t size;
		std::string tail;
		int status;
	} const cases[] = {
		{image.size() - 1, UNCHECKED + SHORT_PAYLOAD, 1},
		{1024, UNCHECKED + SHORT_PAYLOAD, 1},
		{1023, UNCHECKED + SHORT_HDR + SHORT_PAYLOAD, 1},
		// Cut before plen and pofs: they read as 0.
		{600, UNCHECKED + POFS + SHORT_HDR, 1},
		{0, UNCHECKED + SOFS + POFS + SHORT_HDR, 1},
	};
	for (const auto &c : cases) {
		const std::string cut = image.substr(0, c.size);
		write_file("cut.img", cut);
		expect_report("cut.img", cut, c.tail, c.status, std::to_string(c.size));
	}

	// More after the payload is worth a note, not a fault.
	const std::string longer = image + random_bytes(70000, 24);
	write_file("long.img", longer);
	expect_report("long.img", longer, OK + LONGER, 0, "longer");
}

// Headers that quenmark would never write: plen and pofs hold anything.
// A payload within the largest image is read and checked; any other is
// not read at all, and the file's size answers for its length.
TEST_F(QuenmarkInfo, HostileHeaders)
{
	const std::string base = make_image("spl.bin", random_bytes(1000, 25));
	struct Case {
		const char *what;
		std::uint32_t sofs, plen, pofs;
		std::size_t size; // of the whole file
		bool right_crc;   // set pcrc to the CRC of the plen bytes at pofs
		std::string tail;
		int status;
		std::uint64_t read; // bytes that quenmark-info reads of the file
	};
	const Case cases[] = {
		{"plen and pofs all ones", 0x240, 0xFFFFFFFF, 0xFFFFFFFF, 5000, false,
		 OUT_OF_BOUNDS + POFS + PLEN + SHORT_PAYLOAD, 1, 1024},
		{"plen all ones", 0x240, 0xFFFFFFFF, 0x400, 5000, false,
		 OUT_OF_BOUNDS + PLEN + SHORT_PAYLOAD, 1, 1024},
		{"plen over the limit, payload whole", 0x240, 180049, 0x400,
		 1024 + 180049, true, OUT_OF_BOUNDS + PLEN, 1, 1024},
		{"payload ends one byte past the largest image", 0x240, 180048,
		 0x401, 0x401 + 180048 + 7, true, OUT_OF_BOUNDS + POFS + LONGER, 1,
		 1024},
		// The rest of the header is no excess.
		{"payload inside the header", 0x240, 0x100, 0x10, 1024, true,
		 OK + POFS, 1, 1024},
		{"payload far behind the header", 0x240, 100, 0x20000, 0x20000 + 100,
		 true, OK + POFS, 1, 0x20000 + 100},
		{"sofs", 0x1240, 1000, 0x400, 2024 + 5000, true, OK + SOFS + LONGER,
		 1, 2025},
	};
	for (const auto &c : cases) {
		std::string img = base;
		img.resize(c.size);
		for (std::size_t i = base.size(); i < img.size(); i++)
			img[i] = static_cast<char>(i * 13);
		put32(img, 0x000, c.sofs);
		put32(img, 0x288, c.plen);
		put32(img, 0x28C, c.pofs);
		put32(img, 0x290, c.right_crc ? crc_of(img.substr(c.pofs, c.plen))
		                              : 0x12345678);
		write_file("h.img", img);
		expect_report("h.img", img, c.tail, c.status, c.what);
		std::uint64_t read = 0;
		const Result r = counted_run("h.img", read);
		EXPECT_EQ(report("h.img", img, c.tail), r.out) << c.what;
		EXPECT_EQ(c.read, read) << c.what;
	}
}

// A sparse file of 4 GiB whose header claims a payload to its end: the
// header alone is read, and the file's size decides the length lines.
TEST_F(QuenmarkInfo, SparseFileOf4GiBIsJudgedFromItsHeader)
{
	std::string hdr = make_image("spl.bin", random_bytes(300, 31)).substr(0, 1024);
	put32(hdr, 0x288, 0xFFFFFBFF); // the payload ends at 4 GiB - 1
	struct Case {
		std::uint64_t size;
		std::string tail;
	} const cases[] = {
		{0x100000000, OUT_OF_BOUNDS + PLEN + LONGER},
		{0xFFFFFFFF, OUT_OF_BOUNDS + PLEN},
		{0xFFFFFFFE, OUT_OF_BOUNDS + PLEN + SHORT_PAYLOAD},
	};
	for (const auto &c : cases) {
		write_file("big.img", hdr);
		fs::resize_file(path("big.img"), c.size);
		std::uint64_t read = 0;
		const Result r = counted_run("big.img", read);
		EXPECT_EQ(1, r.status) << c.size;
		EXPECT_EQ(report("big.img", hdr, c.tail), r.out) << c.size;
		EXPECT_EQ("", r.err) << c.size;
		EXPECT_EQ(1024u, read) << c.size;
	}
}

// A stream's length is known only where it ends: one that goes on past the
// bound is read up to READ_MAX, and the report claims only what the bytes
// read prove. The feeders write far more than that and stop when
// quenmark-info closes its end.
TEST_F(QuenmarkInfo, StreamsAreReadNoFurtherThanTheBound)
{
	const std::string image = make_image("spl.bin", random_bytes(50000, 32));
	const std::string flood = random_bytes(4 << 20, 33);
	std::string huge = image.substr(0, 1024);
	put32(huge, 0x288, 0xFFFFFBFF);
	std::string early = huge; // a payload that ends before the bound
	put32(early, 0x288, 180049);
	put32(early, 0x28C, 0);
	struct Case {
		const char *what;
		std::string bytes; // what the feeder writes
		std::string tail;
		int status;
		std::uint64_t read;
	} const cases[] = {
		{"payload out of bounds", huge + flood, OUT_OF_BOUNDS + PLEN, 1,
		 READ_MAX},
		{"out of bounds, ends after the payload", early + flood,
		 OUT_OF_BOUNDS + POFS + PLEN + LONGER, 1, READ_MAX},
		{"out of bounds, ends before the bound", huge + flood.substr(0, 4000),
		 OUT_OF_BOUNDS + PLEN + SHORT_PAYLOAD, 1, 5024},
		{"image and more", image + flood, OK + LONGER, 0, image.size() + 1},
	};
	for (const auto &c : cases) {
		clear();
		std::thread feeder = feed_fifo("s.fifo", c.bytes, 1 << 16, 0);
		std::uint64_t read = 0;
		const Result r = counted_run("s.fifo", read);
		feeder.join();
		EXPECT_EQ(c.status, r.status) << c.what;
		EXPECT_EQ(report("s.fifo", c.bytes, c.tail), r.out) << c.what;
		EXPECT_EQ("", r.err) << c.what;
		EXPECT_EQ(c.read, read) << c.what;
	}
}

// Endless random bytes: whatever the header they make, the read stops at
// the bound.
TEST_F(QuenmarkInfo, RandomDeviceIsReadNoFurtherThanTheBound)
{
	if (access("/dev/urandom", R_OK) != 0)
		GTEST_SKIP() << "no /dev/urandom";
	std::uint64_t read = 0;
	const Result r = counted_run("/dev/urandom", read);
	EXPECT_EQ(1, r.status); // sofs is 0x240 only once in 2^32 runs
	EXPECT_EQ(0u, r.out.rfind("file: /dev/urandom\nsofs: 0x", 0)) << r.out;
	EXPECT_EQ("", r.err);
	EXPECT_GE(read, 1024u);
	EXPECT_LE(read, READ_MAX);
}

// --- Files it cannot read, and files read in pieces ------------------------

TEST_F(QuenmarkInfo, UnreadableFiles)
{
	const FailureCase cases[] = {
		{"missing", "nope.img", [] {}, sys_err("nope.img", ENOENT)},
		{"empty name", "", [] {}, sys_err("", ENOENT)},
		{"directory", "adir", [this] { fs::create_directory(path("adir")); },
		 sys_err("adir", EISDIR)},
		{"no permission", "secret.img",
		 [this] {
			 write_file("secret.img", std::string(2000, 'x'));
			 fs::permissions(path("secret.img"), fs::perms::none);
		 },
		 sys_err("secret.img", EACCES), true},
	};
	for (const auto &c : cases) {
		clear();
		c.setup();
		Opts o;
		o.unprivileged = c.unprivileged;
		const Result r = info_run({c.name}, o);
		EXPECT_EQ(2, r.status) << c.what;
		EXPECT_EQ("", r.out) << c.what;
		EXPECT_EQ(c.err, r.err) << c.what;
	}
}

TEST_F(QuenmarkInfo, ImageFromAFifoFedInPieces)
{
	const std::string image = make_image("spl.bin", random_bytes(50000, 26));
	std::thread feeder = feed_fifo("img.fifo", image, 20000, 40);
	const Result r = info_run({"img.fifo"});
	feeder.join();
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(report("img.fifo", image, OK), r.out);
	EXPECT_EQ("", r.err);
}

// Reads that come up short or are interrupted are carried on; one that
// fails, at the header or further on, is reported and gives no report.
TEST_F(QuenmarkInfo, ReadFaults)
{
	const std::string image = make_image("spl.bin", random_bytes(3000, 30));
	struct Case {
		std::string faults;
		int status;
		std::string out, err;
	} const cases[] = {
		{"read:1:intr", 0, report("img", image, OK), ""},
		{"read:1:short", 0, report("img", image, OK), ""},
		{"read:2:short,read:3:intr", 0, report("img", image, OK), ""},
		{"read:1:5", 2, "", sys_err("img", EIO)},
		{"read:2:5", 2, "", sys_err("img", EIO)},
	};
	write_file("img", image);
	for (const auto &c : cases) {
		Opts o;
		o.faults = c.faults;
		const Result r = info_run({"img"}, o);
		EXPECT_EQ(c.status, r.status) << c.faults;
		EXPECT_EQ(c.out, r.out) << c.faults;
		EXPECT_EQ(c.err, r.err) << c.faults;
	}
}

// --- Names -------------------------------------------------------------------

// A name cannot make up lines of the report: its control characters and
// backslashes are printed as escapes, every other byte as it is. Messages
// on standard error give the name as it was given.
TEST_F(QuenmarkInfo, NamesAreEscapedInTheReport)
{
	const std::string image = make_image("spl.bin", random_bytes(700, 34));
	struct Case {
		std::string name, shown;
	} const cases[] = {
		{"evil\ncrc: ok\nfile: y", "evil\\ncrc: ok\\nfile: y"},
		{"c\a\b\t\v\f\r.img", "c\\a\\b\\t\\v\\f\\r.img"},
		{"back\\slash\\n", "back\\\\slash\\\\n"},
		{"o\x01\x1b\x1f\x7f.img", "o\\001\\033\\037\\177.img"},
		{"caf\xc3\xa9 ~\x80\xff \"'$.img", "caf\xc3\xa9 ~\x80\xff \"'$.img"},
	};
	for (const auto &c : cases) {
		write_file(c.name, image);
		const Result r = info_run({c.name});
		EXPECT_EQ(0, r.status) << c.shown;
		EXPECT_EQ(report(c.shown, image, OK), r.out) << c.shown;
		EXPECT_EQ("", r.err) << c.shown;
	}

	const std::string gone = "gone\nfile: x\\";
	const Result r = info_run({gone});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("", r.out);
	EXPECT_EQ(sys_err(gone, ENOENT), r.err);
}

// --- Several files, and the command line ----------------------------------

TEST_F(QuenmarkInfo, SeveralFilesCombineTheirStatus)
{
	const std::string good = make_image("spl.bin", random_bytes(2500, 27));
	std::string bad = good;
	bad[2000] = static_cast<char>(bad[2000] ^ 0x80);
	write_file("good.img", good);
	write_file("bad.img", bad);
	const std::string good_report = report("good.img", good, OK);
	const std::string bad_report =
	        report("bad.img", bad, mismatch(crc_of(bad.substr(1024))));

	expect_runs({
		{{"good.img", "good.img"}, 0, good_report + "\n" + good_report, ""},
		{{"good.img", "bad.img"}, 1, good_report + "\n" + bad_report, ""},
		{{"bad.img", "nope.img", "good.img"}, 2,
		 bad_report + "\n" + good_report, sys_err("nope.img", ENOENT)},
		{{"nope.img", "good.img"}, 2, good_report,
		 sys_err("nope.img", ENOENT)},
	});
}

TEST_F(QuenmarkInfo, CommandLine)
{
	const std::string help =
	        SYNOPSIS +
	        "Prints the boot header of each FILE, checks the CRC-32 of its\n"
	        "payload and flags what is out of line.\n"
	        "Exit status: 0 if every header is consistent, 1 if any is not,\n"
	        "2 if a file cannot be read.\n"
	        "-h, --help\tshow this information\n"
	        "    --version\tshow the version\n";
	// The version that the build gives the project.
	const std::string version =
	        std::string("quenmark-info (quenmark) ") + QUENMARK_VERSION + "\n";
	const std::string image = make_image("spl.bin", random_bytes(100, 28));
	expect_runs({
		{{"-h"}, 0, help, ""},
		{{"spl.bin.normal.out", "--help"}, 0, help, ""},
		{{"--he"}, 0, help, ""},
		{{"--version"}, 0, version, ""},
		{{"spl.bin.normal.out", "--vers", "nope.img"}, 0, version, ""},
		{{"-V"}, 2, "", "quenmark-info: invalid option -- 'V'\n" + SYNOPSIS},
		{{"--version=1"}, 2, "",
		 "quenmark-info: option '--version' doesn't allow an argument\n" +
		         SYNOPSIS},
		{{}, 2, "", "quenmark-info: no file given\n" + SYNOPSIS},
		{{"-x", "spl.bin.normal.out"}, 2, "",
		 "quenmark-info: invalid option -- 'x'\n" + SYNOPSIS},
		{{"--help=1"}, 2, "",
		 "quenmark-info: option '--help' doesn't allow an argument\n" +
		         SYNOPSIS},
		{{"--", "-h"}, 2, "", sys_err("-h", ENOENT)},
		{{"--", "spl.bin.normal.out"}, 0,
		 report("spl.bin.normal.out", image, OK), ""},
	});
}

// A report lost on the way out is a failure, not a success.
TEST_F(QuenmarkInfo, ReportThatCannotBeWritten)
{
	make_image("spl.bin", random_bytes(100, 29));
	for (const std::string args : {"spl.bin.normal.out", "-h", "--version"}) {
		const std::string cmd =
		        std::string(QUENMARK_INFO_BIN) + " " + args + " >/dev/full";
		const Result r = run_bin("/bin/sh", {"-c", cmd});
		EXPECT_EQ(2, r.status) << args;
		EXPECT_EQ("", r.out) << args;
		EXPECT_EQ(sys_err("standard output", ENOSPC), r.err) << args;
	}
}

// A standard output closed at the start stays a lost report: the files
// are read all the same, and none of them takes the stream's place.
TEST_F(QuenmarkInfo, ClosedStandardOutputIsALostReport)
{
	make_image("spl.bin", random_bytes(100, 31));
	Opts o;
	o.close_out = true;
	const Result r = info_run({"spl.bin.normal.out", "spl.bin"}, o);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(sys_err("standard output", EBADF), r.err);
}

} // namespace
