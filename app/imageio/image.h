// The decoded picture that the readers produce and the writers take: 8-bit RGB, interleaved,
// rows packed. Whatever a file holds (grey, palette, RGBA, 16 bits per sample) is brought to
// this one form, so everything after reading deals with a single layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vuro::imageio {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, row after row

  std::size_t pixels() const { return static_cast<std::size_t>(width) * height; }
};

// A file that cannot be read or written; the message names the file and says why.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Images are refused before any pixel memory is taken when either side exceeds kMaxSide
// (the library addresses pixels with signed 16-bit bounds) or the pixel count exceeds
// kMaxPixels (a segmentation needs 50 to 80 bytes per pixel, so this keeps one image within
// about 3 GB).
inline constexpr int kMaxSide = 32767;
inline constexpr std::size_t kMaxPixels = 40'000'000;

// Throws ImageError naming `path` when width x height is zero or beyond the limits above.
void checkDimensions(const std::string &path, std::size_t width, std::size_t height);

}  // namespace vuro::imageio
