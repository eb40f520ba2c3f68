// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// Loading the build that places are compared with: one file, read once
// into a static buffer before any other file, and classified
// (info_compare.h).
#ifndef QUENMARK_BUILD_FILE_H
#define QUENMARK_BUILD_FILE_H

#include "info_compare.h"

// Reads the file at path (any file that can be read: a regular file, a
// device, a pipe) and classifies it into b, whose payload then points into
// the one static buffer, so there is one build a run. Returns true for an
// image or a bare SPL; else says on standard error why the file is no
// build (it cannot be read, is a directory, is too large, holds a header
// without its payload) and returns false, for the caller to end the run
// with status 2.
bool load_build(const char *path, build_ref &b);

#endif
