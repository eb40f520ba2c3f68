// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write: puts an image, as quenmark makes it, at one or more
// places of a disk image or a block device, and proves it is there.
//
// Every check runs before the first byte is written (write_plan, and
// write_layout for what the partition table says is in use). Each copy
// is then written in three steps, each followed by fdatasync: zeros over
// the old header, the payload, the header; so a run cut short leaves each
// place with its old image, no header, or the new image. A place that
// already holds the image is left alone. Once all is written, the cached
// pages are dropped and each copy is read back from the medium, judged as
// quenmark-info judges it and reported.
// Exit status: 0 when every copy reads back as the image, 1 when one does
// not, 2 on a refusal or an I/O error.
// All working storage is static; nothing is allocated here.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "fd_io.h"
#include "info_actions.h"
#include "info_compare.h"
#include "info_read.h"
#include "info_report.h"
#include "offset_arg.h"
#include "utf8.h"
#include "write_layout.h"
#include "write_plan.h"

namespace {

// The command line, the run's whole configuration.
struct write_conf {
	std::uint64_t places[PLACES_MAX]; // -o, in the order given; -b last
	std::size_t nplaces;
	bool backup;  // -b: a copy at the header's bofs too
	bool dry_run; // -n: check and report, write nothing
	bool json;    // -j: the reports as one JSON array
	bool create;  // --create: a missing target becomes a regular file
	bool force;   // --force: past the checks that allow it
	const char *prog;
	const char *image;
	const char *target;
	// The two names as messages show them, as quenmark-info's reports
	// do, so that no name can make up lines or steer a terminal.
	const char *image_shown;
	const char *target_shown;
};

write_conf g_conf;

// Room for a name as shown: the longest path, each byte as long as it
// can show.
constexpr std::size_t SHOWN_MAX = 4096 * NAME_PIECE_MAX + 1;
char g_image_shown[SHOWN_MAX];
char g_target_shown[SHOWN_MAX];

// The name s as the reports show it, in out; an empty name as ''. A name
// longer than any path is cut short.
const char *escape_name(const char *s, char (&out)[SHOWN_MAX])
{
	if (*s == '\0')
		return "''";
	std::size_t at = 0;
	for (std::string_view rest = s; !rest.empty();) {
		char piece[NAME_PIECE_MAX];
		std::size_t len = 0;
		rest.remove_prefix(name_piece(rest, piece, len));
		if (at + len >= SHOWN_MAX)
			break;
		memcpy(out + at, piece, len);
		at += len;
	}
	out[at] = '\0';
	return out;
}

// getopt_long's values for the options without a short form.
constexpr int VERSION_OPT = 256;
constexpr int CREATE_OPT = 257;
constexpr int FORCE_OPT = 258;

constexpr char SYNOPSIS[] =
        "usage: quenmark-write [-b] [-n] [-j] [-o N]... [--create] [--force] "
        "IMAGE TARGET\n";

// The image as read: its first READ_MAX bytes.
unsigned char g_image[READ_MAX];
// What a place holds before its copy is written; also where the rest of
// an image read from a stream is drained.
unsigned char g_place_now[IMG_MAX];
// The reading of the copies back, as quenmark-info reads a place.
reader g_reader;
// What a header's place holds while its copy is written.
constexpr unsigned char ZEROS[BOOT_HDR_SIZE] = {};

// The image: how much of it is a copy, and what it is.
struct image_info {
	std::size_t len;        // bytes of each copy: header and payload
	std::uint64_t left_out; // bytes of the image after them
	place_result judged;    // its header, judged as quenmark-info does
	build_ref build;        // the copy's bytes, as each copy is compared
	struct stat st;         // the file read, to tell it from the target
};

// The target, once opened.
struct target_info {
	int fd;
	bool block;          // a block device; else a regular file
	bool missing;        // --create: not there yet, made when written
	std::uint64_t size;  // its length in bytes
	unsigned sector;     // a block device's logical sector size
};

// What became of each copy.
enum copy_state {
	COPY_PLANNED,   // to be written (or, in a dry run, would be)
	COPY_UNCHANGED, // the place held the image already
	COPY_WRITTEN,   // written and synced
};
copy_state g_state[PLACES_MAX];
// Whether each place held a header before the run (one of its fixed
// fields), which its copy clears first.
bool g_old_header[PLACES_MAX];

void usage()
{
	fputs(SYNOPSIS, stdout);
	fputs("Writes IMAGE, a header and its payload as quenmark makes them, at\n"
	      "each place asked for in TARGET, a disk image or a block device:\n"
	      "the old header cleared, then the payload, then the header, each\n"
	      "synced; then reads each copy back and reports on it as\n"
	      "quenmark-info does. An IMAGE of - is standard input.\n"
	      "Exit status: 0 if every copy reads back as IMAGE, 1 if one does\n"
	      "not, 2 if a check refuses the run or a write fails.\n"
	      "-o, --offset N\twrite a copy at byte N of TARGET: decimal, or\n"
	      "\t\thexadecimal after 0x, times 1024 with K, M or G; repeatable\n"
	      "-b, --backup\talso write a copy at the header's bofs, in bytes\n"
	      "-n, --dry-run\tcheck and report what is there, write nothing\n"
	      "-j, --json\tprint the reports as one JSON array\n"
	      "    --create\tcreate TARGET as a file if it does not exist\n"
	      "    --force\twrite an IMAGE without a consistent header, off a\n"
	      "\t\tsector boundary, or over a partition table, a partition\n"
	      "\t\tor a file system\n"
	      "-h, --help\tshow this information\n"
	      "    --version\tshow the version\n",
	      stdout);
}

// Ends the run with status once standard output is out: a report that
// cannot be written is lost, which is a failure of its own.
int finish(int status)
{
	if (fflush(stdout) != 0 || ferror(stdout)) {
		perror("standard output");
		return 2;
	}
	return status;
}

unsigned long long ull(std::uint64_t v)
{
	return static_cast<unsigned long long>(v);
}

// Says that a check refuses the run, in the words of fmt and its
// arguments; returns the status of a refusal. The --force hint is given
// where the check gives way to it.
template <typename... Args>
int refuse(bool forceable, const char *fmt, Args... args)
{
	fprintf(stderr, "%s: ", g_conf.prog);
	if constexpr (sizeof...(args) == 0)
		fputs(fmt, stderr);
	else
		fprintf(stderr, fmt, args...);
	fputs(forceable ? "; give --force to write it anyway\n" : "\n", stderr);
	return 2;
}

// Says what went wrong with a file, in the system's style.
int sys_fail(const char *name, int err, const char *doing)
{
	fprintf(stderr, "%s: %s: %s%s%s\n", g_conf.prog, name, strerror(err),
	        doing ? " " : "", doing ? doing : "");
	return 2;
}

// Takes -o's argument as one more place, or says what is wrong with it.
bool add_offset(const char *arg)
{
	std::uint64_t at = 0;
	switch (parse_offset(arg, at)) {
	case OFFSET_OK:
		if (g_conf.nplaces == PLACES_MAX) {
			fprintf(stderr, "%s: at most %zu places\n", g_conf.prog,
			        PLACES_MAX);
			return false;
		}
		g_conf.places[g_conf.nplaces++] = at;
		return true;
	case OFFSET_MALFORMED:
		fprintf(stderr,
		        "%s: invalid offset '%s': give a number of bytes, decimal "
		        "or hexadecimal after 0x, with K, M or G for 1024, 1024^2 or "
		        "1024^3 times it\n",
		        g_conf.prog, arg);
		break;
	case OFFSET_TOO_LARGE:
		fprintf(stderr, "%s: offset '%s' is too large: at most %llu bytes\n",
		        g_conf.prog, arg, ull(OFFSET_MAX));
		break;
	}
	return false;
}

// Reads a stream to its end, counting its bytes into more. Returns 0, or
// the status of a failure, said.
int count_rest(int fd, std::uint64_t &more)
{
	for (;;) {
		const ssize_t n = read_full(fd, g_place_now, sizeof g_place_now);
		if (n < 0)
			return sys_fail(g_conf.image_shown, errno, nullptr);
		more += static_cast<std::uint64_t>(n);
		if (static_cast<std::size_t>(n) < sizeof g_place_now)
			return 0;
	}
}

// Reads the image whole, or its first READ_MAX bytes and the count of the
// rest, and judges its header. Returns 0, or the status of a failure or a
// refusal, said.
int read_image(image_info &img)
{
	const bool from_stdin = strcmp(g_conf.image, "-") == 0;
	const int fd = from_stdin ? STDIN_FILENO
	                          : open(g_conf.image, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return sys_fail(g_conf.image_shown, errno, nullptr);
	int status = 0;
	ssize_t got = -1;
	std::uint64_t more = 0;
	bool ok = fstat(fd, &img.st) == 0;
	if (ok && S_ISDIR(img.st.st_mode)) {
		errno = EISDIR;
		ok = false;
	}
	if (ok)
		ok = (got = read_full(fd, g_image, sizeof g_image)) >= 0;
	if (!ok) {
		status = sys_fail(g_conf.image_shown, errno, nullptr);
	} else if (static_cast<std::size_t>(got) == sizeof g_image) {
		// The image goes on: count the rest, which is left out. A file
		// that can be sized is not read for it: its size less where the
		// reading stands tells.
		input_size in{};
		const int err = size_input(fd, in);
		const off_t pos = err == 0 && in.sized ? lseek(fd, 0, SEEK_CUR) : 0;
		if (err != 0 || pos < 0)
			status = sys_fail(g_conf.image_shown, err != 0 ? err : errno, nullptr);
		else if (in.sized)
			more = in.size > static_cast<std::uint64_t>(pos)
			               ? in.size - static_cast<std::uint64_t>(pos)
			               : 0;
		else
			status = count_rest(fd, more);
	}
	// Only read: a failing close loses nothing. Standard input stays.
	if (!from_stdin)
		(void)close(fd);
	if (status != 0)
		return status;

	const auto n = static_cast<std::size_t>(got);
	const std::uint64_t whole = n + more;
	img.judged = judge_place(g_image, n, place_extent{true, true, whole});
	const boot_hdr &h = img.judged.hdr;
	if (!hdr_consistent(img.judged.check) && !g_conf.force)
		return refuse(true, "%s holds no consistent header at 0",
		              g_conf.image_shown);
	if (n < BOOT_HDR_SIZE)
		return refuse(false, "%s is shorter than a header (%zu bytes)",
		              g_conf.image_shown, n);
	// The header and the payload it describes; with --force, whatever
	// is there of them, and at most an image's largest length.
	std::uint64_t len = payload_wanted(h) ? check_end(h) : IMG_MAX;
	if (len > n)
		len = n;
	if (len > IMG_MAX)
		len = IMG_MAX;
	img.len = static_cast<std::size_t>(len);
	img.left_out = whole - len;
	img.build = build_classify(g_image, img.len);
	return 0;
}

// Whether the two files of status a and b are one: the same device, or
// the same regular file.
bool same_inode(const struct stat &a, const struct stat &b)
{
	if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode))
		return a.st_rdev == b.st_rdev;
	return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) &&
	       a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the target as the run needs it, after the checks that its name
// allows: it exists (or --create), it is a regular file or a block
// device, it is not the image; a block device is opened exclusively, which
// Linux refuses while it or one of its partitions is mounted. Returns 0,
// or the status of a refusal or a failure, said.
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
	if (!t.block) {
		t.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size)
		                        : 0;
		return 0;
	}
	int sector = 0;
	if (ioctl(t.fd, BLKGETSIZE64, &t.size) != 0 ||
	    ioctl(t.fd, BLKSSZGET, &sector) != 0)
		return sys_fail(name_shown, errno, nullptr);
	t.sector = sector > 0 ? static_cast<unsigned>(sector) : 512;
	return 0;
}

// The checks of the places against one another and against the target:
// each fits, no two overlap, on a block device each ends before its end
// and starts on a sector boundary, and none overwrites what the target's
// layout says is in use. Returns 0, or the status of a refusal, said.
int check_places(const image_info &img, const target_info &t)
{
	const std::size_t n = g_conf.nplaces;
	for (std::size_t k = 0; k < n; k++)
		if (!copy_fits(g_conf.places[k], img.len))
			return refuse(false, "the copy at %llu would end past the "
			                     "largest offset a file can have",
			              ull(g_conf.places[k]));
	std::size_t i = 0;
	std::size_t j = 0;
	if (find_overlap(g_conf.places, n, img.len, i, j))
		return refuse(false, "the copies at %llu and %llu overlap: each "
		                     "is %zu bytes",
		              ull(g_conf.places[i]), ull(g_conf.places[j]), img.len);
	if (t.block) {
		for (std::size_t k = 0; k < n; k++)
			if (past_end(g_conf.places[k], img.len, t.size))
				return refuse(false, "the copy at %llu would end past "
				                     "the end of %s (%llu bytes)",
				              ull(g_conf.places[k]), g_conf.target_shown,
				              ull(t.size));
		for (std::size_t k = 0; k < n && !g_conf.force; k++)
			if (!sector_aligned(g_conf.places[k], t.sector))
				return refuse(true, "the copy at %llu is not on a "
				                    "sector boundary of %s (%u bytes)",
				              ull(g_conf.places[k]), g_conf.target_shown,
				              t.sector);
	}
	if (t.missing || g_conf.force)
		return 0;

	static target_layout layout;
	const int err = read_layout(t.fd, t.size, layout);
	if (err != 0)
		return sys_fail(g_conf.target_shown, err, "(reading its partition table)");
	for (std::size_t k = 0; k < n; k++) {
		const span c = copy_span(g_conf.places[k], img.len);
		const std::size_t x = first_clash(c, layout.e, layout.n);
		if (x == layout.n)
			continue;
		const extent &e = layout.e[x];
		const unsigned long long at = ull(g_conf.places[k]);
		switch (e.kind) {
		case EXTENT_TABLE:
			return refuse(true, "the copy at %llu would overwrite the %s "
			                    "partition table of %s (bytes %llu to %llu)",
			              at, layout.table, g_conf.target_shown, ull(e.s.start),
			              ull(e.s.end));
		case EXTENT_PARTITION:
			return refuse(true, "the copy at %llu would overwrite partition "
			                    "%d of %s (bytes %llu to %llu)",
			              at, e.number, g_conf.target_shown, ull(e.s.start),
			              ull(e.s.end));
		case EXTENT_FILESYSTEM:
			return refuse(true, "the copy at %llu would overwrite the %s "
			                    "file system on %s",
			              at, layout.fs, g_conf.target_shown);
		}
	}
	return 0;
}

// Whether the place at already holds the image's len bytes, and whether
// it holds a header at all (bytes past the end of a file read as zeros).
int holds_image(const target_info &t, std::uint64_t at, std::size_t len,
                bool &same, bool &header)
{
	same = false;
	header = false;
	if (t.missing)
		return 0;
	const ssize_t n = pread_full(t.fd, g_place_now, len, static_cast<off_t>(at));
	if (n < 0)
		return errno;
	const auto got = static_cast<std::size_t>(n);
	same = got == len && memcmp(g_place_now, g_image, len) == 0;
	boot_hdr h{};
	memcpy(&h, g_place_now, got < BOOT_HDR_SIZE ? got : BOOT_HDR_SIZE);
	header = !hdr_absent(h);
	return 0;
}

// Says which copies were written and which were not, after a failure.
void say_written()
{
	const auto list = [](bool written) {
		bool any = false;
		for (std::size_t k = 0; k < g_conf.nplaces; k++)
			if ((g_state[k] != COPY_PLANNED) == written) {
				fprintf(stderr, any ? ", %llu" : " %llu",
				        ull(g_conf.places[k]));
				any = true;
			}
		if (!any)
			fputs(" none", stderr);
	};
	fprintf(stderr, "%s: copies in place:", g_conf.prog);
	list(true);
	fputs("; not written:", stderr);
	list(false);
	fputc('\n', stderr);
}

// Writes one copy in its steps, each synced. Returns 0, or errno.
int write_copy(int fd, std::uint64_t at, std::size_t len, bool old_header)
{
	write_step steps[3];
	const std::size_t n = plan_copy(at, len, old_header, steps);
	for (std::size_t k = 0; k < n; k++) {
		const write_step &s = steps[k];
		const unsigned char *bytes =
		        s.kind == STEP_CLEAR_HEADER ? ZEROS : g_image + s.from;
		if (!pwrite_full(fd, bytes, s.len, static_cast<off_t>(s.at)) ||
		    fdatasync(fd) != 0)
			return errno;
	}
	return 0;
}

// Writes every copy that is not in place yet; a target that --create
// makes is created here, once the checks have passed. Returns 0, or the
// status of a failure, said with the copies in place and not.
int write_copies(const image_info &img, target_info &t)
{
	// A target this run made holds nothing of value until a copy is in
	// place: a failure before that takes it away again.
	bool made = false;
	if (t.missing) {
		t.fd = open(g_conf.target, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
		            0666);
		if (t.fd < 0) {
			sys_fail(g_conf.target_shown, errno, nullptr);
			say_written();
			return 2;
		}
		t.missing = false;
		made = true;
	}
	for (std::size_t k = 0; k < g_conf.nplaces; k++) {
		if (g_state[k] != COPY_PLANNED)
			continue;
		const int err =
		        write_copy(t.fd, g_conf.places[k], img.len, g_old_header[k]);
		if (err != 0) {
			char doing[64];
			snprintf(doing, sizeof doing, "(writing the copy at %llu)",
			         ull(g_conf.places[k]));
			sys_fail(g_conf.target_shown, err, doing);
			if (made && unlink(g_conf.target) != 0)
				sys_fail(g_conf.target_shown, errno,
				         "(removing the file this run made)");
			say_written();
			return 2;
		}
		made = false;
		g_state[k] = COPY_WRITTEN;
	}
	return 0;
}

// Drops the target's cached pages, so that what is read next comes from
// the medium: the kernel's page cache of the file, and a block device's
// buffers (which needs the right to administer it; without that, the
// pages dropped are what is read again).
int drop_cache(const target_info &t)
{
	const int err = posix_fadvise(t.fd, 0, 0, POSIX_FADV_DONTNEED);
	if (err != 0)
		return err;
	if (t.block && ioctl(t.fd, BLKFLSBUF, 0) != 0 && errno != EACCES &&
	    errno != EPERM)
		return errno;
	return 0;
}

const char *const STATE_WORDS[] = {"planned", "unchanged", "written"};

// The reports on the copies: quenmark-info's reports and its --compare
// with the image, each followed by the copy's own lines and keys.
struct copy_reports {
	report_out out;
	actions act; // quenmark-info's consumer, the image as its build
	void (*their_text)(void *ctx, const found_place &f);
	void (*their_json)(void *ctx, const found_place &f);
	void *their_ctx;
	const image_info *img;
	copy_state state; // the copy in hand
};
copy_reports g_reports;

void more_text(void *ctx, const found_place &f)
{
	const auto &c = *static_cast<const copy_reports *>(ctx);
	c.their_text(c.their_ctx, f);
	printf("write: %s\n", STATE_WORDS[c.state]);
	if (c.img->left_out != 0)
		printf("note: %llu bytes after the payload of %s not written\n",
		       ull(c.img->left_out), g_conf.image_shown);
}

void more_json(void *ctx, const found_place &f)
{
	const auto &c = *static_cast<const copy_reports *>(ctx);
	c.their_json(c.their_ctx, f);
	json_key("write");
	json_string(STATE_WORDS[c.state]);
	json_key("left_out");
	json_uint(c.img->left_out);
}

// Sets up the reports: quenmark-info's, comparing with the image.
void reports_init(const image_info &img)
{
	copy_reports &c = g_reports;
	c.out = report_out{};
	c.out.json = g_conf.json;
	c.act = actions{};
	c.act.build = &img.build;
	actions_init(c.act, c.out);
	c.their_text = c.out.more_text;
	c.their_json = c.out.more_json;
	c.their_ctx = c.out.more_ctx;
	c.out.more_text = more_text;
	c.out.more_json = more_json;
	c.out.more_ctx = &c;
	c.img = &img;
}

// Whether the copy read back is the image: the answer "same" for an
// image as quenmark makes it; for any other bytes that --force wrote,
// the same bytes.
bool copy_good(const image_info &img, const place_result &res,
               const actions &act)
{
	if (img.build.kind == BUILD_IMAGE)
		return act.compared && act.cmp.answer == CMP_SAME;
	return res.payload_len + BOOT_HDR_SIZE >= img.len &&
	       memcmp(&res.hdr, g_image, BOOT_HDR_SIZE) == 0 &&
	       memcmp(res.payload, g_image + BOOT_HDR_SIZE,
	              img.len - BOOT_HDR_SIZE) == 0;
}

// Reads back the copy at place k, as quenmark-info reads a place, and
// reports on it as quenmark-info --compare does; sets good when it is the
// image, and stop when standard output has failed. Returns 0, or errno
// after a failed read.
int report_copy(const image_info &img, const target_info &t, std::size_t k,
                bool &good, bool &stop)
{
	found_place f{};
	f.kind = FOUND_HEADER;
	f.name = g_conf.target;
	f.offset = g_conf.places[k];
	f.show_offset = true;
	if (t.missing) {
		// Nothing there yet: an empty file.
		f.result = judge_place(g_reader.place, 0, place_extent{true, true, 0});
	} else {
		input_size in{};
		int err = size_input(t.fd, in);
		if (err == 0)
			err = read_at(g_reader, g_reader.place, t.fd, in, f.offset, f.result);
		if (err != 0)
			return err;
	}
	g_reports.state = g_state[k];
	stop = actions_take(&g_reports.act, f).stop;
	good = copy_good(img, f.result, g_reports.act);
	return 0;
}

int run()
{
	static image_info img;
	int status = read_image(img);
	if (status != 0)
		return status;
	if (g_conf.backup) {
		if (g_conf.nplaces == PLACES_MAX)
			return refuse(false, "at most %zu places", PLACES_MAX);
		g_conf.places[g_conf.nplaces++] = le32_get(img.judged.hdr.bofs);
	}
	if (g_conf.nplaces == 0)
		return refuse(false, "no place given: give -o N or -b");

	target_info t{};
	status = open_target(img, t);
	if (status == 0)
		status = check_places(img, t);
	for (std::size_t k = 0; status == 0 && k < g_conf.nplaces; k++) {
		bool same = false;
		const int err = holds_image(t, g_conf.places[k], img.len, same,
		                            g_old_header[k]);
		if (err != 0)
			status = sys_fail(g_conf.target_shown, err, nullptr);
		g_state[k] = same ? COPY_UNCHANGED : COPY_PLANNED;
	}
	if (status == 0 && !g_conf.dry_run)
		status = write_copies(img, t);
	if (status == 0 && !t.missing) {
		const int err = drop_cache(t);
		if (err != 0)
			status = sys_fail(g_conf.target_shown, err,
			                  "(dropping its cached pages)");
	}
	bool all_same = true;
	bool stop = false;
	reports_init(img);
	for (std::size_t k = 0; status == 0 && !stop && k < g_conf.nplaces; k++) {
		bool same = false;
		const int err = report_copy(img, t, k, same, stop);
		if (err != 0)
			status = sys_fail(g_conf.target_shown, err, "(reading a copy back)");
		all_same = all_same && same;
	}
	if (status == 0)
		report_end(g_reports.out);
	if (t.fd >= 0 && close(t.fd) != 0 && status == 0)
		status = sys_fail(g_conf.target_shown, errno, nullptr);
	if (status == 0 && !g_conf.dry_run && !all_same)
		status = 1;
	return status;
}

} // namespace

int main(int argc, char *argv[])
{
	static const option long_options[] = {
		{"backup", no_argument, nullptr, 'b'},
		{"create", no_argument, nullptr, CREATE_OPT},
		{"dry-run", no_argument, nullptr, 'n'},
		{"force", no_argument, nullptr, FORCE_OPT},
		{"help", no_argument, nullptr, 'h'},
		{"json", no_argument, nullptr, 'j'},
		{"offset", required_argument, nullptr, 'o'},
		{"version", no_argument, nullptr, VERSION_OPT},
		{nullptr, 0, nullptr, 0},
	};
	// Messages name the program as its users call it, wherever it lies.
	const char *name = argc > 0 && argv[0] ? argv[0] : "quenmark-write";
	const char *slash = strrchr(name, '/');
	g_conf.prog = slash ? slash + 1 : name;

	if (!std_fds_open()) {
		perror("/dev/null");
		return 2;
	}
	// A copy past a file-size limit must fail with EFBIG and be reported,
	// not kill the run between two of its steps.
	if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
		perror("SIGXFSZ");
		return 2;
	}

	for (;;) {
		const int c = getopt_long(argc, argv, "bhjno:", long_options, nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'h':
			usage();
			return finish(0);
		case VERSION_OPT:
			fputs("quenmark-write (quenmark) " QUENMARK_VERSION "\n", stdout);
			return finish(0);
		case 'b':
			g_conf.backup = true;
			break;
		case 'j':
			g_conf.json = true;
			break;
		case 'n':
			g_conf.dry_run = true;
			break;
		case 'o':
			if (!add_offset(optarg))
				return 2;
			break;
		case CREATE_OPT:
			g_conf.create = true;
			break;
		case FORCE_OPT:
			g_conf.force = true;
			break;
		default:
			fputs(SYNOPSIS, stderr);
			return 2;
		}
	}
	if (argc - optind != 2) {
		fprintf(stderr, "%s: %s\n%s", g_conf.prog,
		        argc - optind < 2 ? "give IMAGE and TARGET"
		                          : "too many arguments",
		        SYNOPSIS);
		return 2;
	}
	g_conf.image = argv[optind];
	g_conf.target = argv[optind + 1];
	g_conf.image_shown = escape_name(g_conf.image, g_image_shown);
	g_conf.target_shown = escape_name(g_conf.target, g_target_shown);
	return finish(run());
}
