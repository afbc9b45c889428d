// PNG writing, always through an AtomicFile: a file appears complete or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imageio/atomic_file.h"
#include "imageio/image.h"

namespace vuro::imageio {

// Each writes a complete file under `path` or throws ImageError naming it (and why: the
// errno of a failed write); nothing is left behind on failure.
void writeRgbPng(const std::string &path, const RgbImage &image);

// One 16-bit grey sample per pixel.
void writeGrey16Png(const std::string &path, int width, int height,
                    std::span<const uint16_t> samples);

// Three 16-bit samples per pixel, interleaved.
void writeRgb16Png(const std::string &path, int width, int height,
                   std::span<const uint16_t> samples);

// The same into a file the caller commits, for pictures that are committed together. The
// file is closed on return.
void writeRgbPng(AtomicFile &out, const RgbImage &image);
void writeGrey16Png(AtomicFile &out, int width, int height, std::span<const uint16_t> samples);
void writeRgb16Png(AtomicFile &out, int width, int height, std::span<const uint16_t> samples);

}  // namespace vuro::imageio
