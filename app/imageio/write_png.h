// PNG writing, always through an AtomicFile: a file appears complete or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imageio/image.h"

namespace vuro::imageio {

void writeRgbPng(const std::string &path, const RgbImage &image);

// One 16-bit grey sample per pixel.
void writeGrey16Png(const std::string &path, int width, int height,
                    std::span<const uint16_t> samples);

// Three 16-bit samples per pixel, interleaved.
void writeRgb16Png(const std::string &path, int width, int height,
                   std::span<const uint16_t> samples);

}  // namespace vuro::imageio
