#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Warnings and static analysis, each failing on any finding:
#  - everything (tool, tests, bench, fuzz targets) built with -Werror by
#    g++ and by clang++;
#  - clang-tidy with the checks in .clang-tidy over src/, tests/, bench/
#    and fuzz/, from the clang build's compile_commands.json;
#  - cppcheck over the same files.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) clang clang-tidy cppcheck libclang-rt-14-dev libbenchmark-dev

for cxx in g++ clang++; do
	build=build-lint-$cxx
	fuzz=OFF
	[ "$cxx" = clang++ ] && fuzz=ON # libFuzzer comes with clang only
	rm -rf "$build"
	cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DQUENMARK_WERROR=ON \
		-DQUENMARK_TESTS=ON -DQUENMARK_BENCH=ON -DQUENMARK_FUZZ="$fuzz" \
		-DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	cmake --build "$build" -j
done

echo "--- clang-tidy"
# Exits non-zero when any file has a finding (.clang-tidy makes every
# warning an error). Each file's command line and its count of the
# warnings left out, those of the system headers ("N warnings generated."),
# tell nothing and are dropped; each finding names its file and line.
# After a finding the count begins with the colour code that ends the
# finding's colours: that code is kept.
run-clang-tidy -p build-lint-clang++ -quiet "$PWD/(src|tests|bench|fuzz)/" 2>&1 |
	sed -E '/^clang-tidy(-[0-9]+)? .* -quiet /d; /^[0-9]+ warnings? generated\.$/d
		s/^(\x1b\[0m)[0-9]+ warnings? generated\.$/\1/'
echo "clang-tidy: no findings"

echo "--- cppcheck"
# missingIncludeSystem: the system headers are left to the compilers.
# useStlAlgorithm: asks for std::transform or std::accumulate in place of
# three-line loops that read more plainly as they are.
cppcheck --project=build-lint-clang++/compile_commands.json -j2 --quiet \
	--std=c++17 --enable=warning,style,performance,portability \
	--library=posix --library=gnu --library=googletest --library=zlib \
	--inline-suppr --error-exitcode=1 \
	--suppress=missingIncludeSystem --suppress=useStlAlgorithm
echo "--- lint: no findings"
