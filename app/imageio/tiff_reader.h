// Reads the first image of a TIFF or BigTIFF file into 8-bit RGB: tiled or in strips, grey,
// RGB, RGBA, palette, YCbCr or CMYK, 1 to 16 bits per sample, contiguous or in planes, with
// any compression libtiff decodes. 16-bit samples are scaled to 8 bits, alpha is dropped and
// the stored orientation is undone. The image is decoded in bands of whole tiles or strips,
// so the file's decoding takes only a band's memory beside the picture. A corrupt or
// truncated file is an error.
#pragma once

#include <string>

#include "imageio/image.h"

namespace vuro::imageio {

RgbImage readTiff(const std::string &path);

}  // namespace vuro::imageio
