// Throughput of the CRC over payloads up to the largest SPL.
#include "crc32.h"

#include <vector>

#include <benchmark/benchmark.h>

static void BM_Crc32(benchmark::State &state)
{
	std::vector<unsigned char> buf(static_cast<std::size_t>(state.range(0)));
	for (std::size_t i = 0; i < buf.size(); i++)
		buf[i] = static_cast<unsigned char>(i * 131 + 7);
	// The loop variable only counts iterations.
	for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores)
		benchmark::DoNotOptimize(crc32_final(
		        crc32(0xFFFFFFFFu, 0x04C11DB7u, buf.data(), buf.size())));
	state.SetBytesProcessed(state.iterations() *
	                        static_cast<std::int64_t>(buf.size()));
}
BENCHMARK(BM_Crc32)->Arg(1024)->Arg(180048);

BENCHMARK_MAIN();
