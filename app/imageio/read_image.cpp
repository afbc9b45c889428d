// Picks the decoder from the file's signature: PNG files start with the 8 bytes
// 89 50 4E 47 0D 0A 1A 0A, JPEG files with the start-of-image marker FF D8 followed by the
// FF of the next marker.
#include "imageio/read_image.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vuro::imageio {

void checkDimensions(const std::string &path, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) {
    throw ImageError(path + ": image has no pixels (" + std::to_string(width) + "x" +
                     std::to_string(height) + ")");
  }
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    throw ImageError(path + ": image too large (" + std::to_string(width) + "x" +
                     std::to_string(height) + "; the limit is " + std::to_string(kMaxSide) +
                     " per side and " + std::to_string(kMaxPixels) + " pixels)");
  }
}

RgbImage readImage(const std::string &path) {
  std::array<unsigned char, 8> head{};
  std::size_t got = 0;
  {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw ImageError(path + ": cannot open: " + std::strerror(errno));
    got = std::fread(head.data(), 1, head.size(), f.get());
    if (std::ferror(f.get())) throw ImageError(path + ": cannot read: " + std::strerror(errno));
  }
  constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == kPng.size() && head == kPng) return readPng(path);
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return readJpeg(path);
  if (got == 0) throw ImageError(path + ": empty file");
  throw ImageError(path + ": unknown format (not a PNG or JPEG file)");
}

}  // namespace vuro::imageio
