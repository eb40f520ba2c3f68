// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Throughput of quenmark's bit-serial CRC-32 over payloads up to the
// largest SPL, with one register and with the lanes that crc32 runs, beside
// zlib's table-driven crc32 on the same buffers as the reference. All three
// compute the same checksum.
#include "crc32.h"
#include "crc32_lanes.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

std::vector<unsigned char> payload(benchmark::State &state)
{
	std::vector<unsigned char> buf(static_cast<std::size_t>(state.range(0)));
	for (std::size_t i = 0; i < buf.size(); i++)
		buf[i] = static_cast<unsigned char>(i * 131 + 7);
	return buf;
}

void done(benchmark::State &state, std::size_t len)
{
	state.SetBytesProcessed(state.iterations() *
	                        static_cast<std::int64_t>(len));
}

void BM_Crc32OneLane(benchmark::State &state)
{
	const std::vector<unsigned char> buf = payload(state);
	// The loop variable of Google Benchmark's loop only counts.
	for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
		benchmark::DoNotOptimize(crc32_final(crc32_one_lane(
		        CRC32_INIT, CRC32_POLY, buf.data(), buf.size())));
	done(state, buf.size());
}

void BM_Crc32Lanes(benchmark::State &state)
{
	const std::vector<unsigned char> buf = payload(state);
	for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
		benchmark::DoNotOptimize(crc32_final(
		        crc32(CRC32_INIT, CRC32_POLY, buf.data(), buf.size())));
	done(state, buf.size());
	state.SetLabel(std::to_string(CRC32_LANES) + " lanes");
}

void BM_Crc32Zlib(benchmark::State &state)
{
	const std::vector<unsigned char> buf = payload(state);
	for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
		benchmark::DoNotOptimize(::crc32(
		        0L, buf.data(), static_cast<uInt>(buf.size())));
	done(state, buf.size());
}

} // namespace

// 1 KiB, 64 KiB and the largest SPL, each for at least half a second. The
// time is set here, not by --benchmark_min_time, whose value needs a unit
// suffix from Google Benchmark 1.8 on and must not have one before.
BENCHMARK(BM_Crc32OneLane)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);
BENCHMARK(BM_Crc32Lanes)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);
BENCHMARK(BM_Crc32Zlib)->Arg(1024)->Arg(65536)->Arg(180048)->MinTime(0.5);

BENCHMARK_MAIN();
