// The benchmark inputs: one photograph decoded once and scaled to each benchmark size, and its
// Lab planes as the conversion kernel produces them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vuro::bench {

// Four bytes per pixel, blue, green, red, then an unused byte; rows packed.
struct BgraImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  std::size_t pixelCount() const { return std::size_t{width} * height; }
};

struct LabPlanes {
  std::vector<float> l, a, b;
};

BgraImage loadBgra(const std::string &path);

// Bilinear interpolation with pixel centres aligned (a pixel covers [x, x + 1)), edges
// clamped: the usual resampling of image libraries, so the scaled photograph keeps its
// texture statistics at every size.
BgraImage scaleBilinear(const BgraImage &source, uint32_t width, uint32_t height);

void setSourceImage(std::string path);
const std::string &sourceImagePath();

// Scaled copies and their planes are made on first use and kept for the whole run.
const BgraImage &benchImage(uint32_t width, uint32_t height);
const LabPlanes &benchPlanes(uint32_t width, uint32_t height);

}  // namespace vuro::bench
