// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "write_emmc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/mmc/ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli.h"
#include "ending_signals.h"
#include "target_use.h"
#include "write_run.h"

namespace {

// force_ro while this run has it cleared: its descriptor, open for
// writing, and whether a signal that ends the run must set it back.
volatile sig_atomic_t g_restore_fd = -1;
volatile sig_atomic_t g_cleared;

void restore_on_signal(int sig)
{
	if (g_cleared != 0 && g_restore_fd >= 0) {
		// async-signal-safe; nothing more can be done if it fails
		const ssize_t n = write(g_restore_fd, "1", 1);
		(void)n;
	}
	end_by_signal(sig);
}

// Reads the card's EXT_CSD through its user area, as mmc-utils does.
// Returns 0, or errno (no right to send the command, not an eMMC).
int read_ext_csd(const char *user, unsigned char (&csd)[EXT_CSD_SIZE])
{
	const int fd = open(user, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	mmc_ioc_cmd cmd{};
	cmd.opcode = MMC_SEND_EXT_CSD;
	cmd.arg = 0;
	cmd.flags = MMC_EXT_CSD_FLAGS;
	cmd.blksz = EXT_CSD_SIZE;
	cmd.blocks = 1;
	cmd.write_flag = 0;
	mmc_ioc_cmd_set_data(cmd, csd);
	const int err = ioctl(fd, MMC_IOC_CMD, &cmd) != 0 ? errno : 0;
	(void)close(fd); // only read: a failing close loses nothing
	return err;
}

// Reads force_ro: sets on to its value. Returns 0, or errno (ENOENT
// where the kernel gives the device none).
int read_force_ro(const char *path, bool &on)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	char text[8];
	const ssize_t n = read(fd, text, sizeof text);
	const int err = n < 0 ? errno : n == 0 || (text[0] != '0' && text[0] != '1') ? EINVAL : 0;
	(void)close(fd);
	on = err == 0 && text[0] == '1';
	return err;
}

// Writes value to force_ro, open at fd. Returns 0, or errno.
int write_force_ro(int fd, char value)
{
	const ssize_t n = write(fd, &value, 1);
	return n == 1 ? 0 : n < 0 ? errno : EIO;
}

// The card's and the partition's kernel names, from sysfs where it knows
// the device, else from the name given (which the emulation of the tests
// maps to a loop device).
bool boot_name(const char *name, dev_t rdev, unsigned &card, unsigned &part)
{
	static block_disk d;
	if (block_disk_of(rdev, d) == 0 && parse_boot_name(d.name, card, part))
		return true;
	return parse_boot_name(name, card, part);
}

// Refuses the partition that BOOT_WP_STATUS protects.
int refuse_protected(const emmc_target &e)
{
	const boot_wp wp = e.cfg.wp[e.part];
	const char *why = wp == BOOT_WP_POWER_ON
	                          ? "protected until the card loses power"
	                  : wp == BOOT_WP_PERMANENT
	                          ? "protected for good: it cannot be written again"
	                          : "protected (a reserved value)";
	return refuse(NO_OVERRIDE, "%s is write-protected: EXT_CSD's "
	                           "BOOT_WP_STATUS says boot%u is %s",
	              g_conf.target_shown, e.part, why);
}

const char *area_words(unsigned enable)
{
	switch (enable) {
	case BOOT_EN_BOOT0:
		return "boots from boot0";
	case BOOT_EN_BOOT1:
		return "boots from boot1";
	case BOOT_EN_USER:
		return "boots from its user area";
	case BOOT_EN_NONE:
		return "boots from no boot partition (none is enabled)";
	default:
		return "has a reserved boot setting";
	}
}

} // namespace

int emmc_probe(emmc_target &e, const char *name, dev_t rdev, int fd)
{
	e = emmc_target{};
	if (!boot_name(name, rdev, e.card, e.part))
		return 0;
	e.boot = true;
	force_ro_path(e.force_ro, e.card, e.part);
	user_area_path(e.user, e.card);
	unsigned char csd[EXT_CSD_SIZE] = {};
	e.csd_err = read_ext_csd(e.user, csd);
	if (e.csd_err == 0) {
		e.cfg = csd_boot_config(csd);
		if (e.cfg.wp[e.part] != BOOT_WP_NONE)
			return refuse_protected(e);
	}
	bool on = false;
	const int err = read_force_ro(e.force_ro, on);
	if (err == ENOENT)
		return 0;
	if (err != 0)
		return sys_fail(e.force_ro, err, nullptr);
	e.has_force_ro = true;
	int ro = 0;
	if (ioctl(fd, BLKROGET, &ro) != 0)
		return sys_fail(g_conf.target_shown, errno, nullptr);
	if (!on || ro == 0)
		return 0;
	e.locked = true;
	e.attr_fd = open(e.force_ro, O_WRONLY | O_CLOEXEC);
	if (e.attr_fd >= 0)
		return 0;
	if (errno != EACCES && errno != EPERM)
		return sys_fail(e.force_ro, errno, nullptr);
	return refuse(HINT_GIVEN, "%s is read-only: its force_ro is 1, and this run "
	                     "may not change it (%s); as root: echo 0 > %s, and "
	                     "echo 1 > %s after the write",
	              g_conf.target_shown, strerror(errno), e.force_ro,
	              e.force_ro);
}

int emmc_unlock(emmc_target &e, int fd)
{
	if (!e.locked || e.cleared)
		return 0;
	int err = catch_ending_signals(restore_on_signal);
	if (err != 0)
		return sys_fail(e.force_ro, err, "(catching the signals that end a run)");
	g_restore_fd = e.attr_fd;
	// Marked before the write, so that a signal that comes with it sets
	// force_ro back.
	g_cleared = 1;
	e.cleared = true;
	err = write_force_ro(e.attr_fd, '0');
	if (err != 0)
		return sys_fail(e.force_ro, err, "(clearing it for the write)");
	int ro = 0;
	if (ioctl(fd, BLKROGET, &ro) != 0)
		return sys_fail(g_conf.target_shown, errno, nullptr);
	if (ro != 0)
		return refuse(NO_OVERRIDE, "%s is still read-only with its "
		                           "force_ro cleared",
		              g_conf.target_shown);
	return 0;
}

int emmc_relock(emmc_target &e)
{
	int status = 0;
	if (e.cleared && !e.restored) {
		const int err = write_force_ro(e.attr_fd, '1');
		if (err == 0) {
			e.restored = true;
			g_cleared = 0;
		} else {
			fprintf(stderr, "%s: %s: %s (setting it back); set it by "
			                "hand: echo 1 > %s\n",
			        prog_name(), e.force_ro, strerror(err), e.force_ro);
			status = 2;
		}
	}
	// Kept open while it could not be set back, for a signal to try.
	if (e.attr_fd >= 0 && (!e.cleared || e.restored)) {
		g_restore_fd = -1;
		(void)close(e.attr_fd); // its writes were checked: nothing to lose
		e.attr_fd = -1;
	}
	return status;
}

void emmc_done(emmc_target &e)
{
	if (e.attr_fd >= 0 && !e.cleared) {
		(void)close(e.attr_fd); // only opened: nothing to lose
		e.attr_fd = -1;
	}
}

void emmc_more(emmc_target &e, bool dry_run, report_more &m)
{
	const char *state = !e.has_force_ro ? nullptr
	                    : e.restored    ? "restored"
	                    : e.locked && dry_run ? "would-clear"
	                    : e.locked      ? "on"
	                                    : "off";
	if (state == nullptr)
		more_null(m, "force_ro");
	else
		more_string(m, "force_ro", state);
	if (e.restored || (e.locked && dry_run))
		more_line(m, "note: force_ro of ", g_conf.target,
		          e.restored ? " was cleared for the write and set back to 1"
		                     : " is 1: the run clears it for the write and "
		                       "sets it back");
	if (!e.boot) {
		more_null(m, "emmc");
		return;
	}
	char(&line)[EMMC_TEXT_MAX * 3] = e.text[0];
	char(&json)[EMMC_TEXT_MAX * 3] = e.text[2];
	const boot_config &c = e.cfg;
	if (e.csd_err != 0) {
		snprintf(line, sizeof line, "emmc: boot configuration not read: "
		         "EXT_CSD of %s: %s", e.user, strerror(e.csd_err));
		snprintf(json, sizeof json, "{\"device\":\"%s\",\"boot_partition\":%u,"
		         "\"ext_csd_error\":\"%s\",\"boot_enabled\":null,"
		         "\"boot_ack\":null,\"write_protect\":null,\"boot_size\":null}",
		         e.user, e.part, strerror(e.csd_err));
	} else {
		snprintf(line, sizeof line, "emmc: %s %s, boot ack %s", e.user,
		         area_words(c.enable), c.ack ? "on" : "off");
		snprintf(json, sizeof json, "{\"device\":\"%s\",\"boot_partition\":%u,"
		         "\"ext_csd_error\":null,\"boot_enabled\":\"%s\","
		         "\"boot_ack\":%s,\"write_protect\":\"%s\",\"boot_size\":%llu}",
		         e.user, e.part, boot_enable_name(c.enable),
		         c.ack ? "true" : "false", boot_wp_name(c.wp[e.part]),
		         ull(c.boot_size));
	}
	more_line(m, line);
	if (e.csd_err == 0 && c.enable != boot_enable_of(e.part)) {
		char(&note)[EMMC_TEXT_MAX * 3] = e.text[1];
		char cmd[EMMC_TEXT_MAX];
		bootpart_command(cmd, e.card, e.part, c.ack);
		snprintf(note, sizeof note, "note: %s %s, not from boot%u: to boot "
		         "from this copy, %s", e.user, area_words(c.enable), e.part,
		         cmd);
		more_line(m, note);
	}
	more_json(m, "emmc", json);
}

const char *emmc_size_words(const emmc_target &e, std::uint64_t size)
{
	static char words[64];
	snprintf(words, sizeof words, "%s%llu bytes",
	         e.boot ? "a boot partition of " : "", ull(size));
	return words;
}
