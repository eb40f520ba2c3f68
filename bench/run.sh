#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Builds quenmark and its timing tools in build-bench/ (Release) and runs
# them: both jobs against cp on a 180048-byte SPL, time and peak memory,
# then the CRC throughput beside zlib's.
#
#   bench/run.sh [PAIRS]      PAIRS: interleaved pairs per job (default 1000)
#
# Needs cmake, a C++17 compiler, and for the CRC part Google Benchmark and
# zlib (Debian: libbenchmark-dev zlib1g-dev). Set TASKSET="taskset -c 0,1"
# to pin every run to two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-1000}
build=build-bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENMARK_TESTS=OFF \
	-DQUENMARK_BENCH=ON >/dev/null
cmake --build "$build" -j >/dev/null

model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: ${model:-unknown CPU}, $(nproc) cores online, Linux $(uname -r)"
echo "compiler: $(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
echo

${TASKSET:-} "$build/bench_vs_cp" "$build/quenmark" "$pairs"
echo
if [ -x "$build/crc32_bench" ]; then
	${TASKSET:-} "$build/crc32_bench" --benchmark_min_time=0.5
else
	echo "crc32_bench not built: install Google Benchmark and zlib"
fi
