// Decoding goes through libpng's simplified interface, which hands out the BGRA layout of the
// kernels directly whatever the file's colour type.
#include "bench/bench_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "vuro/color.h"
#include "vuro/methods.h"

namespace vuro::bench {
namespace {

// Supplies the benchmarks with their input pictures: benchPlanes converts what benchImage returns,
// which is scaled from the one source picture that loadBgra decodes. The path, the decoded source
// and the results per size live in function-local statics, filled on first use. setSourceImage
// therefore has to come before the first benchImage or benchPlanes call; later it changes the
// reported path but not the picture. The maps take no lock.
std::string &sourcePath() {
  static std::string path = VURO_BENCH_IMAGE;
  return path;
}

const BgraImage &sourceImage() {
  // If decoding throws, the static stays uninitialised and the next call tries again.
  static const BgraImage image = loadBgra(sourcePath());
  return image;
}

}  // namespace

BgraImage loadBgra(const std::string &path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    throw std::runtime_error("cannot read " + path + ": " + png.message);
  }
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from it, and before the
  // final read, which converts to it.
  png.format = PNG_FORMAT_BGRA;
  BgraImage image;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  // The row stride 0 asks for packed rows, as BgraImage promises.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    throw std::runtime_error("cannot decode " + path + ": " + png.message);
  }
  return image;
}

BgraImage scaleBilinear(const BgraImage &source, uint32_t width, uint32_t height) {
  BgraImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  const auto maxX = static_cast<int64_t>(source.width) - 1;
  const auto maxY = static_cast<int64_t>(source.height) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    // Halving 4 rows gives sy = 2, so row 0 samples at 0.5, midway between source rows 0 and 1.
    // Doubling 2 rows gives -0.25 for row 0, which the clamp brings to 0. The source needs at
    // least one pixel each way.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(maxY));
    const auto y0 = static_cast<int64_t>(fy);
    // On the last row y0 is already maxY, so this keeps the second row inside the buffer; its
    // weight wy is 0 there.
    const int64_t y1 = std::min(y0 + 1, maxY);
    const double wy = fy - y0;
    for (uint32_t x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(maxX));
      const auto x0 = static_cast<int64_t>(fx);
      const int64_t x1 = std::min(x0 + 1, maxX);
      const double wx = fx - x0;
      auto at = [&](int64_t px, int64_t py, int c) {
        return static_cast<double>(source.pixels[(py * source.width + px) * 4 + c]);
      };
      uint8_t *dst = &out.pixels[(std::size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const double top = at(x0, y0, c) * (1 - wx) + at(x1, y0, c) * wx;
        const double bottom = at(x0, y1, c) * (1 - wx) + at(x1, y1, c) * wx;
        // A weighted mean of bytes stays within 0..255, so the rounded value fits.
        dst[c] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
      dst[3] = 255;
    }
  }
  return out;
}

void setSourceImage(std::string path) {
  sourcePath() = std::move(path);
}
const std::string &sourceImagePath() {
  return sourcePath();
}

const BgraImage &benchImage(uint32_t width, uint32_t height) {
  static std::map<std::pair<uint32_t, uint32_t>, BgraImage> cache;
  auto [it, inserted] = cache.try_emplace({width, height});
  if (inserted) it->second = scaleBilinear(sourceImage(), width, height);
  // Map nodes do not move, so the reference stays valid when other sizes are added.
  return it->second;
}

const LabPlanes &benchPlanes(uint32_t width, uint32_t height) {
  static std::map<std::pair<uint32_t, uint32_t>, LabPlanes> cache;
  auto [it, inserted] = cache.try_emplace({width, height});
  if (inserted) {
    const BgraImage &image = benchImage(width, height);
    LabPlanes &planes = it->second;
    planes.l.resize(image.pixelCount());
    planes.a.resize(image.pixelCount());
    planes.b.resize(image.pixelCount());
    local_num_workers = 3;
    // The second width is the row stride, counted in pixels because the rows are packed.
    if (vuroRGB2LABu8f32C_fixed(image.pixels.data(), width, height, width, planes.l.data(),
                                planes.a.data(), planes.b.data()) != 0) {
      throw std::runtime_error("the conversion refused the benchmark image");
    }
  }
  return it->second;
}

}  // namespace vuro::bench
