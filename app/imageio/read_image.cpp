// Picks the decoder from the file's signature: PNG files start with the 8 bytes
// 89 50 4E 47 0D 0A 1A 0A, JPEG files with the start-of-image marker FF D8 followed by the
// FF of the next marker; TIFF files with II or MM and 42 (BigTIFF: 43). The bytes read to tell
// the format are handed to the PNG and JPEG decoders, which go on from there; TIFF is read out
// of order, from any stream that can seek.
#include "imageio/read_image.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "imageio/tiff_reader.h"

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

RgbImage readImage(std::FILE *stream, const std::string &name) {
  std::array<uint8_t, 8> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), stream);
  if (std::ferror(stream)) throw ImageError(name + ": cannot read: " + std::strerror(errno));
  const std::span<const uint8_t> read(head.data(), got);
  constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == kPng.size() && head == kPng) return readPng(stream, name, read);
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
    return readJpeg(stream, name, read);
  }
  // TIFF: byte order II or MM, then 42 (classic) or 43 (BigTIFF) in that order.
  const bool little = head[0] == 'I' && head[1] == 'I', big = head[0] == 'M' && head[1] == 'M';
  if (got >= 4 && ((little && head[3] == 0 && (head[2] == 42 || head[2] == 43)) ||
                   (big && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
    if (fseeko(stream, 0, SEEK_SET) != 0) {
      throw ImageError(name + ": TIFF is read out of order: give a file, not a pipe");
    }
    return readTiff(stream, name);
  }
  if (got == 0) throw ImageError(name + ": empty file");
  throw ImageError(name + ": unknown format (not a PNG, JPEG or TIFF file)");
}

RgbImage readImage(const std::string &path) {
  if (path == "-") return readImage(stdin, path);
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  return readImage(f.get(), path);
}

}  // namespace vuro::imageio
