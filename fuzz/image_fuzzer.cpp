// libFuzzer target for the image readers: every input is written to one scratch file and
// read as an image. A bad file must end in ImageError naming the file; any other exception
// escapes and counts as a crash, as does a picture whose size disagrees with its pixels.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imageio/read_image.h"

namespace {

const std::string &scratchPath() {
  static const std::string path = [] {
    char name[] = "/tmp/vuro-image-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratchPath();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  try {
    const vuro::imageio::RgbImage image = vuro::imageio::readImage(path);
    if (image.width < 1 || image.height < 1 || image.rgb.size() != 3 * image.pixels()) {
      std::fprintf(stderr, "inconsistent picture %dx%d with %zu bytes\n", image.width, image.height,
                   image.rgb.size());
      std::abort();
    }
  } catch (const vuro::imageio::ImageError &e) {
    if (std::string(e.what()).rfind(path + ": ", 0) != 0) {
      std::fprintf(stderr, "message without the file name: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
