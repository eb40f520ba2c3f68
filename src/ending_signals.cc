// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT

#include "ending_signals.h"

#include <cerrno>

int catch_ending_signals(void (*handler)(int))
{
	for (const int sig : ENDING_SIGNALS) {
		struct sigaction was {};
		if (sigaction(sig, nullptr, &was) != 0)
			return errno;
		if (was.sa_handler == SIG_IGN)
			continue;
		struct sigaction sa {};
		sa.sa_handler = handler;
		// A failure here leaves the handler installed for the signals earlier in the list.
		if (sigemptyset(&sa.sa_mask) != 0 || sigaction(sig, &sa, nullptr) != 0)
			return errno;
	}
	return 0;
}

// Within its own handler sig is blocked, so the raised one ends the run only when the handler
// returns.
void end_by_signal(int sig)
{
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}
