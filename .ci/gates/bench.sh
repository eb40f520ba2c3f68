#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The timing tools still build and run: a short bench/run.sh, over the
# Release build and the build with Debian's flags (dpkg-dev brings
# dpkg-buildflags), with few pairs of the scan's long runs. Its figures
# are printed for the record, not checked; a
# tool that fails stops the run.
set -euo pipefail
. .ci/lib.sh
need cmake make g++ dpkg-dev libbenchmark-dev zlib1g-dev

rm -rf build-bench build-bench-deb
SCAN_PAIRS=5 bench/run.sh 30
