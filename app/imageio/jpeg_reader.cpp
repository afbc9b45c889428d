// JPEG decoding with libjpeg(-turbo). Errors leave the decoder by longjmp back into
// decode(), which keeps no local object of its own alive across the jump: the picture
// belongs to the caller. Warnings count as errors: the decoder warns, and invents grey rows,
// when the data ends early or is damaged, and such a picture must not be segmented as if it
// were whole.
//
// The data comes from our own source manager: first the bytes that were read to tell the
// format, then the stream, so that nothing is read twice.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// jerror.h after it: the message codes and the ERREXIT / WARNMS macros.
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
  bool cmyk;
  bool tooManyScans;
  int readErrno;  // the stream failed
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) onError(cinfo);  // a warning: damaged or truncated data
}

// Called by the decoder as it goes, in particular once per row of blocks while a progressive
// file's scans are taken in.
void onProgress(j_common_ptr cinfo) {
  const auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->tooManyScans = true;
    std::longjmp(err->jump, 1);
  }
}

struct Source {
  jpeg_source_mgr base;  // first, as above
  FILE *file;
  std::span<const uint8_t> head;
  bool headGiven;
  jpeg_progress_mgr progress;  // written by the decoder, so one per read
  JOCTET buffer[4096];
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  auto *src = reinterpret_cast<Source *>(cinfo->src);
  if (!src->headGiven) {
    src->headGiven = true;
    if (!src->head.empty()) {
      src->base.next_input_byte = src->head.data();
      src->base.bytes_in_buffer = src->head.size();
      return TRUE;
    }
  }
  const std::size_t n = std::fread(src->buffer, 1, sizeof src->buffer, src->file);
  if (n == 0) {
    if (std::ferror(src->file)) {
      reinterpret_cast<ErrorManager *>(cinfo->err)->readErrno = errno;
      ERREXIT(cinfo, JERR_FILE_READ);
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);  // an error here, see onMessage
  }
  src->base.next_input_byte = src->buffer;
  src->base.bytes_in_buffer = n;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr &src = *cinfo->src;
  while (count > static_cast<long>(src.bytes_in_buffer)) {
    count -= static_cast<long>(src.bytes_in_buffer);
    src.bytes_in_buffer = 0;
    fillInput(cinfo);
  }
  if (count > 0) {
    src.next_input_byte += count;
    src.bytes_in_buffer -= static_cast<std::size_t>(count);
  }
}

// False on a decoder error (message in err); the caller destroys cinfo either way.
bool decode(jpeg_decompress_struct &cinfo, ErrorManager &err, Source &src, RgbImage &out,
            const std::string &name) {
  if (setjmp(err.jump)) return false;
  jpeg_create_decompress(&cinfo);
  src.base.init_source = initSource;
  src.base.fill_input_buffer = fillInput;
  src.base.skip_input_data = skipInput;
  src.base.resync_to_restart = jpeg_resync_to_restart;
  src.base.term_source = termSource;
  cinfo.src = &src.base;
  src.progress.progress_monitor = onProgress;
  cinfo.progress = &src.progress;  // after jpeg_create_decompress, which clears the field
  jpeg_read_header(&cinfo, TRUE);
  checkDimensions(name, cinfo.image_width, cinfo.image_height);
  // A progressive picture is held whole by the decoder, as coefficients: within the budget
  // too (beyond it the decoder fails with its own message instead of allocating).
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(decodeBudget(), LONG_MAX));
  // Four-channel (print) JPEGs have no agreed conversion to screen colours.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    err.cmyk = true;
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Grows with the rows decoded, as the PNG reader's buffer.
    growForRows(name, out.rgb, cinfo.output_width, cinfo.output_height,
                std::size_t{cinfo.output_scanline} + 1);
    JSAMPROW row = out.rgb.data() + 3 * std::size_t{cinfo.output_width} * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

RgbImage readJpeg(FILE *stream, const std::string &name, std::span<const uint8_t> head) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = onError;
  err.base.emit_message = onMessage;
  Source src{};
  src.file = stream;
  src.head = head;
  RgbImage image;
  bool ok = false;
  try {
    ok = decode(cinfo, err, src, image, name);
  } catch (const ImageError &) {  // a size refused, or out of memory for the rows
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  jpeg_destroy_decompress(&cinfo);
  if (ok) return image;
  if (err.cmyk) throw ImageError(name + ": unsupported JPEG colour space (CMYK)");
  if (err.readErrno != 0) throw ImageError(name + ": cannot read: " + std::strerror(err.readErrno));
  if (err.tooManyScans) {
    throw ImageError(name + ": JPEG has more than " + std::to_string(kMaxJpegScans) +
                     " scans (refused: decoding it would take too long)");
  }
  throw ImageError(name + ": corrupt or truncated JPEG (" + err.message + ")");
}

}  // namespace vuro::imageio
