// PNG decoding: the fast path of png_fast.h for the common case, libpng for the rest. libpng
// reports errors by longjmp; nothing with a destructor is created between the setjmp and the
// end of decoding, and the pixel vector is allocated only after the header has passed the
// size limits.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "imageio/png_fast.h"
#include "imageio/read_image.h"

namespace vuro::imageio {
namespace {

struct PngFailure {
  std::string message;
  int readErrno = 0;  // set when the stream itself failed
};

struct Input {
  FILE *file;
  PngFailure *failure;
  std::span<const uint8_t> replay;  // read before the file
};

void onError(png_structp png, png_const_charp message) {
  auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
  failure->message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, say) do not spoil the pixels; they are not reported.
void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep data, std::size_t length) {
  auto *in = static_cast<Input *>(png_get_io_ptr(png));
  if (!in->replay.empty()) {
    const std::size_t n = std::min(length, in->replay.size());
    std::memcpy(data, in->replay.data(), n);
    in->replay = in->replay.subspan(n);
    data += n;
    length -= n;
    if (length == 0) return;
  }
  if (std::fread(data, 1, length, in->file) == length) return;
  if (std::ferror(in->file)) {
    in->failure->readErrno = errno;
    png_error(png, "read error");
  }
  png_error(png, "file ends early");
}

class Decoder {
 public:
  Decoder(FILE *file, std::size_t headBytes, std::span<const uint8_t> replay)
      : input_{file, &failure_, replay} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure_, onError, onWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!ready()) return;
    png_set_read_fn(png_, &input_, readBytes);
    png_set_sig_bytes(png_, static_cast<int>(headBytes));
  }
  ~Decoder() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  bool ready() const { return png_ && info_; }
  const PngFailure &failure() const { return failure_; }

  // Returns false on a libpng error; `rows` is only touched after the header check.
  bool decode(const std::string &path, RgbImage &out, std::vector<png_bytep> &rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    // Our own size limits below give the clearer message, so libpng's are opened to the
    // format's; the chunk limits are ours.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png_, kMaxPngChunk);
    png_set_chunk_cache_max(png_, 16);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER,
                                reinterpret_cast<png_const_bytep>(png::kSkippedChunks),
                                png::kSkippedChunkCount);
    png_read_info(png_, info_);
    const png_uint_32 width = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    checkDimensions(path, width, height);

    const int colour = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (depth == 16) png_set_scale_16(png_);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png_);
    }
    png_set_strip_alpha(png_);
    const int passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != 3 * static_cast<std::size_t>(width)) {
      failure_.message = "unsupported pixel layout";
      return false;
    }

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    const std::size_t rowBytes = 3 * std::size_t{width};
    if (passes > 1) {
      // Every pass writes rows all over the picture: it needs the whole of it.
      growForRows(path, out.rgb, width, height, height);
      rows.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.rgb.data() + rowBytes * y;
      png_read_image(png_, rows.data());
    } else {
      // The buffer grows with the rows that arrive, so a file that claims many rows and holds
      // few fails before taking the memory the claim would need.
      for (png_uint_32 y = 0; y < height; ++y) {
        growForRows(path, out.rgb, width, height, std::size_t{y} + 1);
        png_read_row(png_, out.rgb.data() + rowBytes * y, nullptr);
      }
    }
    png_read_end(png_, nullptr);
    return true;
  }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngFailure failure_;
  Input input_;
};

}  // namespace

namespace png {

RgbImage readLibpng(FILE *stream, const std::string &name, std::span<const uint8_t> head,
                    std::span<const uint8_t> replay) {
  RgbImage image;
  std::vector<png_bytep> rows;
  Decoder decoder(stream, head.size(), replay);
  if (!decoder.ready()) throw ImageError(name + ": out of memory");
  if (decoder.decode(name, image, rows)) return image;
  const PngFailure &failure = decoder.failure();
  if (failure.readErrno != 0) {
    throw ImageError(name + ": cannot read: " + std::strerror(failure.readErrno));
  }
  throw ImageError(name + ": corrupt or truncated PNG (" + failure.message + ")");
}

}  // namespace png

RgbImage readPng(FILE *stream, const std::string &name, std::span<const uint8_t> head) {
  if (head.size() > 8 || png_sig_cmp(head.data(), 0, head.size()) != 0) {
    throw ImageError(name + ": not a PNG file");
  }
  if (head.size() < 8) return png::readLibpng(stream, name, head);
  png::FastResult fast = png::readFast(stream, name);
  if (fast.image) return std::move(*fast.image);
  return png::readLibpng(stream, name, head, fast.consumed);
}

}  // namespace vuro::imageio
