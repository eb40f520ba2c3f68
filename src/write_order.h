// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's order of work among the old images on a target, before
// and apart from any I/O.
//
// A header describes its own 1024 bytes and its payload. When a copy
// changes a byte that a header elsewhere describes while that header is
// still there, the header is left over a payload it does not describe; an
// eMMC-patched one is never CRC-checked and would be booted as it is. So
// every header whose bytes a copy reaches is cleared, and synced, before
// that copy is written: an old image at one of the places by its own
// copy, written first; any other, which is refused unless --overwrite, at
// the start of the run.
#ifndef QUENMARK_WRITE_ORDER_H
#define QUENMARK_WRITE_ORDER_H

#include <cstddef>
#include <cstdint>

#include "boot_hdr.h"
#include "write_plan.h"

// Headers are looked for at every step of this many bytes from the start
// of the target, as quenmark-info --scan looks for them.
constexpr std::size_t OLD_STEP = 512;

// The header field whose four bytes begin at p.
constexpr std::uint32_t field_at(const unsigned char *p)
{
	return le32_get(le32{{p[0], p[1], p[2], p[3]}});
}

// Whether the bytes at p, at least POFS_OFS + 4 of them, hold a header:
// both fixed fields hold their values, so that no random data passes for
// one.
constexpr bool old_header_at(const unsigned char *p)
{
	return field_at(p + SOFS_OFS) == SOFS_VALUE &&
	       field_at(p + POFS_OFS) == POFS_VALUE;
}

// The bytes that a header at byte at describes, from the fields in the
// bytes at p: itself and its payload, as far as the largest image reaches,
// which is as far as a boot ROM loads.
constexpr span described(std::uint64_t at, const unsigned char *p)
{
	const std::uint64_t plen = field_at(p + PLEN_OFS);
	const std::uint64_t pofs = field_at(p + POFS_OFS);
	std::uint64_t end = pofs + plen;
	if (end < BOOT_HDR_SIZE)
		end = BOOT_HDR_SIZE;
	return span{at, at + (end < IMG_MAX ? end : IMG_MAX)};
}

// Where the headers lie that could reach into a copy of len bytes at at:
// from the first step whose header could reach it up to the copy's end.
// A header there is read from its first POFS_OFS + 4 bytes.
constexpr span old_window(std::uint64_t at, std::uint64_t len)
{
	const std::uint64_t back = IMG_MAX - 1;
	const std::uint64_t lo = at > back ? at - back : 0;
	return span{(lo + OLD_STEP - 1) / OLD_STEP * OLD_STEP, at + len};
}

// What one place holds before the run.
struct place_before {
	bool write;      // its copy is to be written: it does not hold the image
	bool header;     // it holds a header (either fixed field), which its
	                 // copy clears first
	bool consistent; // that header is consistent with what it describes
	span old;        // what that header describes
};

// Whether the copy of len bytes at at[j] changes a byte that a header
// still standing at place k describes.
constexpr bool reaches(const std::uint64_t *at, const place_before *pb,
                       std::size_t k, std::size_t j, std::uint64_t len)
{
	return k != j && pb[k].write && pb[k].header &&
	       spans_overlap(pb[k].old, copy_span(at[j], len));
}

// Whether byte b lies among the bytes of a copy that stays as it is.
constexpr bool in_kept_copy(std::uint64_t b, const std::uint64_t *at,
                            const place_before *pb, std::size_t n,
                            std::uint64_t len)
{
	for (std::size_t k = 0; k < n; k++)
		if (!pb[k].write && spans_overlap(span{b, b + 1}, copy_span(at[k], len)))
			return true;
	return false;
}

// Whether a header found at h.start, describing h, is an old image in the
// way: at none of the n places, nor among the bytes of a copy that stays
// as it is (an image there holds what it holds), and describing a byte
// that a copy to be written changes.
constexpr bool in_the_way(span h, const std::uint64_t *at,
                          const place_before *pb, std::size_t n,
                          std::uint64_t len)
{
	bool reached = false;
	for (std::size_t k = 0; k < n; k++) {
		if (at[k] == h.start)
			return false;
		reached = reached ||
		          (pb[k].write && spans_overlap(h, copy_span(at[k], len)));
	}
	return reached && !in_kept_copy(h.start, at, pb, n, len);
}

// The bytes that clearing a header at byte from sets to zero: its 1024
// bytes, short of a copy that stays as it is and begins among them (the
// first of them, where sofs lies, always).
constexpr span clear_span(std::uint64_t from, const std::uint64_t *at,
                          const place_before *pb, std::size_t n)
{
	span c{from, from + BOOT_HDR_SIZE};
	for (std::size_t k = 0; k < n; k++)
		if (!pb[k].write && at[k] > from && at[k] < c.end)
			c.end = at[k];
	return c;
}

// The most headers that the bytes around the copies can hold: one at each
// step of each copy's window, and one at each place.
constexpr std::size_t OLD_MAX =
        PLACES_MAX * ((IMG_MAX - 1 + IMG_MAX) / OLD_STEP + 3);

// A header standing on the target before the run: what it describes, the
// place it is at (PLACES_MAX for none), and whether it is cleared before
// any copy is written.
struct old_hdr {
	span s;
	std::size_t place;
	bool clear;
};

// Puts h into the n headers of list, kept in order of place, unless a
// header at that place is there already. Returns false when list is full.
constexpr bool add_old(old_hdr *list, std::size_t &n, const old_hdr &h)
{
	std::size_t a = n;
	for (; a > 0 && list[a - 1].s.start >= h.s.start; a--)
		if (list[a - 1].s.start == h.s.start)
			return true;
	if (n == OLD_MAX)
		return false;
	for (std::size_t b = n; b > a; b--)
		list[b] = list[b - 1];
	list[a] = h;
	n++;
	return true;
}

// Marks which of the n headers of list (in order of place) are cleared
// before any copy: each one at none of the places that is in the way, and
// every header that describes a byte that clearing another changes, so
// that none is left standing over it (a header describes only bytes from
// its own place on, so the headers are taken from the last back). A place
// whose header is so cleared holds no header when its copy comes:
// pb[k].header is then false. Returns how many headers at none of the
// places are cleared.
constexpr std::size_t clear_first(old_hdr *list, std::size_t n,
                                  const std::uint64_t *at, place_before *pb,
                                  std::size_t np, std::uint64_t len)
{
	std::size_t others = 0;
	for (std::size_t h = n; h-- > 0;) {
		old_hdr &y = list[h];
		bool covered = false;
		for (std::size_t x = h + 1; x < n && list[x].s.start < y.s.end; x++)
			covered = covered ||
			          (list[x].clear &&
			           spans_overlap(y.s, clear_span(list[x].s.start, at, pb, np)));
		if (y.place < PLACES_MAX) {
			y.clear = covered;
			if (covered)
				pb[y.place].header = false;
			continue;
		}
		y.clear = in_the_way(y.s, at, pb, np, len) ||
		          (covered && !in_kept_copy(y.s.start, at, pb, np, len));
		others += y.clear;
	}
	return others;
}

// Whether place g holds a consistent image all through the writing of the
// copy at at[f], after the cleared headers were cleared: a copy that no
// header reaches into leaves every other place's image whole.
constexpr bool stays_whole(const std::uint64_t *at, const place_before *pb,
                           std::size_t n, std::size_t g, std::size_t f,
                           std::uint64_t len,
                           bool image_consistent, const old_hdr *list,
                           std::size_t nl)
{
	if (g == f || (pb[g].write && !(pb[g].header && pb[g].consistent)) ||
	    (!pb[g].write && !image_consistent))
		return false;
	const span s = pb[g].write ? pb[g].old : copy_span(at[g], len);
	for (std::size_t c = 0; c < nl; c++)
		if (list[c].clear &&
		    spans_overlap(s, clear_span(list[c].s.start, at, pb, n)))
			return false;
	return true;
}

// The order in which the copies to be written are written, as indices
// into the places. Each copy comes after every copy whose place holds a
// header that reaches into it, so that no header is left over bytes a
// copy changed: from the lowest place up does that, as a header reaches
// only forward. Where some place can hold a consistent image at every cut,
// the first copy is the lowest that no header reaches into and that
// leaves another place's consistent image whole: after it, the new image
// it holds is that consistent image. The headers marked in list[0..nl) are cleared before any copy.
struct copy_order {
	std::size_t k[PLACES_MAX];
	std::size_t n;
};

constexpr copy_order order_copies(const std::uint64_t *at,
                                  const place_before *pb, std::size_t n,
                                  std::uint64_t len, bool image_consistent,
                                  const old_hdr *list, std::size_t nl)
{
	copy_order up{};
	for (std::size_t k = 0; k < n; k++) {
		if (!pb[k].write)
			continue;
		std::size_t a = up.n++;
		for (; a > 0 && at[up.k[a - 1]] > at[k]; a--)
			up.k[a] = up.k[a - 1];
		up.k[a] = k;
	}
	std::size_t first = 0;
	for (std::size_t a = 0; image_consistent && a < up.n; a++) {
		bool free = true;
		bool kept = false;
		for (std::size_t g = 0; g < n; g++) {
			free = free && !reaches(at, pb, g, up.k[a], len);
			kept = kept || stays_whole(at, pb, n, g, up.k[a], len, true,
			                           list, nl);
		}
		if (free && kept) {
			first = a;
			break;
		}
	}
	copy_order o{};
	if (up.n > 0)
		o.k[o.n++] = up.k[first];
	for (std::size_t a = 0; a < up.n; a++)
		if (a != first)
			o.k[o.n++] = up.k[a];
	return o;
}

#endif
