// PNG writing, always through an AtomicFile: a file appears complete or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imageio/atomic_file.h"
#include "imageio/image.h"

namespace vuro::imageio {

// What an RGB picture holds, which chooses the compression that is quick for it: the
// filter that predicts each sample, and how the predictions are packed. Either way the file
// holds exactly the picture's samples.
enum class PngContent {
  Photograph,  // smooth, textured samples (an image with lines drawn on it)
  Regions,     // areas of one colour each (a mean-colour or false-colour picture)
};

// Each writes a complete file under `path` or throws ImageError naming it (and why: the
// errno of a failed write); nothing is left behind on failure.
void writeRgbPng(const std::string &path, const RgbImage &image,
                 PngContent content = PngContent::Photograph);

// One 16-bit grey sample per pixel.
void writeGrey16Png(const std::string &path, int width, int height,
                    std::span<const uint16_t> samples);

// Three 16-bit samples per pixel, interleaved.
void writeRgb16Png(const std::string &path, int width, int height,
                   std::span<const uint16_t> samples);

// The same into a file the caller commits, for pictures that are committed together. The
// file is closed on return.
void writeRgbPng(AtomicFile &out, const RgbImage &image,
                 PngContent content = PngContent::Photograph);
void writeGrey16Png(AtomicFile &out, int width, int height, std::span<const uint16_t> samples);
void writeRgb16Png(AtomicFile &out, int width, int height, std::span<const uint16_t> samples);

}  // namespace vuro::imageio
