/*
 * Builds libtiff open options whose error handler writes into the caller's string, so that string
 * must outlive every TIFF opened with them.
 */
#include "imageio/tiff_options.h"

#include <cstdarg>
#include <cstdio>

#include "imageio/image.h"

namespace vuro::imageio {
namespace {

int onError(TIFF *, void *user, const char *, const char *format, va_list args) {
  auto *message = static_cast<std::string *>(user);
  if (message->empty()) {
    // A longer message is cut to 511 characters plus the terminating zero.
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    *message = buf;
  }
  // Nonzero marks the message as handled, which keeps libtiff from also calling its process-wide
  // handler.
  return 1;
}
int onWarning(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

}  // namespace

TiffOptions::TiffOptions(const std::string &path, std::string &failure)
    : options_(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree) {
  if (!options_) throw ImageError(path + ": out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), onError, &failure);
  TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), onWarning, nullptr);
}

}  // namespace vuro::imageio
