// libtiff's RGBA interface converts every layout it knows to 8-bit ABGR words; it is asked
// for bands of rows at a time, top row first.
#include "imageio/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageio/tiff_options.h"

namespace vuro::imageio {
namespace {

// The RGBA interface premultiplies unassociated alpha into the colours; alpha is dropped
// here, so the colours are wanted as stored, which is what it gives for associated alpha.
void keepColoursAsStored(TIFF *tif) {
  uint16_t count = 0;
  const uint16_t *kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 ||
      kinds[0] != EXTRASAMPLE_UNASSALPHA) {
    return;
  }
  std::vector<uint16_t> changed(kinds, kinds + count);
  changed[0] = EXTRASAMPLE_ASSOCALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, changed.data());
}

class RgbaReader {
 public:
  RgbaReader(TIFF *tif, const std::string &path) {
    keepColoursAsStored(tif);
    char message[1024] = {0};
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image_, tif, 1, message)) {
      throw ImageError(path + ": unsupported TIFF (" + message + ")");
    }
    image_.req_orientation = ORIENTATION_TOPLEFT;
  }
  ~RgbaReader() { TIFFRGBAImageEnd(&image_); }
  RgbaReader(const RgbaReader &) = delete;
  RgbaReader &operator=(const RgbaReader &) = delete;

  // Rows y0 .. y0 + rows - 1, each `width` words.
  bool read(uint32_t y0, uint32_t width, uint32_t rows, std::vector<uint32_t> &band) {
    image_.row_offset = static_cast<int>(y0);
    image_.col_offset = 0;
    return TIFFRGBAImageGet(&image_, band.data(), width, rows) == 1;
  }

 private:
  TIFFRGBAImage image_{};
};

// Rows per band: whole tiles or strips, about 16 MB of words at most (at least one unit).
uint32_t bandRows(TIFF *tif, uint32_t width, uint32_t height) {
  uint32_t unit = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  unit = std::clamp<uint32_t>(unit, 1, height);
  const uint64_t wanted = (uint64_t{16} << 20) / (4 * uint64_t{width});
  const uint64_t units = std::max<uint64_t>(1, wanted / unit);
  return static_cast<uint32_t>(std::min<uint64_t>(height, units * unit));
}

}  // namespace

namespace {

RgbImage decode(TIFF *tif, const std::string &path, const std::string &failure) {
  const auto fail = [&](const std::string &what) {
    return ImageError(path + ": " + what + (failure.empty() ? "" : " (" + failure + ")"));
  };
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    throw fail("TIFF without image size");
  }
  checkDimensions(path, width, height);
  RgbaReader reader(tif, path);
  RgbImage out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  const uint32_t rows = bandRows(tif, width, height);
  std::vector<uint32_t> band(std::size_t{width} * rows);
  for (uint32_t y0 = 0; y0 < height; y0 += rows) {
    const uint32_t n = std::min(rows, height - y0);
    if (!reader.read(y0, width, n, band) || !failure.empty()) {
      throw fail("corrupt or truncated TIFF at row " + std::to_string(y0));
    }
    // The picture grows with the rows decoded (image.h).
    growForRows(path, out.rgb, width, height, std::size_t{y0} + n);
    uint8_t *dst = out.rgb.data() + 3 * std::size_t{width} * y0;
    for (std::size_t i = 0; i < std::size_t{width} * n; ++i, dst += 3) {
      dst[0] = static_cast<uint8_t>(TIFFGetR(band[i]));
      dst[1] = static_cast<uint8_t>(TIFFGetG(band[i]));
      dst[2] = static_cast<uint8_t>(TIFFGetB(band[i]));
    }
  }
  return out;
}

}  // namespace

RgbImage readTiff(const std::string &path) {
  std::string failure;
  const TiffOptions options(path, failure);
  const TiffHandle tif(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!tif) throw ImageError(path + ": cannot read TIFF (" + failure + ")");
  return decode(tif.get(), path, failure);
}

RgbImage readTiff(std::FILE *stream, const std::string &name) {
  std::string failure;
  const TiffOptions options(name, failure);
  // libtiff closes the descriptor it is given; the stream keeps its own.
  const int fd = dup(fileno(stream));
  if (fd < 0) throw ImageError(name + ": cannot read TIFF (" + std::strerror(errno) + ")");
  const TiffHandle tif(TIFFFdOpenExt(fd, name.c_str(), "r", options.get()));
  if (!tif) {
    close(fd);
    throw ImageError(name + ": cannot read TIFF (" + failure + ")");
  }
  return decode(tif.get(), name, failure);
}

}  // namespace vuro::imageio
