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

} // namespace
