#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the code is free of findings: everything built with -Werror by g++
# and clang++, clang-tidy (the checks named in .clang-tidy) and cppcheck
# over the C++, shellcheck over every shell script, and .ci/lib_test.sh.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages) git clang clang-tidy cppcheck libclang-rt-dev libbenchmark-dev \
	shellcheck

echo "--- shellcheck"
# Every tracked shell script: by its name, by its #! line, or by a
# "# shellcheck shell=" line (what is sourced: .ci/lib.sh, the bash
# completions). shellcheck knows no zsh: completions/zsh/ and
# tests/complete.zsh are left to the completion tests.
scripts=()
while IFS= read -r -d '' f; do
	case $f in
	*.sh | *.bash) scripts+=("$f") ;;
	*)
		if head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$' ||
			head -n 3 "$f" | grep -q '^# shellcheck shell='; then
			scripts+=("$f")
		fi
		;;
	esac
done < <(git ls-files -z)
shellcheck -x "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no findings"
bash .ci/lib_test.sh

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
# warning an error). Its opening line, each file's command line (with or
# without the [n/N][time] in front that newer versions print), the empty
# line after each file and each file's count of the warnings left out,
# those of the system headers ("N warnings generated."), tell nothing and
# are dropped; each finding names its file and line. After a finding the count begins with the colour code
# that ends the finding's colours: that code is kept.
tidy() {
	run-clang-tidy -p build-lint-clang++ -quiet "$PWD/(src|tests|bench|fuzz)/" 2>&1 |
		sed -E '/^Running clang-tidy for [0-9]+ files/d
			/^(\[ *[0-9]+\/[0-9]+\](\[[0-9.]+s\])? )?clang-tidy(-[0-9]+)? .* -quiet /d
			/^[0-9]+ warnings? generated\.$/d
			/^$/d
			s/^(\x1b\[0m)[0-9]+ warnings? generated\.$/\1/'
}
with_progress clang-tidy tidy
echo "clang-tidy: no findings"

echo "--- cppcheck"
# missingIncludeSystem: the system headers are left to the compilers.
# useStlAlgorithm: asks for std::transform or std::accumulate in place of
# three-line loops that read more plainly as they are.
# normalCheckLevelMaxBranches: a note (2.11 on) that the default depth of
# analysis is kept, which is the depth wanted.
# constParameterCallback (2.13 on): a callback's context is the void * that
# its slot hands every callback, so it cannot be const without a cast.
with_progress cppcheck cppcheck --project=build-lint-clang++/compile_commands.json -j "$(nproc)" \
	--quiet --std=c++17 --enable=warning,style,performance,portability \
	--library=posix --library=gnu --library=googletest --library=zlib \
	--inline-suppr --error-exitcode=1 \
	--suppress=missingIncludeSystem --suppress=useStlAlgorithm \
	--suppress=normalCheckLevelMaxBranches --suppress=constParameterCallback
echo "--- lint: no findings"
