// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Prints how many registers crc32 runs side by side in this process, for
// the test that runs it under a C library tunable.
#include <cstdio>

#include "crc32_lanes.h"

int main()
{
	return printf("%zu\n", crc32_lanes_chosen()) > 0 ? 0 : 1;
}
