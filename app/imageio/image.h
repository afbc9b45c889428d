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

// The readers take any size up to kMaxPixels (what one segmentation takes) whose decoded
// picture, 3 bytes per pixel, fits in the decode budget: this machine's physical memory unless
// set otherwise. A header that claims more is refused before any pixel memory is taken; below
// that, the pixel buffer grows with the rows actually decoded (a file that declares a huge
// picture and holds little takes little), except where the format needs the whole picture at
// once (interlaced PNG, progressive JPEG: the decoder's own buffers stay within the budget).
inline constexpr std::size_t kMaxPixels = 2'147'483'647;

// The budget in bytes; setDecodeBudget(0) goes back to physical memory.
std::size_t decodeBudget();
void setDecodeBudget(std::size_t bytes);

// Throws ImageError naming `path` when width x height is zero or beyond the limits above.
void checkDimensions(const std::string &path, std::size_t width, std::size_t height);

// Makes room in `rgb` for the decoded rows [0, rows) of a picture `width` pixels wide that
// has `height` rows: grows it geometrically, never beyond the whole picture. Throws
// ImageError naming `path` when memory runs out.
void growForRows(const std::string &path, std::vector<uint8_t> &rgb, std::size_t width,
                 std::size_t height, std::size_t rows);

}  // namespace vuro::imageio
