#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves no input the fuzzers find (QM_FUZZ_SECONDS each, default 60, all
# at once) makes the CRC, its prefix registers, the header code, the -o
# argument or the name escaping crash, trip ASan or UBSan, or break its
# properties; a finding is left in build-fuzz/artifacts/.
set -euo pipefail
. .ci/lib.sh
need cmake make g++ clang libclang-rt-dev

seconds=${QM_FUZZ_SECONDS:-60}
targets=(crc32_fuzz crc32_prefix_fuzz boot_hdr_fuzz hdr_check_fuzz offset_arg_fuzz utf8_fuzz info_compare_fuzz layout_parse_fuzz)

rm -rf build-fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUENMARK_FUZZ=ON \
	-DQUENMARK_TESTS=OFF -DQUENMARK_WERROR=ON
cmake --build build-fuzz -j --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
pids=()
for t in "${targets[@]}"; do
	mkdir -p "build-fuzz/corpus/$t"
	cp "fuzz/corpus/$t/"* "build-fuzz/corpus/$t/"
	"build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
		-artifact_prefix="build-fuzz/artifacts/$t-" \
		"build-fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 &
	pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
	t=${targets[$i]}
	if with_progress "fuzz: $t" wait "${pids[$i]}"; then
		echo "--- $t: no finding"
		grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' \
			"build-fuzz/$t.log"
	else
		echo "--- $t FAILED"
		tail -n 60 "build-fuzz/$t.log"
		failed=1
	fi
done
exit "$failed"
