#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Licensing: every file says who holds its copyright and that it is under
# the MIT licence (an SPDX header, or .reuse/dep5 for files that cannot
# carry a comment), as `reuse lint` checks.
set -euo pipefail
. .ci/lib.sh
need reuse

if ! reuse lint; then
	echo "reuse gate: files without licensing information (above). Add the header with" >&2
	echo "  bash .ci/spdx_header.sh FILE..." >&2
	echo "or list files that cannot carry a comment in .reuse/dep5." >&2
	exit 1
fi
