// Logging of the library: every line at level 2, with the source name of its unit and a fixed
// line number. The platform's leveled log is used when it is loaded; otherwise the fallback
// formatter prints into 256 bytes on the stack and hands the text to ZEP_debug.
//
// The line numbers are not lines of this code. Readers of the platform log tell messages apart
// by source name and line number, so each message keeps the pair it has always had, whatever
// the code around it becomes: the numbers are part of the messages. Each unit names its
// numbers as constants (k...Line) beside the messages that use them; a new message takes a
// number of its own in its unit.
#pragma once

#include "zep/zep.h"

namespace vuro {

// Source names of the library's units.
inline constexpr const char *kImpSource = "vuroObjectSegmentation_imp";
inline constexpr const char *kColorSource = "vuroColorConversionQ";
inline constexpr const char *kSlicSource = "vuroObjectSegmentationQ";

inline constexpr int kLogLevel = 2;
inline constexpr int kFallbackBufferSize = 256;

// Formats with vsnprintf into a 256-byte stack buffer (longer texts are cut to 255
// characters) and passes the text to ZEP_debug. Every format is one of the library's own
// constant messages, passed through logLine.
void logFallback(const char *source, int line, const char *format, ...);

template <class... Args>
void logLine(const char *source, int line, const char *format, Args... args) {
  if (&ZEP_debug_v2 != nullptr) {
    ZEP_debug_v2(kLogLevel, source, line, format, args...);
  } else {
    logFallback(source, line, format, args...);
  }
}

}  // namespace vuro
