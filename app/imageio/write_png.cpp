// PNG encoding with libpng. Rows are handed over one at a time from the caller's memory;
// 16-bit samples are stored big-endian in the file, as PNG requires, by libpng's byte swap.
// libpng's errors come back by longjmp into encode(), which owns nothing that needs a
// destructor; the AtomicFile in the caller then removes the partial file. Bytes go out
// through our own write function, so a failed write is reported with its errno.
#include "imageio/write_png.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imageio/atomic_file.h"

namespace vuro::imageio {
namespace {

struct Failure {
  std::string message;
  int writeErrno = 0;  // the stream itself failed
  FILE *file = nullptr;
};

void onError(png_structp png, png_const_charp message) {
  static_cast<Failure *>(png_get_error_ptr(png))->message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void writeBytes(png_structp png, png_bytep data, std::size_t length) {
  auto *failure = static_cast<Failure *>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, failure->file) == length) return;
  failure->writeErrno = errno != 0 ? errno : EIO;
  png_error(png, "write error");
}

void flushBytes(png_structp) {}  // the AtomicFile flushes when it closes

// How a picture is packed: libpng's filter (a PNG_FILTER_ mask) and zlib's strategy, both at
// compression level 1. Measured on 640x480 pictures of the sample against libpng's own
// choice (every filter tried on every row, zlib's default strategy): a photograph with lines
// on it takes Paeth prediction with run-length matches, 0.63 of the time and 0.92 of the
// size; areas of one colour take no prediction at all, 0.32 of the time and 0.90 of the
// size; 16-bit label maps take the row above as prediction with run-length matches, 0.36 of
// the time and 0.79 of the size.
struct Packing {
  int filter, strategy;
};
constexpr Packing kPhotograph{PNG_FILTER_PAETH, Z_RLE};
constexpr Packing kRegions{PNG_FILTER_NONE, Z_DEFAULT_STRATEGY};
constexpr Packing kLabels{PNG_FILTER_UP, Z_RLE};

struct Layout {
  int width, height, colourType, bitDepth;
  std::size_t rowBytes;
  Packing packing;
};

bool encode(png_structp png, png_infop info, Failure &failure, const Layout &l,
            const uint8_t *data) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &failure, writeBytes, flushBytes);
  png_set_IHDR(png, info, static_cast<png_uint_32>(l.width), static_cast<png_uint_32>(l.height),
               l.bitDepth, l.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, l.packing.filter);
  png_set_compression_strategy(png, l.packing.strategy);
  png_write_info(png, info);
  if (l.bitDepth == 16) png_set_swap(png);
  for (int y = 0; y < l.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(data + l.rowBytes * static_cast<std::size_t>(y)));
  }
  png_write_end(png, nullptr);
  return true;
}

// Encodes into `out` and closes it; the caller commits.
void write(AtomicFile &out, const Layout &layout, const uint8_t *data) {
  Failure failure;
  failure.file = out.stream();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = info && encode(png, info, failure, layout, data);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (failure.writeErrno != 0) {
    throw ImageError(out.path() + ": cannot write: " + std::strerror(failure.writeErrno));
  }
  if (!ok) throw ImageError(out.path() + ": cannot write PNG (" + failure.message + ")");
  out.close();
}

void checkSize(const std::string &path, int width, int height, std::size_t have,
               std::size_t perPixel) {
  if (width <= 0 || height <= 0 ||
      have != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * perPixel) {
    throw ImageError(path + ": picture size does not match its samples");
  }
}

}  // namespace

void writeRgbPng(AtomicFile &out, const RgbImage &image, PngContent content) {
  checkSize(out.path(), image.width, image.height, image.rgb.size(), 3);
  write(out,
        {image.width, image.height, PNG_COLOR_TYPE_RGB, 8, 3 * std::size_t(image.width),
         content == PngContent::Regions ? kRegions : kPhotograph},
        image.rgb.data());
}

void writeGrey16Png(AtomicFile &out, int width, int height, std::span<const uint16_t> samples) {
  checkSize(out.path(), width, height, samples.size(), 1);
  write(out, {width, height, PNG_COLOR_TYPE_GRAY, 16, 2 * std::size_t(width), kLabels},
        reinterpret_cast<const uint8_t *>(samples.data()));
}

void writeRgb16Png(AtomicFile &out, int width, int height, std::span<const uint16_t> samples) {
  checkSize(out.path(), width, height, samples.size(), 3);
  write(out, {width, height, PNG_COLOR_TYPE_RGB, 16, 6 * std::size_t(width), kPhotograph},
        reinterpret_cast<const uint8_t *>(samples.data()));
}

void writeRgbPng(const std::string &path, const RgbImage &image, PngContent content) {
  writeAtomically(path, [&](AtomicFile &out) { writeRgbPng(out, image, content); });
}

void writeGrey16Png(const std::string &path, int width, int height,
                    std::span<const uint16_t> samples) {
  writeAtomically(path, [&](AtomicFile &out) { writeGrey16Png(out, width, height, samples); });
}

void writeRgb16Png(const std::string &path, int width, int height,
                   std::span<const uint16_t> samples) {
  writeAtomically(path, [&](AtomicFile &out) { writeRgb16Png(out, width, height, samples); });
}

}  // namespace vuro::imageio
