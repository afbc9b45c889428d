// JPEG decoding with libjpeg(-turbo). Errors leave the decoder by longjmp back into
// decode(), which keeps no local object of its own alive across the jump: the picture
// belongs to the caller. Warnings count as errors: the decoder warns, and invents grey rows,
// when the data ends early or is damaged, and such a picture must not be segmented as if it
// were whole.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imageio/read_image.h"

namespace vuro::imageio {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;  // first, so that the library's pointer is also ours
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool tooLarge;
  bool cmyk;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) onError(cinfo);  // a warning: damaged or truncated data
}

// False on a decoder error (message in err); the caller destroys cinfo either way.
bool decode(jpeg_decompress_struct &cinfo, ErrorManager &err, FILE *file, RgbImage &out) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  const std::size_t w = cinfo.image_width, h = cinfo.image_height;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    err.tooLarge = true;
    return false;
  }
  // Four-channel (print) JPEGs have no agreed conversion to screen colours.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    err.cmyk = true;
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.rgb.resize(out.pixels() * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + 3 * std::size_t{cinfo.output_width} * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

RgbImage readJpeg(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = onError;
  err.base.emit_message = onMessage;
  RgbImage image;
  const bool ok = decode(cinfo, err, file, image);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  if (err.tooLarge) checkDimensions(path, image.width, image.height);
  if (err.cmyk) throw ImageError(path + ": unsupported JPEG colour space (CMYK)");
  if (!ok) throw ImageError(path + ": corrupt or truncated JPEG (" + err.message + ")");
  return image;
}

}  // namespace vuro::imageio
