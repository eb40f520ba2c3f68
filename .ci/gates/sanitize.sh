#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the whole test suite passes with ASan and UBSan in the tool, the
# tests and the preload shims, the first report failing its test; the
# tests that skipped are listed with their reasons.
set -euo pipefail
. .ci/lib.sh
# shellcheck disable=SC2046 # one word a package
need $(readme_packages)

# The end-to-end tests put their shim in front of the ASan runtime with
# LD_PRELOAD; the runtime still works there (the shim only wraps a few
# system calls), so its check of the library order is turned off.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}

rm -rf build-sanitize
cmake -S . -B build-sanitize -DQUENMARK_TESTS=ON -DQUENMARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-sanitize -j
ctest --test-dir build-sanitize --output-on-failure | tee build-sanitize/ctest.log
list_skipped build-sanitize/ctest.log build-sanitize
