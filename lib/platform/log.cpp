/*
 * Expands a message and its arguments into finished text first, because ZEP_debug is handed a
 * plain string.
 */
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

namespace vuro {

void logFallback(const char *source, int line, const char *format, ...) {
  char text[kFallbackBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ZEP_debug(text, kLogLevel, source, line);
}

}  // namespace vuro
