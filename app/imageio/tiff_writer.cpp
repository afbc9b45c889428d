// libtiff writes through client procedures onto the AtomicFile's stream, so that libtiff
// never owns the descriptor and the rename-on-commit stays with AtomicFile. libtiff reports
// errors through a handler per process; TIFFOpenOptions gives one per file instead.
#include "imageio/tiff_writer.h"

#include <tiffio.h>

#include <cstdio>
#include <memory>
#include <string>

#include "imageio/atomic_file.h"
#include "imageio/image.h"
#include "imageio/tiff_options.h"

namespace vuro::imageio {
namespace {

// Checks a picture's dimensions against its byte count, then encodes it row by row, libtiff
// calling the procedures below with the FILE * as their client handle. Label maps take the same
// route as one I32 channel, and the path overloads wrap the AtomicFile ones in writeAtomically.
// Order matters at the end: the libtiff handle goes out of scope first, then the gathered error
// text is read, and only after success is the stream closed.
tsize_t readProc(thandle_t, tdata_t, tsize_t) {
  return 0;  // written only
}
// The element size is 1, so fwrite's result is a byte count; a short one tells libtiff that the
// write failed.
tsize_t writeProc(thandle_t h, tdata_t data, tsize_t size) {
  return static_cast<tsize_t>(
      std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<FILE *>(h)));
}
// fseeko reports only success, while libtiff expects the new absolute position, hence the ftello.
// Failure is -1 cast to the unsigned toff_t.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  FILE *f = static_cast<FILE *>(h);
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(f));
}
int closeProc(thandle_t) {
  return 0;  // AtomicFile closes
}
// Measures by seeking to the end, then goes back, since the next write must land where libtiff
// left the position.
toff_t sizeProc(thandle_t h) {
  FILE *f = static_cast<FILE *>(h);
  const off_t here = ftello(f);
  fseeko(f, 0, SEEK_END);
  const off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return static_cast<toff_t>(end);
}
// Returning 0 declines memory mapping, so unmapProc has nothing to undo.
int mapProc(thandle_t, tdata_t *, toff_t *) {
  return 0;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Both parts are needed: I32, U32 and F32 are all 32 bits wide and differ only in sampleFormat.
struct Format {
  uint16_t bits, sampleFormat;
};
Format formatOf(TiffSample s) {
  switch (s) {
    case TiffSample::U8:
      return {8, SAMPLEFORMAT_UINT};
    case TiffSample::U16:
      return {16, SAMPLEFORMAT_UINT};
    case TiffSample::I32:
      return {32, SAMPLEFORMAT_INT};
    case TiffSample::U32:
      return {32, SAMPLEFORMAT_UINT};
    case TiffSample::F32:
      return {32, SAMPLEFORMAT_IEEEFP};
  }
  return {8, SAMPLEFORMAT_UINT};
}

}  // namespace

std::size_t bytesPerSample(TiffSample sample) {
  return formatOf(sample).bits / 8;
}

void writeTiff(AtomicFile &out, const TiffLayout &layout, std::span<const std::byte> data) {
  const std::string &path = out.path();
  // Multiplied as size_t to avoid int overflow: 640 pixels of 3 U16 channels give 640 * 3 * 2 =
  // 3840 bytes. A negative dimension wraps here, but the sign tests below reject it before
  // rowBytes is used.
  const std::size_t rowBytes = static_cast<std::size_t>(layout.width) *
                               static_cast<std::size_t>(layout.channels) *
                               bytesPerSample(layout.sample);
  if (layout.width <= 0 || layout.height <= 0 || layout.channels <= 0 ||
      data.size() != rowBytes * static_cast<std::size_t>(layout.height)) {
    throw ImageError(path + ": picture size does not match its samples");
  }
  // Declared outside the block because it is read after the handle is gone. If opening fails, ok
  // stays false and the same throw reports it.
  std::string failure;
  bool ok = false;
  {
    const TiffOptions options(path, failure);
    TiffHandle tif(TIFFClientOpenExt(path.c_str(), "w", out.stream(), readProc, writeProc, seekProc,
                                     closeProc, sizeProc, mapProc, unmapProc, options.get()));
    if (tif) {
      const Format f = formatOf(layout.sample);
      TIFF *t = tif.get();
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(layout.width));
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(layout.height));
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layout.channels));
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                   layout.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);  // fast: label maps compress well anyway
      // The default strip size is worked out from the row size, so width, channels, bits and
      // planar layout must be set before this.
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
      ok = true;
      for (int y = 0; ok && y < layout.height; ++y) {
        // libtiff takes a non-const buffer but does not write into it when encoding.
        void *row = const_cast<std::byte *>(data.data() + rowBytes * static_cast<std::size_t>(y));
        ok = TIFFWriteScanline(t, row, static_cast<uint32_t>(y), 0) == 1;
      }
      // Flushes the last strip and writes the tags; skipped once a row has failed.
      ok = ok && TIFFWriteDirectory(t) == 1;
    }
  }
  if (!ok) {
    throw ImageError(path + ": cannot write TIFF (" +
                     (failure.empty() ? "unknown error" : failure) + ")");
  }
  out.close();
}

void writeLabelTiff(AtomicFile &out, int width, int height, std::span<const int32_t> labels) {
  writeTiff(out, {width, height, 1, TiffSample::I32}, std::as_bytes(labels));
}

void writeTiff(const std::string &path, const TiffLayout &layout, std::span<const std::byte> data) {
  writeAtomically(path, [&](AtomicFile &out) { writeTiff(out, layout, data); });
}

void writeLabelTiff(const std::string &path, int width, int height,
                    std::span<const int32_t> labels) {
  writeAtomically(path, [&](AtomicFile &out) { writeLabelTiff(out, width, height, labels); });
}

}  // namespace vuro::imageio
