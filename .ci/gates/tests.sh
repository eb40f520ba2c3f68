#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# The README's test command: the native build and every test.
set -euo pipefail
. .ci/lib.sh
need cmake make g++ libgtest-dev zlib1g-dev

rm -rf build
cmake -S . -B build -DQUENMARK_TESTS=ON && cmake --build build -j && ctest --test-dir build --output-on-failure
