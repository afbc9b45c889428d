// Reads a PNG or JPEG file into 8-bit RGB. The format is told from the file's first bytes,
// not from its name.
//
// PNG: grey, grey+alpha, palette, RGB and RGBA at any bit depth; 16-bit samples are scaled
// to 8 bits and alpha is dropped (the colours are segmented as stored). JPEG: grey and
// colour; four-channel (CMYK) files are refused. A corrupt or truncated file is an error, also
// where the decoder would only warn and fill in the missing rows.
#pragma once

#include <string>

#include "imageio/image.h"

namespace vuro::imageio {

RgbImage readImage(const std::string &path);

// The two decoders, for a file already known to be of their format.
RgbImage readPng(const std::string &path);
RgbImage readJpeg(const std::string &path);

}  // namespace vuro::imageio
