// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Throughput of quenmark's bit-serial CRC-32 over payloads up to the
// largest SPL: one register, each kind of lanes that crc32 chooses from,
// crc32 itself as it chooses on this CPU, and zlib's table-driven crc32 on
// the same buffers as the reference. All compute the same checksum.
#include "crc32.h"
#include "crc32_lanes.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

using crc_fn = std::uint32_t (*)(std::uint32_t, std::uint32_t, const void *,
                                 std::size_t);

std::vector<unsigned char> payload(benchmark::State &state)
{
	std::vector<unsigned char> buf(static_cast<std::size_t>(state.range(0)));
	for (std::size_t i = 0; i < buf.size(); i++)
		buf[i] = static_cast<unsigned char>(i * 131 + 7);
	return buf;
}

void run(benchmark::State &state, crc_fn fn)
{
	const std::vector<unsigned char> buf = payload(state);
	// The loop variable of Google Benchmark's loop only counts.
	for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
		benchmark::DoNotOptimize(crc32_final(
		        fn(CRC32_INIT, CRC32_POLY, buf.data(), buf.size())));
	state.SetBytesProcessed(state.iterations() *
	                        static_cast<std::int64_t>(buf.size()));
}

void BM_Crc32OneLane(benchmark::State &state)
{
	run(state, crc32_one_lane);
}

void BM_Crc32Lanes16(benchmark::State &state)
{
	run(state, crc32_lanes16);
	state.SetLabel(std::to_string(CRC32_LANES) + " lanes, 128-bit vectors");
}

#if defined(__x86_64__)
void BM_Crc32Avx2(benchmark::State &state)
{
	if (!crc32_avx2_usable()) {
		state.SkipWithError("no usable AVX2 here");
		return;
	}
	run(state, crc32_avx2);
	state.SetLabel(std::to_string(CRC32_AVX2_LANES) + " lanes, AVX2");
}
#endif

void BM_Crc32(benchmark::State &state)
{
	run(state, crc32);
	state.SetLabel(std::to_string(crc32_lanes_chosen()) +
	               " lanes chosen on this CPU");
}

void BM_Crc32Zlib(benchmark::State &state)
{
	const std::vector<unsigned char> buf = payload(state);
	for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
		benchmark::DoNotOptimize(::crc32(
		        0L, buf.data(), static_cast<uInt>(buf.size())));
	state.SetBytesProcessed(state.iterations() *
	                        static_cast<std::int64_t>(buf.size()));
}

} // namespace

// 1 KiB, 64 KiB and the largest SPL, each for at least half a second. The
// time is set here, not by --benchmark_min_time, whose value needs a unit
// suffix from Google Benchmark 1.8 on and must not have one before.
BENCHMARK(BM_Crc32OneLane)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);
BENCHMARK(BM_Crc32Lanes16)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);
#if defined(__x86_64__)
BENCHMARK(BM_Crc32Avx2)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);
#endif
BENCHMARK(BM_Crc32)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);
BENCHMARK(BM_Crc32Zlib)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);

BENCHMARK_MAIN();
