// Reads the first image of a TIFF or BigTIFF file into 8-bit RGB: tiled or in strips, grey,
// RGB, RGBA, palette, YCbCr or CMYK, 1 to 16 bits per sample, contiguous or in planes, with
// any compression libtiff decodes. 16-bit samples are scaled to 8 bits, alpha is dropped and
// the stored orientation is undone. The image is decoded in bands of whole tiles or strips,
// so the file's decoding takes only a band's memory beside the picture. A corrupt or
// truncated file is an error. Unlike the other formats, a TIFF image may exceed 32 767 pixels
// a side and 40 million in all: up to 2^31 - 1 pixels, decoded within the machine's memory.
#pragma once

#include <cstdio>
#include <string>

#include "imageio/image.h"

namespace vuro::imageio {

RgbImage readTiff(const std::string &path);
// The same from an open, seekable stream (standard input redirected from a file, say), whose
// position does not matter; `name` names it in errors.
RgbImage readTiff(std::FILE *stream, const std::string &name);

}  // namespace vuro::imageio
