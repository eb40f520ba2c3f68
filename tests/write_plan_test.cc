// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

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

TEST(FirstClash, TheFirstExtentACopyWouldOverwrite)
{
	const extent layout[] = {
		{{0, 512}, EXTENT_TABLE, 0},
		{{1 << 20, 3 << 20}, EXTENT_PARTITION, 1},
		{{3 << 20, 4 << 20}, EXTENT_PARTITION, 2},
	};
	constexpr std::size_t N = sizeof layout / sizeof *layout;
	struct Case {
		span copy;
		std::size_t clash;
	} const cases[] = {
		{{0, 1024}, 0},
		{{511, 1535}, 0},
		{{512, 1536}, N},               // just after the table
		{{8192, 8192 + 32768}, N},      // in the gap
		{{(1 << 20) - 1024, 1 << 20}, N}, // ends where partition 1 starts
		{{(1 << 20) - 1024, (1 << 20) + 1}, 1},
		{{(3 << 20) - 1, (3 << 20) + 1}, 1}, // both: the first found
		{{4 << 20, (4 << 20) + 1024}, N},    // past the last
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.clash, first_clash(c.copy, layout, N)) << c.copy.start;
}

// A GPT header with the fields that place its entries.
std::vector<unsigned char> gpt_header(std::uint64_t my, std::uint64_t alt,
                                      std::uint64_t entries,
                                      std::uint32_t count, std::uint32_t size)
{
	std::vector<unsigned char> h(GPT_HDR_SIZE, 0);
	memcpy(h.data(), "EFI PART", 8);
	const auto put = [&](std::size_t off, std::uint64_t v, int bytes) {
		for (int k = 0; k < bytes; k++)
			h[off + k] = static_cast<unsigned char>(v >> (8 * k));
	};
	put(GPT_MY_LBA_OFS, my, 8);
	put(GPT_ALT_LBA_OFS, alt, 8);
	put(GPT_ENTRIES_LBA_OFS, entries, 8);
	put(GPT_ENTRY_COUNT_OFS, count, 4);
	put(GPT_ENTRY_SIZE_OFS, size, 4);
	return h;
}

TEST(Gpt, HeaderFieldsPlaceTheEntries)
{
	// The usual: header at LBA 1, 128 entries of 128 bytes from LBA 2.
	auto h = gpt_header(1, 0x1234567890ULL, 2, 128, 128);
	gpt_fields g{};
	ASSERT_TRUE(gpt_read(h.data(), g));
	EXPECT_EQ(1u, g.my_lba);
	EXPECT_EQ(0x1234567890ULL, g.alt_lba);
	span hdr{};
	span entries{};
	ASSERT_TRUE(gpt_spans(g, 512, hdr, entries));
	EXPECT_EQ(512u, hdr.start);
	EXPECT_EQ(1024u, hdr.end);
	EXPECT_EQ(1024u, entries.start);
	EXPECT_EQ(1024u + 128 * 128, entries.end);
	// Sectors of 4096 bytes, and entries moved to 1 MiB, where some
	// boards keep them so that the gap before holds the loader.
	h = gpt_header(1, 99, 256, 128, 128);
	ASSERT_TRUE(gpt_read(h.data(), g));
	ASSERT_TRUE(gpt_spans(g, 4096, hdr, entries));
	EXPECT_EQ(4096u, hdr.start);
	EXPECT_EQ(8192u, hdr.end);
	EXPECT_EQ(1u << 20, entries.start);
	EXPECT_EQ((1u << 20) + 128 * 128, entries.end);

	// Fields past any file's reach place nothing.
	h = gpt_header(1, 2, OFFSET_MAX / 512, 128, 128);
	ASSERT_TRUE(gpt_read(h.data(), g));
	EXPECT_FALSE(gpt_spans(g, 512, hdr, entries));
	h = gpt_header(1, 2, OFFSET_MAX / 512 - 1, 0xFFFFFFFF, 0xFFFFFFFF);
	ASSERT_TRUE(gpt_read(h.data(), g));
	EXPECT_FALSE(gpt_spans(g, 512, hdr, entries));

	// Every byte of the signature counts.
	for (std::size_t k = 0; k < 8; k++) {
		h = gpt_header(1, 2, 2, 128, 128);
		h[k] ^= 0x20;
		EXPECT_FALSE(gpt_read(h.data(), g)) << k;
	}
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

} // namespace
