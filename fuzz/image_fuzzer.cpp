// libFuzzer target for the image readers: every input is read as an image from a stream in
// memory. A bad file must end in ImageError naming the input; any other exception escapes
// and counts as a crash, as does a picture whose size disagrees with its pixels. A PNG is
// read a second time by libpng alone (imageio/png_fast.h): the outcome, picture or message,
// must be the same; and so once more with every chunk's CRC made right, so that mutations
// reach the fast path's inflating and unfiltering instead of ending at a CRC check.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "imageio/png_fast.h"
#include "imageio/read_image.h"

namespace {

// The picture, or the message, of reading `data` with `read`.
template <typename Read>
std::string outcome(const uint8_t *data, size_t size, Read read) {
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (f == nullptr) std::abort();
  std::string result;
  try {
    const vuro::imageio::RgbImage image = read(f);
    result = std::to_string(image.width) + "x" + std::to_string(image.height) + ":";
    result.append(image.rgb.begin(), image.rgb.end());
  } catch (const vuro::imageio::ImageError &e) {
    result = std::string("error: ") + e.what();
  }
  std::fclose(f);
  return result;
}

void comparePngPaths(const uint8_t *data, size_t size, const std::string &name) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return;
  const std::string both =
      outcome(data, size, [&](FILE *f) { return vuro::imageio::readImage(f, name); });
  const std::string libpng = outcome(data, size, [&](FILE *f) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, f) != 8) std::abort();
    return vuro::imageio::png::readLibpng(f, name, std::span<const uint8_t>(head, 8));
  });
  if (both != libpng) {
    std::fprintf(stderr, "the fast PNG path differs from libpng: %.200s / %.200s\n", both.c_str(),
                 libpng.c_str());
    std::abort();
  }
}

// `data` with the CRC of every whole chunk recomputed.
std::vector<uint8_t> withGoodCrcs(const uint8_t *data, size_t size) {
  std::vector<uint8_t> b(data, data + size);
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const size_t length =
        size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    if (length > b.size() - at - 12) break;
    const uint32_t crc = libdeflate_crc32(0, &b[at + 4], length + 4);
    for (int i = 0; i < 4; ++i) b[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string kName = "fuzz-input";
  // Within the run's allocation limit: a header that claims more is refused, as a machine
  // with that much memory would refuse it.
  static const bool budgeted = (vuro::imageio::setDecodeBudget(std::size_t{256} << 20), true);
  (void)budgeted;
  // fmemopen refuses an empty buffer; one stray byte is a file of one byte.
  static const uint8_t kEmpty = 0;
  FILE *f = fmemopen(const_cast<uint8_t *>(size ? data : &kEmpty), size ? size : 1, "rb");
  if (f == nullptr) std::abort();
  try {
    const vuro::imageio::RgbImage image = vuro::imageio::readImage(f, kName);
    if (image.width < 1 || image.height < 1 || image.rgb.size() != 3 * image.pixels()) {
      std::fprintf(stderr, "inconsistent picture %dx%d with %zu bytes\n", image.width, image.height,
                   image.rgb.size());
      std::abort();
    }
  } catch (const vuro::imageio::ImageError &e) {
    if (std::string(e.what()).rfind(kName + ": ", 0) != 0) {
      std::fprintf(stderr, "message without the name: %s\n", e.what());
      std::abort();
    }
  }
  std::fclose(f);
  comparePngPaths(data, size, kName);
  if (size >= 8) {
    const std::vector<uint8_t> fixed = withGoodCrcs(data, size);
    comparePngPaths(fixed.data(), fixed.size(), kName);
  }
  return 0;
}
