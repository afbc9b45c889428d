// The summary and JSON lines; numbers with three decimals, strings escaped for JSON.
#include "vuro-slic/report.h"

#include <cstdio>

namespace vuro::tools {

namespace {

std::string fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

std::string jsonString(const std::string &s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;  // UTF-8 passes through
        }
    }
  }
  return out + "\"";
}

std::string summaryText(const std::string &input, const superpixels::Result &r) {
  const auto &t = r.ms;
  return input + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) + ", " +
         std::to_string(r.requested) + " superpixels asked, " + std::to_string(r.superpixels) +
         " made\n  ms: convert " + fixed(t.convert) + ", distance " + fixed(t.distance) +
         ", assign " + fixed(t.assign) + ", stats " + fixed(t.stats) + ", connectivity " +
         fixed(t.connectivity) + ", total " + fixed(t.total) + "\n";
}

std::string summaryJson(const std::string &input, const superpixels::Result &r, int iterations,
                        const OutputPaths &paths) {
  const auto &t = r.ms;
  return "{\"input\":" + jsonString(input) + ",\"width\":" + std::to_string(r.width) +
         ",\"height\":" + std::to_string(r.height) +
         ",\"superpixels_requested\":" + std::to_string(r.requested) +
         ",\"superpixels\":" + std::to_string(r.superpixels) +
         ",\"seeds\":" + std::to_string(r.seeds) + ",\"iterations\":" + std::to_string(iterations) +
         ",\"outputs\":{\"labels\":" + jsonString(paths.labels) +
         ",\"overlay\":" + jsonString(paths.overlay) + ",\"mean\":" + jsonString(paths.mean) +
         "},\"ms\":{\"convert\":" + fixed(t.convert) + ",\"distance\":" + fixed(t.distance) +
         ",\"assign\":" + fixed(t.assign) + ",\"stats\":" + fixed(t.stats) +
         ",\"connectivity\":" + fixed(t.connectivity) + ",\"total\":" + fixed(t.total) + "}}\n";
}

std::string errorJson(const std::string &input, const std::string &error) {
  return "{\"input\":" + jsonString(input) + ",\"error\":" + jsonString(error) + "}\n";
}

}  // namespace vuro::tools
