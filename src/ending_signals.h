// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// The signals that end a run from outside it (a hang-up, ^C, kill), which
// a run that leaves something half-done catches, to put it right before
// it ends: a temporary file taken away, a guard set back.
#ifndef QUENMARK_ENDING_SIGNALS_H
#define QUENMARK_ENDING_SIGNALS_H

#include <csignal>

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// Has each ending signal call handler, unless the signal was ignored when
// the run started: that one stays ignored. Returns 0 or errno.
int catch_ending_signals(void (*handler)(int));

// Ends the run by sig as it would have ended had sig not been caught; for
// the end of a handler, async-signal-safe.
void end_by_signal(int sig);

#endif
