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
targets=(crc32_fuzz crc32_prefix_fuzz hdr_check_fuzz offset_arg_fuzz utf8_fuzz info_compare_fuzz layout_parse_fuzz)

rm -rf build-fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUENMARK_FUZZ=ON \
	-DQUENMARK_TESTS=OFF -DQUENMARK_WERROR=ON
cmake --build build-fuzz -j --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
# fuzz TARGET: one target's run, from a copy of its seed corpus.
fuzz() {
	mkdir -p "build-fuzz/corpus/$1"
	cp "fuzz/corpus/$1/"* "build-fuzz/corpus/$1/"
	"build-fuzz/fuzz/$1" -max_total_time="$seconds" -print_final_stats=1 \
		-artifact_prefix="build-fuzz/artifacts/$1-" "build-fuzz/corpus/$1"
}
status=0
with_progress "fuzz" side_by_side --logs build-fuzz/logs --tail 60 fuzz "${targets[@]}" || status=$?
for t in "${targets[@]}"; do
	[[ " ${side_failed[*]} " != *" $t "* ]] || continue
	echo "--- $t: no finding"
	grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' \
		"build-fuzz/logs/fuzz.$t.log"
done
[[ $status -eq 0 ]] || fail "findings (their logs above) in: ${side_failed[*]}"
