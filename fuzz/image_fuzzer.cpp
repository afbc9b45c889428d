// libFuzzer target for the image readers: every input is read as an image from a stream in
// memory. A bad file must end in ImageError naming the input; any other exception escapes
// and counts as a crash, as does a picture whose size disagrees with its pixels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/read_image.h"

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
  return 0;
}
