// SPDX-FileCopyrightText: The quenmark authors
// SPDX-License-Identifier: MIT
//
// quenmark-write's image: read once, from a file or standard input, its
// header judged as quenmark-info judges one, and the copy's length taken
// from it.
#ifndef QUENMARK_WRITE_IMAGE_H
#define QUENMARK_WRITE_IMAGE_H

#include "info_read.h"
#include "write_run.h"

// Reads the image whole, or its first READ_MAX bytes and the count of the
// rest (a stream's rest drained through rd's buffer), and judges its
// header; an image without a consistent header is refused unless
// --force. Returns 0, or the status of a failure or a refusal, said.
int read_image(image_info &img, reader &rd);

#endif
