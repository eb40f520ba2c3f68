#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The timing tools still build and run: a short bench/run.sh. Its figures
# are printed for the record, not checked; a tool that fails stops the run.
set -euo pipefail
. .ci/lib.sh
need cmake make g++ libbenchmark-dev zlib1g-dev

rm -rf build-bench
bench/run.sh 30
