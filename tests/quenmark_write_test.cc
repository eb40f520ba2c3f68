// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The built quenmark-write on real disk images and loop devices: copies
// at the right bytes and nothing else changed, every refusal with the
// target as it was, partition tables made with sfdisk and file systems
// with mkfs, a run killed at each of its writes and syncs, a dry run, a
// second run, and a copy that reads back wrong.
#include <sys/mount.h>

#include <nlohmann/json.hpp>

#include "e2e_write.h"

namespace {

using e2e::Args;
using e2e::Result;
using e2e_write::BACKUP;
using e2e_write::MIB;
using e2e_write::QuenmarkWrite;
using e2e_write::same_bytes;
using e2e_write::system_tool;
namespace fs = std::filesystem;

TEST_F(QuenmarkWrite, CopiesAtTheirPlacesAndNothingElseChanges)
{
	const std::string img = image("spl.img", 30000, 1);
	const std::string before = make_target("card.img", 4 * MIB);
	const Result r = wr({"-o", "8K", "-b", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", r.err);
	EXPECT_TRUE(same_bytes(with_copies(before, img, {8192, BACKUP}), read_file("card.img")));
	EXPECT_EQ(reports("card.img", {8192, BACKUP}, "written"), r.out);

	// The same again: both in place already, nothing written.
	const auto mtime = fs::last_write_time(path("card.img"));
	const Result again = wr({"--offset=0x2000", "--backup", "spl.img", "card.img"});
	EXPECT_EQ(0, again.status) << again.err;
	EXPECT_EQ(reports("card.img", {8192, BACKUP}, "unchanged"), again.out);
	EXPECT_EQ(mtime, fs::last_write_time(path("card.img")));
	EXPECT_TRUE(same_bytes(with_copies(before, img, {8192, BACKUP}), read_file("card.img")));
}

// In JSON, each copy's object is quenmark-info's at that place with
// --compare, and the writer's own keys.
TEST_F(QuenmarkWrite, JsonReports)
{
	using json = nlohmann::json;
	const std::string img = image("spl.img", 7000, 14);
	write_file("long.img", img + "xyz");
	make_target("card.img", 2 * MIB);
	const Result r = wr({"-j", "-o", "64K", "-b", "long.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	const json got = json::parse(r.out);
	ASSERT_EQ(2u, got.size()) << r.out;
	const std::uint64_t at[] = {65536, BACKUP};
	for (std::size_t k = 0; k < 2; k++) {
		json want = json::parse(info({"-j", "-o", std::to_string(at[k]),
		                              "--compare=spl.img", "card.img"})
		                                .out)[0];
		want["write"] = "written";
		want["left_out"] = 3;
		// No eMMC boot partition: no force_ro, no boot configuration.
		want["force_ro"] = nullptr;
		want["emmc"] = nullptr;
		want["cleared"] = json::array();
		EXPECT_EQ(want, got[k]) << k;
		EXPECT_EQ("same", got[k]["compare"]);
	}
	const json again = json::parse(
	        wr({"--json", "-n", "-o", "64K", "spl.img", "card.img"}).out);
	EXPECT_EQ("unchanged", again[0]["write"]);
	EXPECT_EQ(0, again[0]["left_out"]);
}

TEST_F(QuenmarkWrite, AFileGrowsWithAHoleAndIsNeverTruncated)
{
	const std::string img = image("spl.img", 5000, 2);
	write_file("small.img", "abc");
	Result r = wr({"-o", "1M", "spl.img", "small.img2"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: small.img2 does not exist; give --create to "
	          "make it a file\n",
	          r.err);
	EXPECT_FALSE(exists("small.img2"));

	r = wr({"-o", "1M", "spl.img", "small.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(same_bytes(with_copies("abc", img, {MIB}), read_file("small.img")));
	// The gap between the old end and the copy holds no data.
	const int fd = open(path("small.img").c_str(), O_RDONLY);
	const off_t data = fd >= 0 ? lseek(fd, 4096, SEEK_DATA) : -1;
	if (fd >= 0)
		close(fd);
	EXPECT_EQ(static_cast<off_t>(MIB), data) << strerror(errno);

	// A copy inside a longer file leaves its length alone.
	const std::string before = make_target("long.img", 3 * MIB);
	r = wr({"-o", "0", "spl.img", "long.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(same_bytes(with_copies(before, img, {0}), read_file("long.img")));

	// --create makes a file of a missing target, the copy at its place.
	r = wr({"--create", "-b", "spl.img", "new.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(same_bytes(with_copies("", img, {BACKUP}), read_file("new.img")));
}

TEST_F(QuenmarkWrite, OnlyTheHeaderAndPayloadAreWrittenOfALongerImage)
{
	const std::string img = image("spl.img", 3000, 3);
	write_file("long.img", img + "trailing");
	write_file("stdin.img", img + "trailing");
	const std::string before = make_target("card.img", MIB);
	const Result r = wr({"-o", "4096", "long.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(same_bytes(with_copies(before, img, {4096}), read_file("card.img")));
	EXPECT_EQ(report("card.img", 4096, "written") +
	                  "note: 8 bytes after the payload of long.img not "
	                  "written\n",
	          r.out);

	// From standard input, the same.
	make_target("card2.img", MIB);
	e2e::Opts o;
	o.stdin_from = "stdin.img";
	const Result s = wr({"-o", "4096", "-", "card2.img"}, o);
	EXPECT_EQ(0, s.status) << s.err;
	EXPECT_TRUE(same_bytes(with_copies(before, img, {4096}), read_file("card2.img")));

	// More after the payload than an image can hold: counted by the size
	// of a file, by reading a pipe to its end.
	const std::string tail(300000, 't');
	write_file("huge.img", img + tail);
	for (const bool fifo : {false, true}) {
		make_target("card3.img", MIB);
		e2e::Opts p;
		p.stdin_from = "huge.in";
		const Result h = fed_run(fifo, "huge.in", img + tail, [&] {
			if (!fifo)
				write_file("huge.in", img + tail);
			return wr({"-o", "4096", "-", "card3.img"}, p);
		});
		EXPECT_EQ(0, h.status) << h.err;
		EXPECT_NE(std::string::npos,
		          h.out.find("\nnote: 300000 bytes after the payload of - "
		                     "not written\n"))
		        << fifo << h.out;
		EXPECT_TRUE(same_bytes(with_copies(before, img, {4096}),
		                       read_file("card3.img")));
	}
}

TEST_F(QuenmarkWrite, DryRunReportsWhatIsThereAndWritesNothing)
{
	// The image is at 8 KiB already; at 1 MiB, an older one.
	const std::string img = image("spl.img", 2000, 4);
	// Each of its payload bytes unlike the image's.
	std::string older = img.substr(1024) + std::string(500, 'x');
	for (char &c : older)
		c = static_cast<char>(~c);
	const std::string old = e2e::created(older, BACKUP);
	const std::string before =
	        with_copies(make_target("card.img", 2 * MIB), old, {BACKUP});
	write_file("card.img", with_copies(before, img, {8192}));
	const std::string there = read_file("card.img");
	const Result r = wr({"-n", "-o", "8K", "-b", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	const std::string planned = report("card.img", BACKUP, "planned");
	EXPECT_NE(std::string::npos,
	          planned.find("\ncompare: differs, plen 2500, the build's 2000, "
	                       "first difference at payload byte 0, 2500 bytes "
	                       "differ\n"))
	        << planned;
	EXPECT_EQ(report("card.img", 8192, "unchanged") + "\n" + planned, r.out);
	EXPECT_TRUE(same_bytes(there, read_file("card.img")));

	// A missing target with --create stays missing.
	const Result c = wr({"--dry-run", "--create", "-o", "0", "spl.img", "x.img"});
	EXPECT_EQ(0, c.status) << c.err;
	EXPECT_FALSE(exists("x.img"));
}

// Every refusal leaves the target byte for byte as it was, and exits 2.
TEST_F(QuenmarkWrite, RefusalsWriteNothing)
{
	const std::string img = image("spl.img", 4000, 5);
	std::string bad = img;
	bad[2000] ^= 1; // the payload no longer matches its CRC-32
	write_file("bad.img", bad);
	write_file("short.img", img.substr(0, 1000));
	write_file("spl.bin", img.substr(1024));
	const std::string before = make_target("card.img", 2 * MIB);
	ASSERT_EQ(0, mkdir(path("dir").c_str(), 0755));
	ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
	const std::string force = "; give --force to write it anyway\n";
	const std::string none = "; no option overrides this\n";
	struct Case {
		Args args;
		std::string err;
	} const cases[] = {
		{{"-o", "8K", "bad.img", "card.img"},
		 "bad.img holds no consistent header at 0" + force},
		{{"-o", "8K", "short.img", "card.img"},
		 "short.img holds no consistent header at 0" + force},
		{{"--force", "-o", "8K", "short.img", "card.img"},
		 "short.img is shorter than a header (1000 bytes)" + none},
		{{"spl.img", "card.img"}, "no place given: give -o N or -b\n"},
		{{"-o", "8K", "-o", "12K", "spl.img", "card.img"},
		 "the copies at 8192 and 12288 overlap: each is 5024 bytes" + none},
		{{"-o", "1M", "-b", "spl.img", "card.img"},
		 "the copies at 1048576 and 1048576 overlap: each is 5024 bytes" + none},
		{{"-o", "8K", "spl.img", "spl.img"}, "spl.img is the image itself" + none},
		{{"-o", "8K", "spl.img", "./dir/../spl.img"},
		 "./dir/../spl.img is the image itself" + none},
		{{"-o", "8K", "spl.img", "dir"},
		 "dir is neither a regular file nor a block device" + none},
		{{"-o", "8K", "spl.img", "fifo"},
		 "fifo is neither a regular file nor a block device" + none},
		{{"-o", "8K", "spl.img", "/dev/null"},
		 "/dev/null is neither a regular file nor a block device" + none},
		{{"-o", "8K", "spl.img", "new\nline\x1b[2J"},
		 "new\\nline\\033[2J does not exist; give --create to make it a "
		 "file\n"},
		{{"-o", "8K", "-", "card.img"},
		 "- is empty; no option overrides this\n"},
		// A bare SPL, and the image given as the target.
		{{"-o", "8K", "spl.bin", "card.img"},
		 "spl.bin holds no header: it is not an image, and 'quenmark -c -f "
		 "spl.bin' makes spl.bin.normal.out of an SPL to write\n"},
		{{"-o", "8K", "card.img", "spl.img"},
		 "card.img holds no consistent header at 0, and spl.img does: "
		 "IMAGE and TARGET may be swapped (IMAGE comes first)\n"},
		{{"-o", "0x7fffffffffffffff", "spl.img", "card.img"},
		 "the copy at 9223372036854775807 would end past the largest "
		 "offset a file can have" + none},
	};
	for (const auto &c : cases) {
		const Result r = wr(c.args);
		EXPECT_EQ(2, r.status) << c.err;
		EXPECT_EQ("quenmark-write: " + c.err, r.err);
		EXPECT_EQ("", r.out) << c.err;
		EXPECT_TRUE(same_bytes(before, read_file("card.img"))) << c.err;
		EXPECT_TRUE(same_bytes(img, read_file("spl.img"))) << c.err;
	}
	// --force writes the image whose CRC-32 is wrong, and the copy reads
	// back as that image.
	const Result f = wr({"--force", "-o", "8K", "bad.img", "card.img"});
	EXPECT_EQ(0, f.status) << f.err;
	EXPECT_TRUE(same_bytes(with_copies(before, bad, {8192}), read_file("card.img")));
}

// An old image at none of the places, whose payload a copy would
// overwrite: refused unless --overwrite, which clears its header first
// and says so; a refusal in JSON is an array of one object with its error.
TEST_F(QuenmarkWrite, AnOldImageInTheWay)
{
	using json = nlohmann::json;
	const std::string big = image("big.img", 150000, 19);
	const std::string small = image("spl.img", 5000, 20);
	const std::string before =
	        with_copies(make_target("card.img", MIB), big, {8192});
	write_file("card.img", before);
	const std::string why =
	        "the copy at 65536 would overwrite the old image at 8192 (bytes "
	        "8192 to 159216), whose header would be left over it; give "
	        "--overwrite to write it anyway";
	for (const bool dry : {false, true}) {
		Args args = {"-o", "64K", "spl.img", "card.img"};
		if (dry)
			args.insert(args.begin(), "-n");
		Result r = wr(args);
		EXPECT_EQ(2, r.status);
		EXPECT_EQ("quenmark-write: " + why + "\n", r.err);
		EXPECT_EQ("", r.out);
		args.insert(args.begin(), "-j");
		r = wr(args);
		EXPECT_EQ(2, r.status);
		const json j = json::parse(r.out);
		ASSERT_EQ(1u, j.size()) << r.out;
		EXPECT_EQ(why, j[0]["error"]);
		EXPECT_EQ("card.img", j[0]["file"]);
		EXPECT_EQ(65536, j[0]["offset"]);
		EXPECT_TRUE(j[0]["write"].is_null());
		// The same keys as a copy's report.
		json want = json::parse(wr({"-j", "-n", "-o", "512K", "spl.img",
		                            "card.img"}).out)[0];
		for (const auto &item : want.items())
			EXPECT_TRUE(j[0].contains(item.key())) << item.key();
		EXPECT_EQ(want.size(), j[0].size());
		EXPECT_TRUE(same_bytes(before, read_file("card.img")));
	}
	Result r = wr({"-n", "--overwrite", "-o", "64K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ(report("card.img", 65536, "planned") +
	                  "note: would clear first the old header at 8192\n",
	          r.out);
	EXPECT_TRUE(same_bytes(before, read_file("card.img")));

	r = wr({"-j", "--overwrite", "-o", "64K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ(json::array({8192}), json::parse(r.out)[0]["cleared"]);
	std::string after = with_copies(before, small, {65536});
	after.replace(8192, 1024, std::string(1024, '\0'));
	EXPECT_TRUE(same_bytes(after, read_file("card.img")));
	// Nothing else stands over the bytes written.
	const json scan = json::parse(info({"-s", "-j", "card.img"}).out);
	ASSERT_EQ(1u, scan.size()) << scan.dump();
	EXPECT_EQ(65536, scan[0]["offset"]);
	EXPECT_EQ("ok", scan[0]["verdict"]);

	// The text report, once more over the old image.
	write_file("card.img", before);
	r = wr({"--overwrite", "-o", "64K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ(report("card.img", 65536, "written") +
	                  "note: cleared first the old header at 8192\n",
	          r.out);
	EXPECT_TRUE(same_bytes(after, read_file("card.img")));

	// An old image that reaches no copy is no matter; nor one at a place.
	write_file("card.img", before);
	r = wr({"-o", "160K", "-o", "8K", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(same_bytes(with_copies(before, small, {163840, 8192}),
	                       read_file("card.img")));
}

// The boundaries of what is written: an empty SPL's image, 1024 bytes,
// is a consistent image; bytes that --force writes are good when they
// read back as written, whatever their header says of their length.
TEST_F(QuenmarkWrite, EmptySplAndForcedBytesReadBack)
{
	const std::string empty = e2e::created("", BACKUP);
	ASSERT_EQ(1024u, empty.size());
	write_file("spl.img", empty);
	const std::string before = make_target("card.img", 2 * MIB);
	Result r = wr({"-o", "8K", "-b", "spl.img", "card.img"});
	EXPECT_EQ(0, r.status) << r.err;
	EXPECT_EQ("", r.err);
	EXPECT_TRUE(same_bytes(with_copies(before, empty, {8192, BACKUP}),
	                       read_file("card.img")));

	std::string img = e2e::created(e2e::random_bytes(5000, 21), BACKUP);
	for (const std::uint32_t plen : {0xFFFFFFFFu, 180049u, 4999u}) {
		std::string forced = img;
		e2e::put32(forced, 0x288, plen);
		write_file("forced.img", forced);
		write_file("card.img", before);
		r = wr({"--force", "-o", "8K", "forced.img", "card.img"});
		// 4999: the header and the 4999 bytes it describes are the copy.
		const std::string copy =
		        plen == 4999 ? forced.substr(0, 1024 + 4999) : forced;
		EXPECT_EQ(0, r.status) << plen << r.err << r.out;
		EXPECT_TRUE(same_bytes(with_copies(before, copy, {8192}),
		                       read_file("card.img")))
		        << plen;
	}
}

// An image that never ends: refused after the bytes that judge it, or
// with --force read no further than the largest image, and said so.
TEST_F(QuenmarkWrite, AnEndlessImageIsNotReadToItsEnd)
{
	const std::string before = make_target("card.img", MIB);
	const std::string bare =
	        "holds no header: it is not an image, and 'quenmark -c -f SPL' "
	        "makes SPL.normal.out of an SPL to write\n";
	const std::string note =
	        " not read past its first 181072 bytes, nor written past its "
	        "first 181072\n";
	struct Case {
		std::string feed; // a shell command, standard input; or none
		Args args;
		int status;
		std::string err, note;
	} const cases[] = {
		{"", {"-n", "-o", "8K", "/dev/zero", "card.img"}, 2,
		 "quenmark-write: /dev/zero " + bare, ""},
		{"yes", {"-n", "-o", "8K", "-", "card.img"}, 2,
		 "quenmark-write: - " + bare, ""},
		{"", {"--force", "-o", "8K", "/dev/zero", "card.img"}, 0, "",
		 "note: /dev/zero" + note},
		{"yes", {"--force", "-o", "8K", "-", "card.img"}, 0, "",
		 "note: -" + note},
	};
	for (const auto &c : cases) {
		Args words = write_wrapper();
		words.push_back(write_bin());
		words.insert(words.end(), c.args.begin(), c.args.end());
		// The feed's own complaint, where an earlier test of the same
		// process left SIGPIPE ignored, is not the writer's.
		std::string cmd = c.feed.empty() ? "" : c.feed + " 2>/dev/null | ";
		cmd += e2e::shell_words(words);
		write_file("card.img", before);
		const Result r = run_bin("/bin/sh", {"-c", cmd});
		EXPECT_EQ(c.status, r.status) << cmd << "\n" << r.err;
		EXPECT_EQ(c.err, r.err) << cmd;
		if (c.status != 0) {
			EXPECT_TRUE(same_bytes(before, read_file("card.img")));
			continue;
		}
		EXPECT_NE(std::string::npos, r.out.find("\nwrite: written\n" + c.note))
		        << cmd << "\n" << r.out;
		// The copy: the first 181072 bytes, zeros or "y\n" over and over.
		const std::string got = read_file("card.img").substr(8192, 181072);
		EXPECT_EQ(181072u, got.size());
		for (std::size_t k = 0; k < got.size(); k++)
			if (got[k] != (c.feed.empty() ? '\0' : k % 2 ? '\n' : 'y')) {
				ADD_FAILURE() << cmd << ": byte " << k;
				break;
			}
	}
}

// A close of the target that fails loses what the kernel had not yet
// written: reported, status 2, after the reports.
TEST_F(QuenmarkWrite, AFailingCloseOfTheTargetIsReported)
{
	if (!write_wrapper().empty())
		GTEST_SKIP() << "the fault shim does not reach the writer through "
		                "its wrapper";
	const std::string img = image("spl.img", 3000, 23);
	make_target("card.img", MIB);
	e2e::Opts fail;
	// By path, not by count: how many files a run opens and closes
	// varies with the loop devices attached meanwhile, which it reads.
	fail.faults = "close@card.img:5";
	const Result r = wr({"-o", "8K", "spl.img", "card.img"}, fail);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: card.img: Input/output error\n", r.err);
	EXPECT_NE(std::string::npos, r.out.find("\nwrite: written\n")) << r.out;
	EXPECT_EQ(img, read_file("card.img").substr(8192, img.size()));
}

// The target replaced between the checks of its name and its open: the
// run sees that what it opened is not what it checked, and writes
// nothing.
TEST_F(QuenmarkWrite, ATargetReplacedBeforeItsOpenIsRefused)
{
	if (!write_wrapper().empty())
		GTEST_SKIP() << "the fault shim does not reach the writer through "
		                "its wrapper";
	image("spl.img", 3000, 24);
	make_target("card.img", MIB);
	e2e::Opts o;
	o.trace = path("calls");
	ASSERT_EQ(0, wr({"-n", "-o", "8K", "spl.img", "card.img"}, o).status);
	// The open of the target, counted among the opens.
	std::istringstream in(read_file("calls"));
	std::string open_n;
	for (std::string kind, n, d, sym, detail; in >> kind >> n >> d >> sym;) {
		std::getline(in, detail);
		if (kind == "open" && detail == " card.img")
			open_n = n;
	}
	ASSERT_FALSE(open_n.empty()) << read_file("calls");
	const std::string other = make_target("other.img", MIB, 8);
	e2e::Opts swap;
	swap.faults = "open:" + open_n + ":swap";
	swap.env = "QUENMARK_FAULT_SWAP=" + path("other.img");
	const Result r = wr({"-o", "8K", "spl.img", "card.img"}, swap);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: card.img changed while it was opened; no "
	          "option overrides this\n",
	          r.err);
	EXPECT_EQ("", r.out);
	EXPECT_FALSE(exists("other.img"));
	EXPECT_TRUE(same_bytes(other, read_file("card.img")));
}

// As scripts run it: a file-size limit below a copy's end, a report that
// cannot be written, standard streams closed.
TEST_F(QuenmarkWrite, LimitsAndStandardStreams)
{
	const std::string img = image("spl.img", 3000, 16);
	make_target("card.img", std::size_t{64} * 1024);
	e2e::Opts lim;
	lim.fsize = rlim_t{128} * 1024;
	Result r = wr({"-o", "8K", "-o", "128K", "spl.img", "card.img"}, lim);
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: card.img: File too large (writing the copy "
	          "at 131072)\nquenmark-write: copies in place: 8192; not "
	          "written: 131072\n",
	          r.err);
	EXPECT_EQ("", r.out);
	EXPECT_EQ(img, read_file("card.img").substr(8192, img.size()));

	// A target that --create made is taken away when no copy got in
	// place, and kept with the copies that did.
	r = wr({"--create", "-o", "128K", "spl.img", "new.img"}, lim);
	EXPECT_EQ(2, r.status) << r.err;
	EXPECT_FALSE(fs::exists(path("new.img"))) << r.err;
	r = wr({"--create", "-o", "8K", "-o", "128K", "spl.img", "new.img"}, lim);
	EXPECT_EQ(2, r.status) << r.err;
	ASSERT_TRUE(fs::exists(path("new.img"))) << r.err;
	EXPECT_EQ(img, read_file("new.img").substr(8192, img.size()));

	// The copies are written and in place; only the report is lost.
	make_target("card.img", MIB);
	Args words = write_wrapper();
	words.insert(words.end(),
	             {write_bin(), "-o", "8K", "spl.img", "card.img"});
	r = run_bin("/bin/sh", {"-c", e2e::shell_words(words) + " > /dev/full"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("standard output: No space left on device\n", r.err);
	EXPECT_EQ(img, read_file("card.img").substr(8192, img.size()));

	// Standard output closed, and standard input too: no file the run
	// opens takes their numbers, so the reports cannot land in one.
	for (const bool in_too : {false, true}) {
		e2e::Opts closed;
		closed.close_in = in_too;
		closed.close_out = true;
		const std::string before = make_target("card.img", MIB);
		r = wr({"-o", "8K", "spl.img", "card.img"}, closed);
		EXPECT_EQ(2, r.status) << in_too;
		EXPECT_EQ("standard output: Bad file descriptor\n", r.err) << in_too;
		const std::string card = read_file("card.img");
		EXPECT_EQ(img, card.substr(8192, img.size())) << in_too;
		EXPECT_TRUE(same_bytes(before.substr(0, 8192), card.substr(0, 8192)))
		        << in_too;
	}
}

TEST_F(QuenmarkWrite, UsageErrors)
{
	struct Case {
		Args args;
		std::string err;
	} const cases[] = {
		{{}, "quenmark-write: give IMAGE and TARGET\n"},
		{{"a"}, "quenmark-write: give IMAGE and TARGET\n"},
		{{"a", "b", "c"}, "quenmark-write: too many arguments\n"},
		{{"-o", "1k", "a", "b"},
		 "quenmark-write: invalid offset '1k': give a number of bytes, "
		 "decimal or hexadecimal after 0x, with K, M or G for 1024, 1024^2 "
		 "or 1024^3 times it\n"},
		{{"-o", "9223372036854775808", "a", "b"},
		 "quenmark-write: offset '9223372036854775808' is too large: at "
		 "most 9223372036854775807 bytes\n"},
	};
	const std::string synopsis =
	        "usage: quenmark-write [-b] [-n] [-j] [-o N]... [--create] "
	        "[--force] [--overwrite] IMAGE TARGET\n";
	for (const auto &c : cases) {
		const Result r = wr(c.args);
		EXPECT_EQ(2, r.status);
		const bool usage = c.err.find("IMAGE") != std::string::npos ||
		                   c.err.find("many") != std::string::npos;
		EXPECT_EQ(c.err + (usage ? synopsis : ""), r.err);
	}
	Args many;
	for (int k = 0; k <= 16; k++) {
		many.push_back("-o");
		many.push_back(std::to_string(k * MIB));
	}
	many.push_back("a");
	many.push_back("b");
	EXPECT_EQ("quenmark-write: at most 16 places\n", wr(many).err);

	const Result h = wr({"--help"});
	EXPECT_EQ(0, h.status);
	EXPECT_EQ(0u, h.out.find(synopsis));
	const Result v = wr({"--version"});
	EXPECT_EQ(0, v.status);
	EXPECT_EQ("quenmark-write (quenmark) " QUENMARK_VERSION "\n", v.out);
}

// Messages show names and arguments escaped, as quenmark-info's do, so
// that none steers the terminal: an offset, an option getopt does not
// know, a file, and the program's own name through a link named with ESC.
TEST_F(QuenmarkWrite, MessagesEscapeWhatTheyShow)
{
	const std::string synopsis =
	        "usage: quenmark-write [-b] [-n] [-j] [-o N]... [--create] "
	        "[--force] [--overwrite] IMAGE TARGET\n";
	struct Case {
		Args args;
		std::string err;
	} const cases[] = {
		{{"-o", "1\x1b[2J", "a", "b"},
		 "quenmark-write: invalid offset '1\\033[2J': give a number of "
		 "bytes, decimal or hexadecimal after 0x, with K, M or G for 1024, "
		 "1024^2 or 1024^3 times it\n"},
		{{"--\x1b[2J", "a", "b"},
		 "quenmark-write: unrecognized option '--\\033[2J'\n" + synopsis},
		{{"-\x1b", "a", "b"},
		 "quenmark-write: invalid option -- '\\033'\n" + synopsis},
		{{"a", "b", "-o"},
		 "quenmark-write: option requires an argument -- 'o'\n" + synopsis},
		{{"a", "b", "--offset"},
		 "quenmark-write: option '--offset' requires an argument\n" +
		         synopsis},
		{{"--json=\x1b", "a", "b"},
		 "quenmark-write: option '--json' doesn't allow an argument\n" +
		         synopsis},
		{{"-o", "0", "gone\x1b[2J", "b"},
		 "quenmark-write: gone\\033[2J: " + std::string(strerror(ENOENT)) +
		         "\n"},
	};
	for (const auto &c : cases) {
		const Result r = wr(c.args);
		EXPECT_EQ(2, r.status) << c.err;
		EXPECT_EQ("", r.out) << c.err;
		EXPECT_EQ(c.err, r.err);
	}
	if (!write_wrapper().empty())
		GTEST_SKIP() << "argv[0] is the emulator's to set";
	const std::string link = path("quenmark-write\x1b[2J");
	fs::create_symlink(write_bin(), link);
	const Result r = run_bin(link, {"a"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write\\033[2J: give IMAGE and TARGET\n" + synopsis,
	          r.err);
}

// Disk images with partition tables made by sfdisk and a file system by
// mkfs.ext4: the copies go only where nothing is in use.
TEST_F(QuenmarkWrite, PartitionTablesPartitionsAndFileSystems)
{
	if (system_tool("sfdisk").empty() || system_tool("mkfs.ext4").empty())
		GTEST_SKIP() << "needs sfdisk (fdisk) and mkfs.ext4 (e2fsprogs)";
	const std::string img = image("spl.img", 20000, 6);
	ASSERT_NO_FATAL_FAILURE(sh("truncate -s 8M mbr.img gpt.img fs.img && "
	   "echo 'start=2048, size=8192, type=83' | sfdisk -q mbr.img && "
	   "printf 'label: gpt\\nstart=2048, size=4096\\n' | sfdisk -q gpt.img && "
	   "mkfs.ext4 -q fs.img"));
	const std::string overwrite = "; give --overwrite to write it anyway\n";
	// Where the backup GPT starts: its entries and header fill the last
	// 33 sectors.
	constexpr std::uint64_t BACKUP_GPT = 8 * MIB - 33 * std::uint64_t{512};
	struct Case {
		std::string target;
		Args places;
		std::string err; // empty: written
	} const cases[] = {
		{"mbr.img", {"-o", "0"},
		 "would overwrite the dos partition table of mbr.img (bytes 0 to 512)"},
		{"mbr.img", {"-o", "511"},
		 "would overwrite the dos partition table of mbr.img (bytes 0 to 512)"},
		{"mbr.img", {"-o", "512", "-o", "32K"}, ""},
		{"mbr.img", {"-o", "1M"},
		 "would overwrite partition 1 of mbr.img (bytes 1048576 to 5242880)"},
		{"mbr.img", {"-o", "1027552"}, ""}, // ends where partition 1 starts
		{"mbr.img", {"-o", "1027553"},
		 "would overwrite partition 1 of mbr.img (bytes 1048576 to 5242880)"},
		{"mbr.img", {"-o", "5M"}, ""},
		{"gpt.img", {"-o", "0"},
		 "would overwrite the gpt partition table of gpt.img (bytes 0 to 512)"},
		{"gpt.img", {"-o", "8K"},
		 "would overwrite the partition entries of the GPT of gpt.img (bytes "
		 "1024 to 17408): sfdisk can move them (its first-lba and "
		 "table-length), or the copy can go at 17408 or past"},
		{"gpt.img", {"-o", "17408"}, ""},
		{"gpt.img", {"-o", std::to_string(BACKUP_GPT - std::uint64_t{21024})}, ""},
		{"gpt.img", {"-o", std::to_string(BACKUP_GPT - std::uint64_t{21023})},
		 "would overwrite the backup partition entries of the GPT of gpt.img "
		 "(bytes 8371712 to 8388096): sfdisk can make them fewer (its "
		 "table-length), or the copy can end at 8371712 or before"},
		{"fs.img", {"-o", "4M"},
		 "would overwrite the ext4 file system on fs.img"},
	};
	for (const auto &c : cases) {
		const std::string before = read_file(c.target);
		Args args = c.places;
		args.insert(args.end(), {"spl.img", c.target});
		const Result r = wr(args);
		std::vector<std::uint64_t> at;
		for (std::size_t k = 1; k < c.places.size(); k += 2)
			at.push_back(std::stoull(c.places[k]) *
			             (c.places[k].back() == 'K' ? 1024 :
			              c.places[k].back() == 'M' ? MIB : 1));
		if (c.err.empty()) {
			EXPECT_EQ(0, r.status) << c.target << " " << c.places[1] << r.err;
			EXPECT_TRUE(same_bytes(with_copies(before, img, at), read_file(c.target)));
			write_file(c.target, before);
			continue;
		}
		const std::string want = "quenmark-write: the copy at " +
		                         std::to_string(at[0]) + " " + c.err + overwrite;
		EXPECT_EQ(2, r.status) << c.err;
		EXPECT_EQ(want, r.err);
		EXPECT_TRUE(same_bytes(before, read_file(c.target))) << c.err;
		// --force is not the override of what the target holds;
		// --overwrite writes there all the same.
		args.insert(args.begin(), "--force");
		EXPECT_EQ(want, wr(args).err);
		EXPECT_TRUE(same_bytes(before, read_file(c.target))) << c.err;
		args[0] = "--overwrite";
		EXPECT_EQ(0, wr(args).status) << c.err;
		EXPECT_TRUE(same_bytes(with_copies(before, img, at), read_file(c.target)));
		write_file(c.target, before);
	}
}

// A block device: its end, its sector size, its partitions and a mounted
// file system on it.
TEST_F(QuenmarkWrite, BlockDevice)
{
	const std::string img = image("spl.img", 30000, 8);
	const std::string before = make_target("disk.img", 4 * MIB);
	{
		const e2e::LoopDevice loop(path("disk.img"), true);
		if (loop.fd() < 0)
			GTEST_SKIP() << "no loop device: " << loop.why();
		const std::string &dev = loop.path();
		Result r = wr({"-o", "8K", "-b", "spl.img", dev});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_EQ(reports(dev, {8192, BACKUP}, "written"), r.out);
		r = wr({"-o", "8K", "-b", "spl.img", dev});
		EXPECT_EQ(reports(dev, {8192, BACKUP}, "unchanged"), r.out);
		const std::string after = with_copies(before, img, {8192, BACKUP});

		const std::uint64_t last = 4 * MIB - img.size();
		struct Case {
			Args args;
			std::string err;
		} const cases[] = {
			{{"-o", std::to_string(last + 1)},
			 "the copy at " + std::to_string(last + 1) +
			         " would end past the end of " + dev +
			         " (4194304 bytes); no option overrides this\n"},
			{{"-o", "8K", "-o", "9M"},
			 "the copy at 9437184 would end past the end of " + dev +
			         " (4194304 bytes); no option overrides this\n"},
			{{"-o", "1537"},
			 "the copy at 1537 is not on a sector boundary of " + dev +
			         " (512 bytes); give --force to write it anyway\n"},
		};
		for (const auto &c : cases) {
			Args args = c.args;
			args.insert(args.end(), {"spl.img", dev});
			r = wr(args);
			EXPECT_EQ(2, r.status) << c.err;
			EXPECT_EQ("quenmark-write: " + c.err, r.err);
			EXPECT_TRUE(same_bytes(after, read_file("disk.img"))) << c.err;
		}
		// The last copy that fits, to the byte (off a sector boundary).
		r = wr({"--force", "-o", std::to_string(last), "spl.img", dev});
		EXPECT_EQ(0, r.status) << r.err;
		// The copy at 8 KiB is in the way of one at 1537: its header is
		// cleared first.
		r = wr({"--force", "--overwrite", "-o", "1537", "spl.img", dev});
		EXPECT_EQ(0, r.status) << r.err;
		EXPECT_TRUE(same_bytes(with_copies(after, img, {last, 1537}),
		          read_file("disk.img")));
	}

	if (system_tool("mkfs.ext4").empty())
		GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
	ASSERT_NO_FATAL_FAILURE(sh("mkfs.ext4 -q -F disk.img"));
	const e2e::LoopDevice loop(path("disk.img"), true);
	ASSERT_LE(0, loop.fd()) << loop.why();
	ASSERT_EQ(0, mkdir(path("mnt").c_str(), 0755));
	if (mount(loop.path().c_str(), path("mnt").c_str(), "ext4", 0, nullptr) != 0)
		GTEST_SKIP() << "cannot mount ext4: " << strerror(errno);
	// Mounting writes to the file system: what counts is the place of
	// the copy, from just before the run to just after it.
	sync();
	const std::string there = read_file("disk.img").substr(8192, img.size());
	const Result r = wr({"--force", "-o", "8K", "spl.img", loop.path()});
	sync();
	const std::string still = read_file("disk.img").substr(8192, img.size());
	const int unmounted = umount(path("mnt").c_str());
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: " + loop.path() + " is in use: " +
	                  loop.path() + " is mounted on " + path("mnt") +
	                  "; no option overrides this\n",
	          r.err);
	ASSERT_EQ(0, unmounted) << strerror(errno);
	EXPECT_EQ(there, still);
}

// strace, to trace the writer's calls and to make them fail or kill it,
// where the writer runs directly (not under an emulator).
class QuenmarkWriteTraced : public QuenmarkWrite {
protected:
	std::string strace;

	void SetUp() override
	{
		QuenmarkWrite::SetUp();
		strace = system_tool("strace");
		if (strace.empty())
			GTEST_SKIP() << "needs strace";
		if (!write_wrapper().empty())
			GTEST_SKIP() << "strace does not reach the writer through its "
			                "wrapper";
	}

	// Runs the writer under strace with the options given, its trace
	// (when any) in the file trace.
	Result traced(const Args &strace_opts, const Args &args) const
	{
		Args a = {"-qq", "-o", path("trace")};
		a.insert(a.end(), strace_opts.begin(), strace_opts.end());
		a.push_back(write_bin());
		a.insert(a.end(), args.begin(), args.end());
		// LeakSanitizer cannot run under ptrace; a sanitized build is
		// checked for leaks by the runs without strace.
		e2e::Opts o;
		o.env = "LSAN_OPTIONS=detect_leaks=0";
		return run_bin(strace, a, o);
	}

	// The lines of the trace.
	std::vector<std::string> trace_lines() const
	{
		std::istringstream in(read_file("trace"));
		std::vector<std::string> lines;
		for (std::string l; std::getline(in, l);)
			lines.push_back(l);
		return lines;
	}
};

// A call of the trace, as "name COUNT OFFSET" for a pwrite64 and "name"
// for any other.
std::string call_of(const std::string &line)
{
	std::string name = line.substr(0, line.find('('));
	if (name != "pwrite64")
		return name;
	// pwrite64(3, "..."..., COUNT, OFFSET) = RESULT
	const std::size_t close = line.rfind(") = ");
	const std::size_t b = line.rfind(", ", close);
	const std::size_t a = line.rfind(", ", b - 1);
	return name + " " + line.substr(a + 2, b - a - 2) + " " +
	       line.substr(b + 2, close - b - 2);
}

// The run cut short at each write and at each sync, by SIGKILL: every
// place holds its old image, no header, or the new image; never a header
// over a payload it does not describe, and never both places without an
// image at once.
TEST_F(QuenmarkWriteTraced, KilledAtEachWriteAndSync)
{
	const std::string old = image("old.img", 30000, 10);
	const std::string img = image("spl.img", 20000, 11);
	const std::string base =
	        with_copies(std::string(2 * MIB, '\0'), old, {8192, BACKUP});
	const Args args = {"-o", "8K", "-b", "spl.img", "card.img"};

	// The calls of a whole run, in order: for each copy, the old header
	// cleared, the payload, the header, each followed by its sync.
	write_file("card.img", base);
	Result r = traced({"-e", "trace=pwrite64,fdatasync"}, args);
	ASSERT_EQ(0, r.status) << r.err;
	std::vector<std::string> calls;
	for (const std::string &l : trace_lines())
		calls.push_back(call_of(l));
	std::vector<std::string> want;
	for (const std::uint64_t p : {std::uint64_t{8192}, std::uint64_t{BACKUP}}) {
		const std::string at = std::to_string(p);
		for (const std::string &w :
		     {"pwrite64 1024 " + at, "pwrite64 20000 " + std::to_string(p + 1024),
		      "pwrite64 1024 " + at})
			want.insert(want.end(), {w, "fdatasync"});
	}
	ASSERT_EQ(want, calls);

	// Where no header is there, nothing is cleared: the payload, then the
	// header, each synced.
	write_file("card.img", std::string(2 * MIB, '\0'));
	r = traced({"-e", "trace=pwrite64,fdatasync"}, args);
	ASSERT_EQ(0, r.status) << r.err;
	calls.clear();
	for (const std::string &l : trace_lines())
		calls.push_back(call_of(l));
	want.clear();
	for (const std::uint64_t p : {std::uint64_t{8192}, std::uint64_t{BACKUP}})
		for (const std::string &w :
		     {"pwrite64 20000 " + std::to_string(p + 1024),
		      "pwrite64 1024 " + std::to_string(p)})
			want.insert(want.end(), {w, "fdatasync"});
	EXPECT_EQ(want, calls);

	// The layouts cut: an old image at each place, as above; and the
	// copies at 64 KiB and 8 KiB over an old image at 8 KiB whose
	// payload reaches past 64 KiB, where no order keeps an image whole.
	const std::string big = image("big.img", 150000, 17);
	const std::string small = image("small.img", 5000, 18);
	struct Layout {
		std::string base;
		Args args;
		std::string img;
		std::vector<std::uint64_t> places;
		std::string old; // at the first of them
		std::vector<std::uint64_t> olds;
		bool keeps; // one place holds a consistent image at every cut
	} const layouts[] = {
		{base, args, img, {8192, BACKUP}, old, {8192, BACKUP}, true},
		{with_copies(std::string(MIB, '\0'), big, {8192}),
		 {"-o", "64K", "-o", "8K", "small.img", "card.img"}, small,
		 {65536, 8192}, big, {8192}, false},
	};
	// Every place of the bytes now, checked by quenmark-info: the old
	// image whole, the new one, or no header; and every header that a
	// scan of the whole target finds is consistent, at a place.
	const auto check = [&](const Layout &l, const std::string &file,
	                       const std::string &when) {
		const std::string now = read_file(file);
		int without = 0;
		for (const std::uint64_t p : l.places) {
			const Result i = info({"-o", std::to_string(p), file});
			bool is_old = false;
			for (const std::uint64_t o : l.olds)
				is_old = is_old || (o == p && now.compare(p, l.old.size(), l.old) == 0);
			const bool is_new = now.compare(p, l.img.size(), l.img) == 0;
			if (is_old || is_new) {
				EXPECT_EQ(0, i.status) << when << " at " << p;
				continue;
			}
			without++;
			EXPECT_EQ(1, i.status) << when << " at " << p;
			EXPECT_NE(std::string::npos,
			          i.out.find("\ncrc: not checked, no header\n"))
			        << when << " at " << p << ":\n" << i.out;
		}
		if (l.keeps) {
			EXPECT_LE(without, 1) << when;
		}
		const Result scan = info({"-s", "-j", file});
		for (const auto &o : nlohmann::json::parse(scan.out)) {
			if (o["verdict"] == "no-header") // the scan found none
				continue;
			EXPECT_EQ("ok", o["verdict"]) << when << ": " << o.dump();
			EXPECT_NE(l.places.end(),
			          std::find(l.places.begin(), l.places.end(),
			                    o["offset"].get<std::uint64_t>()))
			        << when << ": " << o.dump();
		}
	};
	for (const Layout &l : layouts) {
		// The calls of a whole run, counted.
		write_file("card.img", l.base);
		r = traced({"-e", "trace=pwrite64,fdatasync"}, l.args);
		ASSERT_EQ(0, r.status) << r.err;
		int writes = 0;
		for (const std::string &line : trace_lines())
			writes += line.rfind("pwrite64", 0) == 0;
		check(l, "card.img", "after the run");
		Args on_dev = l.args;
		for (const std::string call : {"pwrite64", "fdatasync"}) {
			for (int k = 1; k <= writes; k++) {
				const std::string when = call + " " + std::to_string(k) +
				                         " of " + l.args[1];
				const Args kill = {"-e", "inject=" + call +
				                                 ":signal=KILL:when=" +
				                                 std::to_string(k)};
				write_file("card.img", l.base);
				r = traced(kill, l.args);
				EXPECT_EQ(128 + SIGKILL, r.status) << when;
				check(l, "card.img", when);

				// The same on a loop device over the file, which takes
				// what was written to it with it when it goes.
				write_file("disk.img", l.base);
				{
					const e2e::LoopDevice loop(path("disk.img"), true);
					if (loop.fd() < 0)
						continue;
					on_dev.back() = loop.path();
					r = traced(kill, on_dev);
					EXPECT_EQ(128 + SIGKILL, r.status) << when << " on a device: " << r.err;
				}
				check(l, "disk.img", when + " on a device");
			}
		}
	}
}

// A copy that reads back other than it was written: every read after the
// last sync finds nothing, so neither copy is the image, and the run says
// so with status 1.
TEST_F(QuenmarkWriteTraced, ACopyReadBackWrongGivesStatus1)
{
	const std::string img = image("spl.img", 20000, 12);
	make_target("card.img", 2 * MIB);
	const Args args = {"-o", "8K", "-b", "spl.img", "card.img"};
	const std::string before = read_file("card.img");
	Result r = traced({"-e", "trace=pread64,fdatasync"}, args);
	ASSERT_EQ(0, r.status) << r.err;
	// The first read of the copies back: the first pread64 after the
	// last sync, counted among the pread64 calls.
	int preads = 0;
	int first_back = 0;
	for (const std::string &l : trace_lines()) {
		if (l.rfind("fdatasync", 0) == 0)
			first_back = 0;
		else if (l.rfind("pread64", 0) == 0 && ++preads && first_back == 0)
			first_back = preads;
	}
	ASSERT_GT(first_back, 0);

	write_file("card.img", before);
	r = traced({"-e", "inject=pread64:retval=0:when=" +
	                          std::to_string(first_back) + "+"},
	           args);
	EXPECT_EQ(1, r.status) << r.err;
	EXPECT_EQ("", r.err);
	// What was written is there all the same.
	EXPECT_TRUE(same_bytes(with_copies(before, img, {8192, BACKUP}),
	                       read_file("card.img")));
	// Each copy is reported as read: no bytes there, so no header.
	const std::string none = "crc: not checked, file too short\n";
	std::size_t short_reads = 0;
	for (std::size_t at = 0; (at = r.out.find(none, at)) != std::string::npos;
	     at++)
		short_reads++;
	EXPECT_EQ(2u, short_reads) << r.out;
	EXPECT_EQ(std::string::npos, r.out.find("compare: same")) << r.out;

	// A read back that fails: status 2, and in JSON still one array, its
	// last object the copy's error.
	write_file("card.img", before);
	r = traced({"-e", "inject=pread64:error=EIO:when=" +
	                          std::to_string(first_back)},
	           {"-j", "-o", "8K", "-b", "spl.img", "card.img"});
	EXPECT_EQ(2, r.status);
	EXPECT_EQ("quenmark-write: card.img: Input/output error (reading a copy "
	          "back)\n",
	          r.err);
	const nlohmann::json j = nlohmann::json::parse(r.out);
	ASSERT_EQ(1u, j.size()) << r.out;
	EXPECT_EQ("card.img: Input/output error (reading a copy back)",
	          j[0]["error"]);
	EXPECT_EQ(8192, j[0]["offset"]);
	EXPECT_TRUE(j[0]["compare"].is_null());
}

// The cached pages are dropped between the last sync and the first read
// back, over each copy and nothing more.
TEST_F(QuenmarkWriteTraced, CachedPagesDroppedOverTheCopiesBeforeTheReadBack)
{
	image("spl.img", 20000, 22);
	make_target("card.img", 2 * MIB);
	const Result r = traced({"-e", "trace=fdatasync,fadvise64,pread64"},
	                        {"-o", "8K", "-b", "spl.img", "card.img"});
	ASSERT_EQ(0, r.status) << r.err;
	const std::vector<std::string> lines = trace_lines();
	std::size_t last_sync = 0;
	for (std::size_t k = 0; k < lines.size(); k++)
		if (lines[k].rfind("fdatasync", 0) == 0)
			last_sync = k;
	std::vector<std::string> between;
	for (std::size_t k = last_sync + 1;
	     k < lines.size() && lines[k].rfind("pread64", 0) != 0; k++)
		between.push_back(lines[k].substr(lines[k].find(',') + 2));
	const std::vector<std::string> want = {
		"8192, 21024, POSIX_FADV_DONTNEED) = 0",
		"1048576, 21024, POSIX_FADV_DONTNEED) = 0",
	};
	EXPECT_EQ(want, between);
	// None other, of the whole file.
	std::size_t drops = 0;
	for (const std::string &l : lines)
		drops += l.find("POSIX_FADV_DONTNEED") != std::string::npos;
	EXPECT_EQ(2u, drops);
}

// A write or a sync that fails: status 2, a message that names the copies
// in place and those not. The places hold no
// header: each copy is its payload, then its header, each synced.
TEST_F(QuenmarkWriteTraced, AFailedWriteOrSyncSaysWhichCopiesAreInPlace)
{
	image("spl.img", 20000, 13);
	const Args args = {"-o", "8K", "-b", "spl.img", "card.img"};
	struct Case {
		std::string inject;
		std::string err;
	} const cases[] = {
		{"pwrite64:error=ENOSPC:when=2",
		 "card.img: No space left on device (writing the copy at 8192)\n"
		 "quenmark-write: copies in place: none; not written: 8192, 1048576\n"},
		{"fdatasync:error=EIO:when=2",
		 "card.img: Input/output error (writing the copy at 8192)\n"
		 "quenmark-write: copies in place: none; not written: 8192, 1048576\n"},
		{"pwrite64:error=EIO:when=3",
		 "card.img: Input/output error (writing the copy at 1048576)\n"
		 "quenmark-write: copies in place: 8192; not written: 1048576\n"},
		{"pwrite64:retval=0:when=3+",
		 "card.img: No space left on device (writing the copy at 1048576)\n"
		 "quenmark-write: copies in place: 8192; not written: 1048576\n"},
	};
	for (const auto &c : cases) {
		make_target("card.img", 2 * MIB);
		const Result r = traced({"-e", "inject=" + c.inject}, args);
		EXPECT_EQ(2, r.status) << c.inject;
		EXPECT_EQ("quenmark-write: " + c.err, r.err) << c.inject;
		EXPECT_EQ("", r.out) << c.inject;
	}
}

} // namespace
