#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Proves the timing tools still build and run: a short bench/run.sh over
# the Release build and the build with Debian's flags, with few pairs of
# the scan's runs over a smaller file. Its figures are printed, not checked.
set -euo pipefail
. .ci/lib.sh
need cmake make g++ dpkg-dev libbenchmark-dev zlib1g-dev

rm -rf build-bench build-bench-deb
# Debian builds Google Benchmark without NDEBUG, and the library says so at
# every start; that says nothing of this project's code.
SCAN_PAIRS=5 SCAN_MIB=64 WRITE_PAIRS=5 bench/run.sh 30 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'
