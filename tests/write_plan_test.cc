// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "write_order.h"
#include "write_plan.h"

namespace {

TEST(FindOverlap, CopiesThatShareAByteAndThoseThatTouch)
{
	constexpr std::uint64_t LEN = 4096;
	struct Case {
		std::vector<std::uint64_t> at;
		bool overlap;
		std::size_t i, j;
	} const cases[] = {
		{{8192}, false, 0, 0},
		{{8192, 8192 + LEN}, false, 0, 0},         // end to end
		{{8192 + LEN, 8192}, false, 0, 0},         // the other way round
		{{8192, 8192 + LEN - 1}, true, 0, 1},      // one byte shared
		{{8192 + LEN - 1, 8192}, true, 0, 1},
		{{8192, 8192}, true, 0, 1},                // the same place twice
		{{0, 1 << 20, 8192, 1 << 20}, true, 1, 3}, // the first pair found
		{{0, LEN, 2 * LEN, 3 * LEN}, false, 0, 0},
		{{OFFSET_MAX - LEN, OFFSET_MAX - LEN}, true, 0, 1},
	};
	for (const auto &c : cases) {
		std::size_t i = 99;
		std::size_t j = 99;
		EXPECT_EQ(c.overlap, find_overlap(c.at.data(), c.at.size(), LEN, i, j))
		        << c.at[0] << " " << c.at.size();
		if (c.overlap) {
			EXPECT_EQ(c.i, i);
			EXPECT_EQ(c.j, j);
		}
	}
}

TEST(PlaceChecks, BothSidesOfEachBound)
{
	// A device of 1 MiB: a copy may end on its last byte, not one past.
	constexpr std::uint64_t MIB = 1 << 20;
	EXPECT_FALSE(past_end(MIB - 1024, 1024, MIB));
	EXPECT_TRUE(past_end(MIB - 1023, 1024, MIB));
	EXPECT_TRUE(past_end(MIB, 1024, MIB));
	EXPECT_TRUE(past_end(MIB + 1, 0, MIB));
	EXPECT_FALSE(past_end(MIB, 0, MIB));
	// No wrap: a place near the top of 64 bits is past any end.
	EXPECT_TRUE(past_end(UINT64_MAX - 10, 1024, MIB));

	EXPECT_TRUE(copy_fits(OFFSET_MAX - 1024, 1024));
	EXPECT_FALSE(copy_fits(OFFSET_MAX - 1023, 1024));
	EXPECT_FALSE(copy_fits(OFFSET_MAX + 1, 0));

	EXPECT_TRUE(sector_aligned(0, 512));
	EXPECT_TRUE(sector_aligned(8192, 4096));
	EXPECT_FALSE(sector_aligned(8192 + 512, 4096));
	EXPECT_FALSE(sector_aligned(511, 512));
	EXPECT_FALSE(sector_aligned(513, 512));
}

TEST(ClashOf, TheExtentARefusalNames)
{
	constexpr std::uint64_t M = 1 << 20;
	const extent layout[] = {
		{{0, 512}, EXTENT_TABLE, 0, 0},
		{{1 * M, 3 * M}, EXTENT_PARTITION, 1, 0}, // extended
		{{3 * M, 4 * M}, EXTENT_PARTITION, 2, 0},
		{{2 * M, 2 * M + 512}, EXTENT_TABLE, 0, 0}, // an EBR
		{{2 * M + M / 2, 3 * M}, EXTENT_PARTITION, 5, EXTENT_LOGICAL},
		{{0, 8 * M}, EXTENT_FILESYSTEM, 0, 0},
	};
	constexpr std::size_t N = sizeof layout / sizeof *layout;
	struct Case {
		span copy;
		std::size_t clash;
	} const cases[] = {
		{{0, 1024}, 0},
		{{511, 1535}, 0},
		{{512, 1536}, 5}, // past the table: only the file system
		{{M - 1024, M}, 5},
		{{M - 1024, M + 1}, 1},
		{{3 * M - 1, 3 * M + 1}, 4}, // logical 5 and 2: the smaller
		{{3 * M, 3 * M + 1}, 2},
		{{2 * M, 2 * M + 1024}, 3},         // the EBR before its partitions
		{{2 * M + 512, 2 * M + 1024}, 1},   // extended 1 alone
		{{3 * M - 1024, 3 * M}, 4},         // logical 5 before extended 1
		{{8 * M, 8 * M + 1024}, N},         // past all
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.clash, clash_of(c.copy, layout, N)) << c.copy.start;

	// What takes the whole target comes after a partition; of equals, the
	// first.
	const extent whole[] = {
		{{0, 8 * M}, EXTENT_UNREADABLE, 0, 0},
		{{M, 2 * M}, EXTENT_PARTITION, 1, 0},
		{{M, 2 * M}, EXTENT_PARTITION, 2, 0},
	};
	EXPECT_EQ(1u, clash_of({M, M + 1}, whole, 3));
	EXPECT_EQ(0u, clash_of({0, 1}, whole, 3));
}

TEST(PlanCopy, HeaderClearedThenPayloadThenHeader)
{
	write_step s[3];
	ASSERT_EQ(3u, plan_copy(8192, 1024 + 30000, true, s));
	EXPECT_EQ(STEP_CLEAR_HEADER, s[0].kind);
	EXPECT_EQ(8192u, s[0].at);
	EXPECT_EQ(1024u, s[0].len);
	EXPECT_EQ(STEP_PAYLOAD, s[1].kind);
	EXPECT_EQ(8192u + 1024, s[1].at);
	EXPECT_EQ(1024u, s[1].from);
	EXPECT_EQ(30000u, s[1].len);
	EXPECT_EQ(STEP_HEADER, s[2].kind);
	EXPECT_EQ(8192u, s[2].at);
	EXPECT_EQ(0u, s[2].from);
	EXPECT_EQ(1024u, s[2].len);

	// An empty payload: the header is cleared and written.
	ASSERT_EQ(2u, plan_copy(0, 1024, true, s));
	EXPECT_EQ(STEP_CLEAR_HEADER, s[0].kind);
	EXPECT_EQ(STEP_HEADER, s[1].kind);
	ASSERT_EQ(3u, plan_copy(0, 1025, true, s));
	EXPECT_EQ(1u, s[1].len);

	// No header there: nothing to clear.
	ASSERT_EQ(2u, plan_copy(4096, 1024 + 5, false, s));
	EXPECT_EQ(STEP_PAYLOAD, s[0].kind);
	EXPECT_EQ(4096u + 1024, s[0].at);
	EXPECT_EQ(5u, s[0].len);
	EXPECT_EQ(STEP_HEADER, s[1].kind);
	ASSERT_EQ(1u, plan_copy(0, 1024, false, s));
	EXPECT_EQ(STEP_HEADER, s[0].kind);
}

TEST(OldImages, HeadersAndWhatTheyDescribe)
{
	unsigned char h[BOOT_HDR_SIZE] = {};
	const auto put = [&](std::size_t off, std::uint32_t v) {
		for (int k = 0; k < 4; k++)
			h[off + k] = static_cast<unsigned char>(v >> (8 * k));
	};
	EXPECT_FALSE(old_header_at(h));
	put(SOFS_OFS, SOFS_VALUE);
	EXPECT_FALSE(old_header_at(h)); // one fixed field is not a header
	put(POFS_OFS, POFS_VALUE);
	EXPECT_TRUE(old_header_at(h));
	put(SOFS_OFS, SOFS_VALUE + 0x1000000);
	EXPECT_FALSE(old_header_at(h));
	put(SOFS_OFS, SOFS_VALUE);

	struct Case {
		std::uint32_t plen;
		std::uint64_t end; // from the header's place
	} const cases[] = {
		{0, 1024},
		{150000, 151024},
		{SPL_MAX, IMG_MAX},
		{SPL_MAX + 1, IMG_MAX}, // no boot ROM loads more
		{0xFFFFFFFF, IMG_MAX},
	};
	for (const auto &c : cases) {
		put(PLEN_OFS, c.plen);
		const span s = described(8192, h);
		EXPECT_EQ(8192u, s.start) << c.plen;
		EXPECT_EQ(8192 + c.end, s.end) << c.plen;
	}

	// The first step whose header could reach a copy, up to its end.
	EXPECT_EQ(0u, old_window(8192, 5000).start);
	EXPECT_EQ(8192u + 5000, old_window(8192, 5000).end);
	// A header at 0 describes at most IMG_MAX bytes: it reaches a copy at
	// IMG_MAX - 1, not one at IMG_MAX.
	EXPECT_EQ(0u, old_window(IMG_MAX - 1, 1024).start);
	EXPECT_EQ(512u, old_window(IMG_MAX, 1024).start);
	// IMG_MAX - 1 bytes back from 1 MiB is 867505: the next step is 867840.
	EXPECT_EQ(867840u, old_window(1 << 20, 1024).start);
}

// A place that holds nothing, an old image, or the image itself.
constexpr place_before NOTHING{true, false, false, {0, 0}};
constexpr place_before held(std::uint64_t at, std::uint64_t len,
                            bool consistent = true)
{
	return place_before{true, true, consistent, {at, at + len}};
}
constexpr place_before IN_PLACE{false, true, true, {0, 0}};

TEST(OldImages, InTheWay)
{
	constexpr std::uint64_t LEN = 6000;
	const std::uint64_t at[] = {8192, 65536};
	const place_before write_both[] = {NOTHING, NOTHING};
	const place_before second_in_place[] = {NOTHING, IN_PLACE};
	const place_before first_in_place[] = {IN_PLACE, NOTHING};
	struct Case {
		span h;
		const place_before *pb;
		bool way;
	} const cases[] = {
		{{8192, 8192 + 150000}, write_both, false}, // at a place
		{{4096, 8192}, write_both, false},          // ends where one starts
		{{4096, 8193}, write_both, true},
		{{9216, 9216 + 1024}, write_both, true}, // inside a copy
		{{8192 + LEN, 65536}, write_both, false}, // between them
		{{8192 + LEN - 1, 65536}, write_both, true},
		{{60000, 65537}, write_both, true},
		{{60000, 65537}, second_in_place, false}, // that copy stays
		{{65536 + 512, 65536 + 9000}, second_in_place, false}, // within it
		{{65536 + LEN, 65536 + LEN + 1024}, write_both, false},
		{{65536 + 512, 65536 + 9000}, write_both, true},
		{{8192 + 512, 65537}, first_in_place, false},
		{{8192 + 512, 65537}, write_both, true},
		{{65536 - 512, 65536 + 9000}, second_in_place, false}, // only it
		{{65536 - 512, 65536 + 9000}, write_both, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.way, in_the_way(c.h, at, c.pb, 2, LEN))
		        << c.h.start << " " << c.h.end;

	// Clearing stops short of a copy that stays.
	EXPECT_EQ(65536u, clear_span(65536 - 512, at, second_in_place, 2).end);
	EXPECT_EQ(65536u + 512, clear_span(65536 - 512, at, write_both, 2).end);
	EXPECT_EQ(65536u, clear_span(65536 - 1024, at, second_in_place, 2).end);
}

std::vector<std::size_t> order_of(const std::vector<std::uint64_t> &at,
                                  const std::vector<place_before> &pb,
                                  std::uint64_t len, bool consistent = true,
                                  const std::vector<old_hdr> &list = {})
{
	const copy_order o = order_copies(at.data(), pb.data(), at.size(), len,
	                                  consistent, list.data(), list.size());
	return std::vector<std::size_t>(o.k, o.k + o.n);
}

TEST(OrderCopies, Cases)
{
	using V = std::vector<std::size_t>;
	constexpr std::uint64_t SMALL = 6024;
	// -o 64K -o 8K over an image at 8K whose payload reaches past 64K: the
	// copy at 8K first, which clears that header.
	EXPECT_EQ(V({1, 0}), order_of({65536, 8192},
	                              {NOTHING, held(8192, 151024)}, SMALL));
	EXPECT_EQ(V({1, 0}), order_of({65536, 8192},
	                              {held(65536, 1024), held(8192, 151024)},
	                              SMALL));
	// Old images that reach no other copy: from the lowest up, each kept
	// whole while the other is written.
	EXPECT_EQ(V({0, 1}), order_of({8192, 1 << 20},
	                              {held(8192, 30000), held(1 << 20, 30000)},
	                              SMALL));
	EXPECT_EQ(V({1, 0}), order_of({1 << 20, 8192},
	                              {held(1 << 20, 30000), held(8192, 30000)},
	                              SMALL));
	// Only the highest place holds a consistent image: the lowest first
	// keeps it whole.
	EXPECT_EQ(V({0, 1, 2}),
	          order_of({0, 16384, 32768},
	                   {held(0, 2000, false), NOTHING, held(32768, 2000)},
	                   SMALL));
	// Only the lowest does, and the middle one's header reaches the
	// highest: the middle first (while the lowest is whole), then the
	// lowest, then the highest, after the middle.
	EXPECT_EQ(V({1, 0, 2}),
	          order_of({0, 16384, 32768},
	                   {held(0, 2000), held(16384, 20000, false),
	                    held(32768, 2000, false)},
	                   SMALL));
	// The same with the lowest's image reaching the middle: no order keeps
	// one whole, and the lowest up leaves no header over a copy.
	EXPECT_EQ(V({0, 1, 2}),
	          order_of({0, 16384, 32768},
	                   {held(0, 17000), held(16384, 20000, false),
	                    held(32768, 2000, false)},
	                   SMALL));
	// A copy in place already is not written, and is the image kept.
	EXPECT_EQ(V({1}), order_of({1 << 20, 8192},
	                           {IN_PLACE, held(8192, 30000)}, SMALL));
	// A header cleared first inside one of two consistent old images:
	// the other is the one kept, so its copy goes last.
	EXPECT_EQ(V({0, 1}), order_of({0, 16384}, {held(0, 2000), held(16384, 2000)},
	                              SMALL));
	EXPECT_EQ(V({1, 0}), order_of({0, 16384}, {held(0, 2000), held(16384, 2000)},
	                              SMALL, true, {{{17408, 18432}, PLACES_MAX, true}}));
	// An image without a consistent header (--force) keeps nothing
	// consistent once written: from the lowest up.
	EXPECT_EQ(V({0, 1, 2}),
	          order_of({0, 16384, 32768},
	                   {held(0, 2000), held(16384, 20000, false),
	                    held(32768, 2000, false)},
	                   SMALL, false));
}

// A run of copies in a given order, cut after each of its steps: the
// headers marked cleared first, from the lowest up, then each copy's old
// header cleared, its payload and its header written. At every cut, no
// header still standing describes a byte that the run changed (ok), and
// whether some place holds a consistent image (kept). A header whose
// place is among the bytes of a copy that stays is that copy's own bytes,
// and is not looked at.
struct Layout {
	std::vector<std::uint64_t> at;
	std::vector<place_before> pb; // as found, before clear_first
	std::vector<old_hdr> list;    // every header, as clear_first marked it
	std::uint64_t len;
	bool image_ok; // the image's header is consistent
};

struct Cuts {
	bool ok = true;
	bool kept = true;
};

Cuts run_cut(const Layout &l, const std::vector<std::size_t> &order)
{
	const std::size_t n = l.at.size();
	std::vector<span> changed;
	std::vector<bool> done(n);
	std::vector<bool> stands(l.list.size(), true);
	const auto touched = [&](span s) {
		return std::any_of(changed.begin(), changed.end(),
		                   [s](span c) { return spans_overlap(s, c); });
	};
	const auto place_stands = [&](std::size_t k) {
		for (std::size_t h = 0; h < l.list.size(); h++)
			if (l.list[h].place == k)
				return static_cast<bool>(stands[h]);
		return false;
	};
	// Bytes written: every header whose place lies among them is gone.
	const auto write = [&](span s) {
		changed.push_back(s);
		for (std::size_t h = 0; h < l.list.size(); h++)
			if (spans_overlap(s, {l.list[h].s.start, l.list[h].s.start + 1}))
				stands[h] = false;
	};
	Cuts r;
	const auto cut = [&] {
		bool kept = false;
		for (std::size_t h = 0; h < l.list.size(); h++) {
			const std::uint64_t b = l.list[h].s.start;
			if (stands[h] && touched(l.list[h].s) &&
			    !in_kept_copy(b, l.at.data(), l.pb.data(), n, l.len))
				r.ok = false;
		}
		for (std::size_t k = 0; k < n; k++) {
			const span own = copy_span(l.at[k], l.len);
			if (!l.pb[k].write)
				kept = kept || (l.pb[k].consistent && !touched(own));
			else if (done[k])
				kept = kept || l.image_ok;
			else
				kept = kept || (place_stands(k) && l.pb[k].consistent &&
				                !touched(l.pb[k].old));
		}
		r.kept = r.kept && kept;
	};
	for (const old_hdr &h : l.list)
		if (h.clear) {
			write(clear_span(h.s.start, l.at.data(), l.pb.data(), n));
			cut();
		}
	cut();
	for (const std::size_t k : order) {
		const std::uint64_t a = l.at[k];
		if (place_stands(k)) {
			write({a, a + BOOT_HDR_SIZE});
			cut();
		}
		write({a + BOOT_HDR_SIZE, a + l.len});
		cut();
		write({a, a + BOOT_HDR_SIZE});
		done[k] = true;
		cut();
	}
	return r;
}

// Random layouts of up to four places, old images and headers elsewhere,
// each run in the plan's order and in every order of its copies: the
// plan's never leaves a header over changed bytes, and keeps a consistent
// image at every cut whenever some order does.
TEST(OrderCopies, EveryCutOfRandomLayouts)
{
	std::mt19937 rnd(36);
	const auto below = [&](std::uint64_t n) { return rnd() % n; };
	int kept_by_some = 0;
	int cleared_any = 0;
	for (int round = 0; round < 20000; round++) {
		Layout l;
		l.len = 1024 + below(8) * 1000;
		const std::size_t want = 1 + below(4);
		for (int tries = 0; l.at.size() < want && tries < 100; tries++) {
			const std::uint64_t a = below(96) * 512;
			bool clash = false;
			for (const std::uint64_t b : l.at)
				clash = clash || spans_overlap(copy_span(a, l.len),
				                               copy_span(b, l.len));
			if (!clash)
				l.at.push_back(a);
		}
		const std::size_t n = l.at.size();
		const bool image_ok = below(8) != 0;
		l.image_ok = image_ok;
		std::size_t nl = 0;
		std::vector<old_hdr> list(OLD_MAX);
		for (std::size_t k = 0; k < n; k++) {
			const std::uint64_t a = l.at[k];
			switch (below(4)) {
			case 0:
				l.pb.push_back(NOTHING);
				break;
			case 1:
				l.pb.push_back(place_before{false, true, image_ok,
				                            copy_span(a, l.len)});
				break;
			default:
				l.pb.push_back(held(a, 1024 + below(16) * 1000, below(3) != 0));
				ASSERT_TRUE(add_old(list.data(), nl,
				                    {l.pb.back().old, k, false}));
			}
		}
		for (std::uint64_t k = below(4); k > 0; k--) {
			const std::uint64_t a = below(96) * 512;
			if (std::find(l.at.begin(), l.at.end(), a) != l.at.end())
				continue;
			ASSERT_TRUE(add_old(list.data(), nl,
			                    {{a, a + 1024 + below(16) * 1000}, PLACES_MAX,
			                     false}));
		}
		list.resize(nl);
		for (std::size_t h = 1; h < nl; h++)
			ASSERT_LT(list[h - 1].s.start, list[h].s.start);
		std::vector<place_before> pb = l.pb;
		cleared_any += clear_first(list.data(), nl, l.at.data(), pb.data(), n,
		                           l.len) > 0;
		l.list = list;

		const std::vector<std::size_t> plan =
		        order_of(l.at, pb, l.len, image_ok, list);
		const Cuts got = run_cut(l, plan);
		std::vector<std::size_t> perm;
		for (std::size_t k = 0; k < n; k++)
			if (l.pb[k].write)
				perm.push_back(k);
		ASSERT_EQ(perm.size(), plan.size());
		bool some_keeps = false;
		do {
			const Cuts c = run_cut(l, perm);
			some_keeps = some_keeps || (c.ok && c.kept);
		} while (std::next_permutation(perm.begin(), perm.end()));
		kept_by_some += some_keeps;
		std::string what = "round " + std::to_string(round) + ", len " +
		                   std::to_string(l.len) + ":";
		for (std::size_t k = 0; k < n; k++)
			what += " " + std::to_string(l.at[k]) +
			        (!l.pb[k].write    ? "=image"
			         : !l.pb[k].header ? "=none"
			                           : "=old" + std::to_string(l.pb[k].old.end -
			                                                      l.pb[k].old.start) +
			                                     (l.pb[k].consistent ? "" : "x"));
		for (const old_hdr &h : list)
			what += " hdr " + std::to_string(h.s.start) + "+" +
			        std::to_string(h.s.end - h.s.start) +
			        (h.place < PLACES_MAX ? " at place " + std::to_string(h.place) : "") +
			        (h.clear ? " cleared" : "");
		what += ", order";
		for (const std::size_t k : plan)
			what += " " + std::to_string(k);
		ASSERT_TRUE(got.ok) << what;
		if (some_keeps) {
			ASSERT_TRUE(got.kept) << what;
		}
	}
	// The layouts are of every kind.
	EXPECT_GT(kept_by_some, 2000);
	EXPECT_LT(kept_by_some, 18000);
	EXPECT_GT(cleared_any, 1000);
}

} // namespace
