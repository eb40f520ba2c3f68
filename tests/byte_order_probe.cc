// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Prints the byte order and word size of the host it runs on, found at run
// time from how a known 32-bit value lies in memory, e.g.
// "big-endian 64-bit". The cross check runs it under emulation to show
// that the emulated host really is the kind it was built for.
#include <cstdint>
#include <cstdio>
#include <cstring>

int main()
{
	const std::uint32_t probe = 0x01020304;
	unsigned char b[sizeof probe];
	std::memcpy(b, &probe, sizeof b);

	const char *order = "mixed-endian";
	if (b[0] == 0x04 && b[3] == 0x01)
		order = "little-endian";
	else if (b[0] == 0x01 && b[3] == 0x04)
		order = "big-endian";

	if (printf("%s %zu-bit\n", order, 8 * sizeof(void *)) < 0 ||
	    fflush(stdout) != 0)
		return 1;
	return 0;
}
