// The fast PNG path (png_fast.h): chunks read here, the zlib stream inflated by libdeflate,
// the rows unfiltered in place (png_unfilter.cpp).
#include "imageio/png_fast.h"

#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "imageio/read_image.h"

namespace vuro::imageio::png {
namespace {

constexpr uint32_t chunkType(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kIHDR = chunkType("IHDR"), kIDAT = chunkType("IDAT"), kIEND = chunkType("IEND");

// Ancillary chunks that leave the pixels as the libpng path decodes them: the ones it skips
// unread (kSkippedChunks) and the ones it reads but does not apply (no gamma or background
// transformation is asked for). Both paths check their CRC; libpng only warns at a bad one.
constexpr std::array<uint32_t, 6> kReadUnapplied = {chunkType("gAMA"), chunkType("cHRM"),
                                                    chunkType("sRGB"), chunkType("pHYs"),
                                                    chunkType("sBIT"), chunkType("bKGD")};

bool passed(uint32_t type) {
  for (int i = 0; i < kSkippedChunkCount; ++i) {
    const char *name = kSkippedChunks + 5 * i;
    if (type == chunkType({name[0], name[1], name[2], name[3], 0})) return true;
  }
  return std::find(kReadUnapplied.begin(), kReadUnapplied.end(), type) != kReadUnapplied.end();
}

uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// libpng's bound on one IDAT chunk (png_check_chunk_length): the rows with their filter
// bytes, the zlib header and 5 bytes per stored block; at least the chunk limit.
std::size_t idatLimit(std::size_t width, std::size_t height, int channels) {
  std::size_t rowFactor = width * channels + 1;
  std::size_t limit = height > UINT32_MAX / rowFactor ? INT32_MAX : height * rowFactor;
  rowFactor = std::min<std::size_t>(rowFactor, 32566);
  limit += 6 + 5 * (limit / rowFactor + 1);
  limit = std::min<std::size_t>(limit, INT32_MAX);
  return std::max(limit, kMaxPngChunk);
}

// Appends bytes of `stream` to `bytes`, in pieces that grow with what arrived.
class Reader {
 public:
  Reader(std::FILE *stream, const std::string &name, std::vector<uint8_t> &bytes)
      : stream_(stream), name_(name), bytes_(bytes) {}

  // False when the stream ends first; throws ImageError when it fails.
  bool take(std::size_t n) {
    while (n > 0) {
      const std::size_t at = bytes_.size();
      const std::size_t step = std::min(n, std::max<std::size_t>(std::size_t{1} << 16, at));
      bytes_.resize(at + step);
      const std::size_t got = std::fread(bytes_.data() + at, 1, step, stream_);
      if (got < step) {
        bytes_.resize(at + got);
        if (std::ferror(stream_)) {
          throw ImageError(name_ + ": cannot read: " + std::strerror(errno));
        }
        return false;
      }
      n -= step;
    }
    return true;
  }

 private:
  std::FILE *stream_;
  const std::string &name_;
  std::vector<uint8_t> &bytes_;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor *decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

}  // namespace

FastResult readFast(std::FILE *stream, const std::string &name) {
  FastResult result;
  std::vector<uint8_t> &bytes = result.consumed;
  // A regular file's size is known: room for all of it at once (within reason).
  struct stat st {};
  const int fd = fileno(stream);
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(std::size_t(st.st_size), std::size_t{1} << 28));
  }
  Reader in(stream, name, bytes);

  // The next chunk's length and type; false when the stream ends or the length is invalid.
  uint32_t length = 0, type = 0;
  auto header = [&] {
    if (!in.take(8)) return false;
    length = be32(&bytes[bytes.size() - 8]);
    type = be32(&bytes[bytes.size() - 4]);
    return length <= INT32_MAX;
  };
  // The chunk's data and CRC; false when the stream ends or the CRC is wrong. The data start
  // at `at` in `bytes`.
  std::size_t at = 0;
  auto body = [&] {
    at = bytes.size();
    if (!in.take(std::size_t{length} + 4)) return false;
    const uint32_t crc = libdeflate_crc32(0, &bytes[at - 4], std::size_t{length} + 4);
    return crc == be32(&bytes[at + length]);
  };

  if (!header() || type != kIHDR || length != 13 || !body()) return result;
  const uint8_t *ihdr = &bytes[at];
  const std::size_t width = be32(ihdr), height = be32(ihdr + 4);
  const int depth = ihdr[8], colour = ihdr[9];
  if (width == 0 || width > INT32_MAX || height == 0 || height > INT32_MAX || depth != 8 ||
      ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) {
    return result;
  }
  // grey, RGB, grey+alpha, RGBA
  const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
  if (channels == 0) return result;

  do {
    if (!header()) return result;
    if (type == kIDAT) break;
    if (!passed(type) || length > kMaxPngChunk || !body()) return result;
  } while (true);
  // Where the libpng path checks the size: after the chunks before the first IDAT, whose
  // length it has checked against its limit.
  const std::size_t chunkLimit = idatLimit(width, height, channels);
  if (length > chunkLimit) return result;
  checkDimensions(name, width, height);

  std::vector<std::pair<std::size_t, std::size_t>> idat;  // offset and length in bytes
  std::size_t compressed = 0;
  do {
    if (!body()) return result;
    idat.emplace_back(at, length);
    compressed += length;
    if (compressed > chunkLimit + kMaxPngChunk) return result;
    if (!header()) return result;
  } while (type == kIDAT && length <= chunkLimit);
  while (type != kIEND) {
    if (!passed(type) || length > kMaxPngChunk || !body() || !header()) return result;
  }
  if (length != 0 || !body()) return result;

  // The rows with their filter bytes. Deflate makes at most 1032 bytes of one; the stream's
  // copy and the rows must fit in the budget.
  const std::size_t rowBytes = width * channels + 1, raw = height * rowBytes;
  const std::size_t pixelBytes = 3 * width * height;
  if (compressed < 2 || raw / 1032 > compressed + 1) return result;
  const std::size_t copy = idat.size() > 1 ? compressed : 0;
  const std::size_t budget = decodeBudget();
  const std::size_t need =
      bytes.size() + copy + std::max(raw, pixelBytes) + (channels < 3 ? pixelBytes : 0);
  if (need > budget) return result;

  const uint8_t *zlib = &bytes[idat[0].first];
  std::vector<uint8_t> joined;
  if (copy > 0) {
    joined.resize(compressed);
    std::size_t to = 0;
    for (const auto &[offset, n] : idat) {
      std::memcpy(joined.data() + to, &bytes[offset], n);
      to += n;
    }
    zlib = joined.data();
  }
  // zlib with a 32 KiB window and no preset dictionary: what libdeflate and zlib read alike.
  if (zlib[0] != 0x78 || ((zlib[0] << 8) | zlib[1]) % 31 != 0 || (zlib[1] & 0x20) != 0) {
    return result;
  }
  RgbImage image;
  std::vector<uint8_t> grey;
  std::vector<uint8_t> &rows = channels >= 3 ? image.rgb : grey;
  rows.resize(raw);
  std::size_t inUsed = 0, outUsed = 0;
  if (libdeflate_zlib_decompress_ex(decompressor(), zlib, compressed, rows.data(), raw, &inUsed,
                                    &outUsed) != LIBDEFLATE_SUCCESS ||
      inUsed != compressed || outUsed != raw) {
    return result;
  }
  joined = {};
  const int kept = channels >= 3 ? 3 : 1;
  if (!unfilterRows(rows.data(), width, height, channels, kept)) return result;
  result.consumed = {};
  if (channels >= 3) {
    image.rgb.resize(pixelBytes);
  } else {
    image.rgb.resize(pixelBytes);
    const std::size_t pixels = width * height;
    uint8_t *out = image.rgb.data();
    for (std::size_t p = 0; p < pixels; ++p) {
      out[3 * p] = out[3 * p + 1] = out[3 * p + 2] = grey[p];
    }
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  result.image = std::move(image);
  return result;
}

}  // namespace vuro::imageio::png
