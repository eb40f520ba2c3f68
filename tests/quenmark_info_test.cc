// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// End-to-end tests of quenmark-info on images that the built quenmark
// makes, on damaged and hostile copies of them, and on files it cannot read.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_info.h"

namespace {

using namespace e2e;

const std::string SYNOPSIS = "usage: quenmark-info [-j] [-s] [-o OFFSET] "
                              "[-C BUILD] [-x OUT [--force]] FILE...\n";

// The largest image that quenmark -c makes, and one byte more: the most
// that quenmark-info may read of any file.
constexpr std::uint64_t READ_MAX = 1024 + 180048 + 1;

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

// Filler, at the end of an image or a device, holds neither fixed field:
// fewer than 1024 bytes of it are too short, whatever the other fields
// read as (0xFF: a payload out of bounds; 0x5A: the marker), and 1024 of
// it no header.
TEST_F(QuenmarkInfo, FillerIsNoHeader)
{
	const std::string ff(4096, '\xff');
	const std::string fives(1000, '\x5a');
	write_file("ff.img", ff);
	write_file("5a.img", fives);
	const std::string all = SOFS + POFS + PLEN;
	const std::string short_all = UNCHECKED + all + SHORT_HDR + SHORT_PAYLOAD;
	const auto at = [](const std::string &name, const std::string &bytes,
	                   const std::string &tail, std::uint64_t offset) {
		return report(name, bytes.substr(offset), tail, offset);
	};
	expect_runs({
		{{"-o", "3096", "ff.img"}, 1, at("ff.img", ff, short_all, 3096), ""},
		{{"-o", "3073", "ff.img"}, 1, at("ff.img", ff, short_all, 3073), ""},
		{{"-o", "3072", "ff.img"}, 1,
		 at("ff.img", ff, NO_HEADER + all + SHORT_PAYLOAD, 3072), ""},
		{{"5a.img"}, 1, at("5a.img", fives, short_all, 0), ""},
	});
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
		// Exactly a header, whose size alone says the payload is not there.
		{"header alone, plen all ones", 0x240, 0xFFFFFFFF, 0x400, 1024, false,
		 OUT_OF_BOUNDS + PLEN + SHORT_PAYLOAD, 1, 1024},
		// Neither fixed offset: no header, so even a right CRC goes
		// unread, and nothing is said of what follows.
		{"no header", 0x1240, 100, 0x800, 5000, true, NO_HEADER + SOFS + POFS, 1,
		 1024},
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
		std::optional<std::uint64_t> read;
		const Result r = counted_run("h.img", read);
		EXPECT_EQ(report("h.img", img, c.tail), r.out) << c.what;
		expect_read(c.read, read, c.what);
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
		std::optional<std::uint64_t> read;
		const Result r = counted_run("big.img", read);
		EXPECT_EQ(1, r.status) << c.size;
		EXPECT_EQ(report("big.img", hdr, c.tail), r.out) << c.size;
		EXPECT_EQ("", r.err) << c.size;
		expect_read(1024u, read, c.size);
	}
}

// A stream's length is known only where it ends: one that goes on past the
// bound is read up to READ_MAX, and the report claims only what the bytes
// read prove. Most feeders write far more than that and stop when
// quenmark-info closes its end; one hands an image over in pieces, all of
// which must be read.
TEST_F(QuenmarkInfo, StreamsAreReadNoFurtherThanTheBound)
{
	const std::string image = make_image("spl.bin", random_bytes(50000, 32));
	const std::string flood = random_bytes(1 << 20, 33);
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
		std::size_t piece = 1 << 16; // the feeder writes this much at a time
		int pause_ms = 0;            // after a pause of this long
	} const cases[] = {
		{"payload out of bounds", huge + flood, OUT_OF_BOUNDS + PLEN, 1,
		 READ_MAX},
		{"out of bounds, ends after the payload", early + flood,
		 OUT_OF_BOUNDS + POFS + PLEN + LONGER, 1, READ_MAX},
		{"out of bounds, ends before the bound", huge + flood.substr(0, 4000),
		 OUT_OF_BOUNDS + PLEN + SHORT_PAYLOAD, 1, 5024},
		{"image and more", image + flood, OK + LONGER, 0, image.size() + 1},
		{"image fed in pieces", image, OK, 0, image.size(), 20000, 15},
		{"no header, read no further than one", std::string(1 << 20, '\0'),
		 NO_HEADER + SOFS + POFS, 1, 1024},
	};
	for (const auto &c : cases) {
		clear();
		std::thread feeder = feed_fifo("s.fifo", c.bytes, c.piece, c.pause_ms);
		std::optional<std::uint64_t> read;
		const Result r = counted_run("s.fifo", read);
		feeder.join();
		EXPECT_EQ(c.status, r.status) << c.what;
		EXPECT_EQ(report("s.fifo", c.bytes, c.tail), r.out) << c.what;
		EXPECT_EQ("", r.err) << c.what;
		expect_read(c.read, read, c.what);
	}
}

// Endless random bytes make no header (sofs is 0x240 or pofs 0x400 only
// about once in 2^31 runs): the header's bytes alone are read.
TEST_F(QuenmarkInfo, RandomDeviceIsReadNoFurtherThanTheHeader)
{
	if (access("/dev/urandom", R_OK) != 0)
		GTEST_SKIP() << "no /dev/urandom";
	std::optional<std::uint64_t> read;
	const Result r = counted_run("/dev/urandom", read);
	EXPECT_EQ(1, r.status);
	EXPECT_EQ(0u, r.out.rfind("file: /dev/urandom\nsofs: 0x", 0)) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("\n" + NO_HEADER + SOFS + POFS))
	        << r.out;
	EXPECT_EQ("", r.err);
	expect_read(1024u, read, "/dev/urandom");
}

// --- Disk images: headers at an offset, and bytes that hold none ----------

// One header looked for at an offset: the -o argument, the offset it
// means, the verdict and flag lines, the status, and how many bytes are
// read from the offset on.
struct Place {
	std::string arg;
	std::uint64_t offset;
	std::string tail;
	int status;
	std::uint64_t read;
};

// A 2 MiB disk image, zero but for three images: a small one at 0, the
// largest at 1 MiB, and one at an odd offset.
class DiskImage : public QuenmarkInfo {
protected:
	static constexpr std::uint64_t ODD = 0x12345;
	std::string small, large, odd, disk;

	void SetUp() override
	{
		QuenmarkInfo::SetUp();
		small = make_image("small.bin", random_bytes(3000, 50));
		large = make_image("large.bin", random_bytes(180048, 51));
		odd = make_image("odd.bin", random_bytes(5000, 52), {"-a", "400000"});
		disk.assign(2 << 20, '\0');
		disk.replace(0, small.size(), small);
		disk.replace(1 << 20, large.size(), large);
		disk.replace(ODD, odd.size(), odd);
		write_file("disk.img", disk);
	}

	// What lies at offset of the disk, as far as the disk goes.
	std::string at(std::uint64_t offset) const
	{
		return offset < disk.size() ? disk.substr(offset) : "";
	}

	std::vector<Place> places() const
	{
		const std::string past = UNCHECKED + SOFS + POFS + SHORT_HDR;
		return {
			{"0", 0, OK + LONGER, 0, small.size() + 1},
			{"1M", 1 << 20, OK + LONGER, 0, READ_MAX},
			{"0x100000", 1 << 20, OK + LONGER, 0, READ_MAX},
			{"1024K", 1 << 20, OK + LONGER, 0, READ_MAX},
			{"74565", ODD, OK + LONGER, 0, odd.size() + 1},
			{"0x12345", ODD, OK + LONGER, 0, odd.size() + 1},
			// The zeros that fill a disk image hold no header: the
			// empty payload's CRC, 0, is not taken for a right one.
			{"1536K", 3 << 19, NO_HEADER + SOFS + POFS, 1, 1024},
			{"2096640", (2 << 20) - 512, past, 1, 512},
			{"2M", 2 << 20, past, 1, 0},
			{"1G", 1 << 30, past, 1, 0},
			{"0x7fffffffffffffff", 0x7FFFFFFFFFFFFFFF, past, 1, 0},
		};
	}
};

// Nothing before the offset is read, and no more than READ_MAX after it.
TEST_F(DiskImage, HeadersAtOffsetsInAFile)
{
	for (const Place &c : places()) {
		std::optional<std::uint64_t> read;
		const Result r = counted_run("disk.img", read, {"-o", c.arg});
		EXPECT_EQ(c.status, r.status) << c.arg;
		EXPECT_EQ(report("disk.img", at(c.offset), c.tail, c.offset), r.out)
		        << c.arg;
		EXPECT_EQ("", r.err) << c.arg;
		expect_read(c.read, read, c.arg);
	}
}

// A FIFO cannot be sought: the bytes before the offset are read and
// dropped, and the bound counts from the offset.
TEST_F(DiskImage, HeadersAtOffsetsInAStream)
{
	for (const Place &c : places()) {
		clear();
		std::thread feeder = feed_fifo("d.fifo", disk, 1 << 16, 0);
		std::optional<std::uint64_t> read;
		const Result r = counted_run("d.fifo", read, {"--offset", c.arg});
		feeder.join();
		// A stream's end is seen, not sized: one that ends at the offset
		// or before gives what it gave.
		const std::uint64_t dropped = std::min<std::uint64_t>(c.offset, disk.size());
		EXPECT_EQ(c.status, r.status) << c.arg;
		EXPECT_EQ(report("d.fifo", at(c.offset), c.tail, c.offset), r.out)
		        << c.arg;
		EXPECT_EQ("", r.err) << c.arg;
		expect_read(dropped + c.read, read, c.arg);
	}
}

// The disk image as a block device, where the machine lends a loop device.
TEST_F(DiskImage, HeadersAtOffsetsInABlockDevice)
{
	const LoopDevice loop(path("disk.img"));
	if (loop.fd() < 0)
		GTEST_SKIP() << "no loop device: " << loop.why();
	const std::string &dev = loop.path();

	struct stat st;
	ASSERT_EQ(0, stat(dev.c_str(), &st)) << dev;
	EXPECT_TRUE(S_ISBLK(st.st_mode)) << dev;
	for (const Place &c : places()) {
		std::optional<std::uint64_t> read;
		const Result r = counted_run(dev, read, {"-o", c.arg});
		EXPECT_EQ(c.status, r.status) << c.arg;
		EXPECT_EQ(report(dev, at(c.offset), c.tail, c.offset), r.out) << c.arg;
		EXPECT_EQ("", r.err) << c.arg;
		expect_read(c.read, read, c.arg);
	}
}

// Standard input is read where it stands, once: a second - gets what the
// first found. A file named - is ./-.
TEST_F(DiskImage, StandardInput)
{
	const std::string small_report = report("-", small, OK);
	struct Case {
		const char *what;
		Args args;
		std::string in;   // the file standard input is opened on
		bool fifo;        // which a feeder fills with the disk image
		int status;
		std::string out;
	} const cases[] = {
		{"a file", {"-"}, "small.bin.normal.out", false, 0, small_report},
		{"after --", {"--", "-"}, "small.bin.normal.out", false, 0,
		 small_report},
		{"a file, sought", {"-o", "1M", "-"}, "disk.img", false, 0,
		 report("-", large, OK + LONGER, 1 << 20)},
		{"a FIFO, read once", {"-", "large.bin.normal.out", "-"}, "d.fifo",
		 true, 0,
		 report("-", small, OK + LONGER) + "\n" +
		         report("large.bin.normal.out", large, OK) + "\n" +
		         report("-", small, OK + LONGER)},
		{"a FIFO, read past", {"-o", "0x12345", "-", "-"}, "d.fifo", true, 0,
		 report("-", odd, OK + LONGER, ODD) + "\n" +
		         report("-", odd, OK + LONGER, ODD)},
		{"no name", {"./-"}, "disk.img", false, 0,
		 report("./-", small, OK)},
	};
	write_file("-", small);
	for (const auto &c : cases) {
		Opts o;
		o.stdin_from = c.in;
		const Result r = fed_run(c.fifo, "d.fifo", disk,
		                         [&] { return info_run(c.args, o); });
		EXPECT_EQ(c.status, r.status) << c.what;
		EXPECT_EQ(c.out, r.out) << c.what;
		EXPECT_EQ("", r.err) << c.what;
	}

	// Where standard input stands is where it starts, and the offset
	// counts from there.
	const Result from_within = run_bin(
	        "/bin/sh", {"-c", "(head -c 983040 >/dev/null; exec " + info_cmd() +
	                                  " -o 64K -) <disk.img"});
	EXPECT_EQ(0, from_within.status);
	EXPECT_EQ(report("-", large, OK + LONGER, 64 << 10), from_within.out);
	EXPECT_EQ("", from_within.err);

	// A closed standard input cannot be read, once or twice.
	const Result r = run_bin(
	        "/bin/sh", {"-c", "exec " + info_cmd() +
	                                  " - small.bin.normal.out - <&-"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(report("small.bin.normal.out", small, OK), r.out);
	EXPECT_EQ(sys_err("-", EBADF) + sys_err("-", EBADF), r.err);
}

// Standard input is never closed: a writer that goes on after the run has
// read its header finds the pipe still open, while the run reads on.
TEST_F(QuenmarkInfo, StandardInputStaysOpen)
{
	const std::string image = make_image("spl.bin", random_bytes(2000, 63));
	signal(SIGPIPE, SIG_IGN);
	ASSERT_EQ(0, mkfifo(path("in.fifo").c_str(), 0600)) << strerror(errno);
	ASSERT_EQ(0, mkfifo(path("next.fifo").c_str(), 0600)) << strerror(errno);
	ssize_t later = -2;
	int later_err = 0;
	std::thread writer([&] {
		const int in = open_writer(path("in.fifo"));
		const std::string first = image + "+"; // the stream goes on
		const bool sent = in >= 0 && write(in, first.data(), first.size()) ==
		                                     static_cast<ssize_t>(first.size());
		// The run opens its next file once it is done with standard
		// input.
		const int next = sent ? open_writer(path("next.fifo")) : -1;
		if (next >= 0) {
			later = write(in, "more", 4);
			later_err = errno;
			if (write(next, image.data(), image.size()) < 0)
				later_err = errno;
			close(next);
		}
		if (in >= 0)
			close(in);
	});
	Opts o;
	o.stdin_from = "in.fifo";
	const Result r = info_run({"-", "next.fifo"}, o);
	writer.join();
	EXPECT_EQ(0, r.status);
	EXPECT_EQ(report("-", image, OK + LONGER) + "\n" +
	                  report("next.fifo", image, OK),
	          r.out);
	EXPECT_EQ("", r.err);
	EXPECT_EQ(4, later) << "the writer found standard input closed: "
	                    << strerror(later_err);
}

// --- JSON --------------------------------------------------------------------

// Every verdict, every flag and the note, an unreadable file among good
// ones, and names that no JSON string can hold as they are: one array, an
// object for each file in order, each on a line of its own.
TEST_F(QuenmarkInfo, JsonReports)
{
	const std::string payload = random_bytes(3000, 60);
	const std::string good = make_image("spl.bin", payload);
	const std::uint32_t pcrc = get32(good, 0x290);
	write_file("fix.bin", payload);
	ASSERT_EQ(0, run({"-c", "-f", "fix.bin"}).status);
	ASSERT_EQ(0, run({"-i", "-f", "fix.bin.normal.out"}).status);
	const std::string fixed = read_file("fix.bin.normal.out");
	std::string bad = good;
	bad[1500] = static_cast<char>(bad[1500] ^ 0x10);
	std::string oob = good.substr(0, 1024);
	put32(oob, 0x288, 0xFFFFFFFF);
	std::string sofs = good + "trailer";
	put32(sofs, 0x000, 0x1240);
	std::string inside = good.substr(0, 1024); // a payload inside the header
	put32(inside, 0x288, 0x100);
	put32(inside, 0x28C, 0x10);
	put32(inside, 0x290, crc_of(inside.substr(0x10, 0x100)));
	const std::string zeros(4096, '\0');

	struct File {
		std::string name; // as created and as named to quenmark-info
		std::string bytes;
		json expected;
	};
	const std::string odd_name = "a\nb\"c\\d\te\x1b.img";
	const std::string latin1 = "caf\xe9.img";
	const std::vector<File> files = {
		{"good.img", good,
		 json_report("good.img", good, {"ok", pcrc, {}, false, good.size()})},
		{"fixed.img", fixed,
		 json_report("fixed.img", fixed,
		             {"emmc-marker", pcrc, {}, false, fixed.size()})},
		{"bad.img", bad,
		 json_report("bad.img", bad,
		             {"mismatch", crc_of(bad.substr(1024)), {}, false,
		              bad.size()})},
		{"cut.img", good.substr(0, 2000),
		 json_report("cut.img", good.substr(0, 2000),
		             {"too-short", nullptr, {"short-payload"}, false, 2000})},
		// The marker says nothing of a payload cut short: no CRC-32.
		{"fixcut.img", fixed.substr(0, 2000),
		 json_report("fixcut.img", fixed.substr(0, 2000),
		             {"emmc-marker", nullptr, {"short-payload"}, false, 2000})},
		{"tiny.img", good.substr(0, 700),
		 json_report("tiny.img", good.substr(0, 700),
		             {"too-short", nullptr, {"short-header", "short-payload"},
		              false, 700})},
		{"oob.img", oob,
		 json_report("oob.img", oob,
		             {"out-of-bounds", nullptr, {"plen", "short-payload"},
		              false, 1024})},
		{"sofs.img", sofs,
		 json_report("sofs.img", sofs,
		             {"ok", pcrc, {"sofs"}, true, sofs.size()})},
		{"inside.img", inside,
		 json_report("inside.img", inside,
		             {"ok", get32(inside, 0x290), {"pofs"}, false, 1024})},
		{"zeros.img", zeros,
		 json_report("zeros.img", zeros,
		             {"no-header", nullptr, {"sofs", "pofs"}, false, 4096})},
		{"nope.img", "", json_error("nope.img", ENOENT)},
		{odd_name, good,
		 json_report(odd_name, good, {"ok", pcrc, {}, false, good.size()})},
		{"caf\xc3\xa9.img", good,
		 json_report("caf\xc3\xa9.img", good,
		             {"ok", pcrc, {}, false, good.size()})},
		// Not UTF-8: the name's bytes.
		{latin1, good,
		 json_report(json::array({'c', 'a', 'f', 0xE9, '.', 'i', 'm', 'g'}),
		             good, {"ok", pcrc, {}, false, good.size()})},
	};
	Args args = {"--json"};
	json want = json::array();
	for (const auto &f : files) {
		if (f.name != "nope.img")
			write_file(f.name, f.bytes);
		args.push_back(f.name);
		want.push_back(f.expected);
	}
	const Result r = info_run(args);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(sys_err("nope.img", ENOENT), r.err);
	EXPECT_EQ(want, parse_json(r.out));
	// One line for each object, however odd its name.
	EXPECT_EQ(files.size() + 2,
	          static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')));

	// The status is the text report's: 0 when all is consistent.
	const Result one = info_run({"-j", "good.img", "fixed.img"});
	EXPECT_EQ(0, one.status);
	EXPECT_EQ(json::array({files[0].expected, files[1].expected}),
	          parse_json(one.out));
}

// Names as JSON strings, byte for byte: the quote, the backslash and the
// control characters (0x1F, the last C0; DEL; the C1 U+0080 to U+009F)
// escaped, whatever a parser would also accept; the blank and U+00A0 as
// they are.
TEST_F(QuenmarkInfo, JsonEscapesOfNames)
{
	const std::string image = make_image("spl.bin", random_bytes(100, 62));
	struct Case {
		std::string name, shown;
	} const cases[] = {
		{"a\x1f" "b\x7f" "c d", "a\\u001fb\\u007fc d"},
		{"q\"b\\s\x01\n\t", "q\\\"b\\\\s\\u0001\\u000a\\u0009"},
		{"c1\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "c1\\u0080\\u009b\\u009f\xc2\xa0"},
	};
	for (const auto &c : cases) {
		write_file(c.name, image);
		const Result r = info_run({"-j", c.name});
		EXPECT_EQ(0, r.status) << c.shown;
		EXPECT_EQ(0u, r.out.rfind("[\n{\"file\":\"" + c.shown + "\",\"offset\":0,", 0))
		        << r.out;
		EXPECT_EQ(json::array({json_report(c.name, image,
		                                   {"ok", get32(image, 0x290), {}, false,
		                                    image.size()})}),
		          parse_json(r.out))
		        << c.shown;
	}
}

// The offset, standard input and a stream cut off at the bound, whose
// length is only a lower bound.
TEST_F(DiskImage, JsonOfOffsetsAndStreams)
{
	const std::uint32_t large_crc = get32(large, 0x290);
	std::thread feeder = feed_fifo("d.fifo", disk, 1 << 16, 0);
	Opts o;
	o.stdin_from = "d.fifo";
	const Result r = info_run({"-j", "-o", "1M", "disk.img", "-", "nope"}, o);
	feeder.join();
	EXPECT_EQ(2, r.status);
	EXPECT_EQ(sys_err("nope", ENOENT), r.err);
	const json at_1m = json_report("disk.img", large,
	                               {"ok", large_crc, {}, true, 1 << 20}, 1 << 20);
	json from_stdin = at_1m;
	from_stdin["file"] = "-";
	from_stdin["length"] = READ_MAX;
	from_stdin["length_exact"] = false;
	EXPECT_EQ(json::array({at_1m, from_stdin, json_error("nope", ENOENT, 1 << 20)}),
	          parse_json(r.out));

	// Out of bounds in a stream that goes on past the bound.
	std::string huge = small.substr(0, 1024);
	put32(huge, 0x288, 0xFFFFFBFF);
	clear();
	std::thread flood = feed_fifo("s.fifo", huge + random_bytes(1 << 20, 61),
	                              1 << 16, 0);
	const Result s = info_run({"-j", "s.fifo"});
	flood.join();
	EXPECT_EQ(1, s.status);
	EXPECT_EQ(json::array({json_report("s.fifo", huge,
	                                   {"out-of-bounds", nullptr, {"plen"},
	                                    false, READ_MAX, false})}),
	          parse_json(s.out));
}

// --- Files it cannot read, and files read in pieces ------------------------

TEST_F(QuenmarkInfo, UnreadableFiles)
{
	const FailureCase cases[] = {
		{"missing", "nope.img", [] {}, sys_err("nope.img", ENOENT)},
		{"empty name", "", [] {},
		 "quenmark-info: '': " + std::string(strerror(ENOENT)) + "\n"},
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

// Reads that come up short or are interrupted are carried on; one that
// fails, at the header or further on, is reported and gives no report.
TEST_F(QuenmarkInfo, ReadFaults)
{
	if (!preload_works())
		GTEST_SKIP() << NO_PRELOAD;
	const std::string image = make_image("spl.bin", random_bytes(3000, 30));
	struct Case {
		std::string faults;
		int status;
		std::string out, err;
	} const cases[] = {
		{"pread:1:intr", 0, report("img", image, OK), ""},
		{"pread:1:short", 0, report("img", image, OK), ""},
		{"pread:2:short,pread:3:intr", 0, report("img", image, OK), ""},
		{"pread:1:5", 2, "", sys_err("img", EIO)},
		{"pread:2:5", 2, "", sys_err("img", EIO)},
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

// A name cannot make up lines of the report or steer a terminal: its C0
// and C1 control characters, DEL and backslashes are printed as escapes,
// every other byte as it is.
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
		{"caf\xc3\xa9 ~\xa0\xff \"'$.img", "caf\xc3\xa9 ~\xa0\xff \"'$.img"},
		// U+009B and its byte alone, each the CSI of some terminal.
		{"csi\xc2\x9b" "2J\x9b" "1m\xc2\x85.img",
		 "csi\\302\\2332J\\2331m\\302\\205.img"},
	};
	for (const auto &c : cases) {
		write_file(c.name, image);
		const Result r = info_run({c.name});
		EXPECT_EQ(0, r.status) << c.shown;
		EXPECT_EQ(report(c.shown, image, OK), r.out) << c.shown;
		EXPECT_EQ("", r.err) << c.shown;
	}

}

// Messages on standard error show names and arguments as the report shows
// a name, so that none steers the terminal: a file that cannot be read,
// a file that cannot be scanned, an offset, an unknown option. Plain
// names are shown as they are.
TEST_F(QuenmarkInfo, NamesAreEscapedInMessages)
{
	const std::string title = "gone\\033]0;title\\a\\033[2J";
	struct Case {
		Args args;
		std::string err;
	} const cases[] = {
		{{"gone\nfile: x\\"}, sys_err("gone\\nfile: x\\\\", ENOENT)},
		{{"gone\x1b]0;title\a\x1b[2J"}, sys_err(title, ENOENT)},
		{{"-s", "gone\x1b]0;title\a\x1b[2J"}, sys_err(title, ENOENT)},
		{{"plain gone"}, sys_err("plain gone", ENOENT)},
		{{"-o", "1\x1b[2J", "x"},
		 "quenmark-info: invalid offset '1\\033[2J': give a number of bytes, "
		 "decimal or hexadecimal after 0x, with K, M or G for 1024, 1024^2 "
		 "or 1024^3 times it\n"},
		{{"-o", "99999999999999999999\x9b", "x"},
		 "quenmark-info: invalid offset '99999999999999999999\\233': give a "
		 "number of bytes, decimal or hexadecimal after 0x, with K, M or G "
		 "for 1024, 1024^2 or 1024^3 times it\n"},
		{{"--\x1b[2J"},
		 "quenmark-info: unrecognized option '--\\033[2J'\n" + SYNOPSIS},
		{{"-\x1b"}, "quenmark-info: invalid option -- '\\033'\n" + SYNOPSIS},
	};
	for (const auto &c : cases) {
		const Result r = info_run(c.args);
		EXPECT_EQ(2, r.status) << describe(c.args);
		EXPECT_EQ("", r.out) << describe(c.args);
		EXPECT_EQ(c.err, r.err) << describe(c.args);
	}
}

// The program's own name, as argv[0] gives it, is escaped too: run through
// a link named with ESC, the message shows \033 (and a file's empty name
// follows it as '').
TEST_F(QuenmarkInfo, ItsOwnNameIsEscaped)
{
	if (!info_wrapper().empty())
		GTEST_SKIP() << "argv[0] is the emulator's to set";
	const std::string link = path("quenmark-info\x1b[2J");
	fs::create_symlink(info_bin(), link);
	Result r = run_bin(link, {"--bogus"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-info\\033[2J: unrecognized option '--bogus'\n" +
	                  SYNOPSIS,
	          r.err);
	r = run_bin(link, {""});
	EXPECT_EQ("quenmark-info\\033[2J: '': " + std::string(strerror(ENOENT)) +
	                  "\n",
	          r.err);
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
		{{"nope.img", "bad.img"}, 2, bad_report, sys_err("nope.img", ENOENT)},
	});
}

TEST_F(QuenmarkInfo, CommandLine)
{
	const std::string help =
	        SYNOPSIS +
	        "Prints the boot header of each FILE, checks the CRC-32 of its\n"
	        "payload and flags what is out of line. A FILE of - is standard\n"
	        "input.\n"
	        "Exit status: 0 if every header is consistent, 1 if any is not\n"
	        "(or, in a scan, none is found), 2 if a file cannot be read or\n"
	        "written.\n"
	        "-j, --json\tprint one JSON array, an object for each FILE\n"
	        "-o, --offset N\tread the header at byte N of each FILE: decimal,\n"
	        "\t\tor hexadecimal after 0x, times 1024 with K, M or G\n"
	        "-s, --scan\treport every header in each FILE, looked for at\n"
	        "\t\tevery 512 bytes from the offset to the end\n"
	        "-C, --compare BUILD\n"
	        "\t\tsay of each header whether it is BUILD (an image that\n"
	        "\t\tquenmark -c made, or a bare SPL): same, emmc-patched\n"
	        "\t\t(as quenmark -i leaves it) or differs, and where\n"
	        "\t\t(a header that differs counts as not consistent)\n"
	        "-x, --extract OUT\n"
	        "\t\twrite the payload of the header read to OUT (with -s,\n"
	        "\t\tof each header found to OUT.OFFSET); - for standard\n"
	        "\t\toutput, with no report; only of a consistent header\n"
	        "    --force\twith -x: extract whatever the header places, and\n"
	        "\t\treplace an existing OUT\n"
	        "-h, --help\tshow this information\n"
	        "    --version\tshow the version\n";
	const auto bad_offset = [](const std::string &arg) {
		return "quenmark-info: invalid offset '" + arg +
		       "': give a number of bytes, decimal or hexadecimal after 0x, "
		       "with K, M or G for 1024, 1024^2 or 1024^3 times it\n";
	};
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
		{{"-X", "spl.bin.normal.out"}, 2, "",
		 "quenmark-info: invalid option -- 'X'\n" + SYNOPSIS},
		{{"--help=1"}, 2, "",
		 "quenmark-info: option '--help' doesn't allow an argument\n" +
		         SYNOPSIS},
		{{"--", "-h"}, 2, "", sys_err("-h", ENOENT)},
		{{"--", "spl.bin.normal.out"}, 0,
		 report("spl.bin.normal.out", image, OK), ""},
		{{"-j"}, 2, "", "quenmark-info: no file given\n" + SYNOPSIS},
		{{"--json", "--help"}, 0, help, ""},
		{{"-o", "1M", "--off=0", "spl.bin.normal.out"}, 0,
		 report("spl.bin.normal.out", image, OK), ""},
		// A bad offset stops the run before any file is read.
		{{"-o", "1X", "nope.img"}, 2, "", bad_offset("1X")},
		{{"--offset=-1", "nope.img"}, 2, "", bad_offset("-1")},
		{{"--offset=", "nope.img"}, 2, "", bad_offset("")},
		{{"spl.bin.normal.out", "-o", "0x8000000000000000"}, 2, "",
		 "quenmark-info: offset '0x8000000000000000' is too large: at most "
		 "9223372036854775807 bytes\n"},
		{{"spl.bin.normal.out", "-o"}, 2, "",
		 "quenmark-info: option requires an argument -- 'o'\n" + SYNOPSIS},
	});
}

// A report lost on the way out is a failure, not a success: a full disk,
// a file-size limit (no SIGXFSZ may end the run unheard), a standard
// output closed at the start (none of the files read takes the stream's
// place), and one write lost where the later ones would go through: the
// run stops at the first report that cannot be written.
TEST_F(QuenmarkInfo, LostReports)
{
	make_image("spl.bin", random_bytes(100, 29));
	const std::string bin = info_cmd();
	std::string sixty;
	for (int i = 0; i < 60; i++)
		sixty += " spl.bin.normal.out";
	// strace would trace the emulator, not the program.
	const bool have_strace =
	        info_wrapper().empty() &&
	        run_bin("/bin/sh", {"-c", "command -v strace"}).status == 0;
	struct Case {
		std::string shell; // the run, as a shell command; or
		Args args;         // quenmark-info's arguments, standard output closed
		std::string err;
		bool log_empty;  // the file standard output went to is left empty
	} const cases[] = {
		{bin + " spl.bin.normal.out >/dev/full", {},
		 sys_err("standard output", ENOSPC), false},
		{bin + " -h >/dev/full", {}, sys_err("standard output", ENOSPC), false},
		{bin + " --version >/dev/full", {}, sys_err("standard output", ENOSPC),
		 false},
		{bin + " -j spl.bin.normal.out >/dev/full", {},
		 sys_err("standard output", ENOSPC), false},
		{"ulimit -f 0; exec " + bin + " spl.bin.normal.out >log", {},
		 sys_err("standard output", EFBIG), false},
		{"", {"spl.bin.normal.out", "spl.bin"}, sys_err("standard output", EBADF),
		 false},
		// The first write fails, later ones would go through: only the
		// stream's error flag tells, and nothing follows the lost report.
		// (LeakSanitizer cannot work under ptrace: a sanitizer build
		// leaves its leak check out of this run.)
		{have_strace ? "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 "
		               "exec strace -o /dev/null -e trace=write "
		               "-e inject=write:error=EIO:when=1 " + bin + sixty + " >log"
		             : "",
		 {}, sys_err("standard output", EIO), true},
	};
	for (const auto &c : cases) {
		if (c.shell.empty() && c.args.empty())
			continue;
		const std::string what = c.shell.empty() ? describe(c.args) : c.shell;
		fs::remove(path("log"));
		Opts o;
		o.close_out = c.shell.empty();
		const Result r = c.shell.empty() ? info_run(c.args, o)
		                                 : run_bin("/bin/sh", {"-c", c.shell});
		EXPECT_EQ(2, r.status) << what;
		EXPECT_EQ("", r.out) << what;
		EXPECT_EQ(c.err, r.err) << what;
		if (c.log_empty) {
			EXPECT_EQ("", read_file("log")) << what;
		}
	}
	if (!have_strace)
		GTEST_SKIP() << "strace is not installed, or would trace the "
		                "wrapper: the report lost in part is not checked";
}

} // namespace
