// The summary and JSON lines; numbers with three decimals, strings escaped for JSON.
#include "vuro-slic/report.h"

#include <algorithm>
#include <cstdio>

namespace vuro::tools {

namespace {

// Turns the outcome of segmenting one image into text, either two lines for a person or one JSON
// object per line. Names and messages pass through jsonString or printable and fractional numbers
// through fixed, so odd bytes cannot break the output. imageStats condenses region areas and
// borders into the figures that summaryJson prints, so it has to run before it. Nothing is kept
// between calls; the functions work on their arguments alone.
std::string fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// The length of the well-formed UTF-8 sequence at s[i], or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF.
std::size_t utf8Length(const std::string &s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = at(i);
  std::size_t n = 0;
  unsigned low = 0x80, high = 0xbf;  // range of the second byte
  // 0x80..0xbf only continue a sequence, and 0xc0 and 0xc1 could only start overlong forms of
  // ASCII, so they all end in the 0 below.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    // E0 9F BF would be U+07FF, which two bytes already hold.
    if (c == 0xe0) low = 0xa0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    // F0 8F BF BF would be U+FFFF, which three bytes already hold.
    if (c == 0xf0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off by the end of the string is refused before
  // its missing bytes are read.
  if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  }
  return n;
}

void appendEscape(std::string &out, const char *format, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string jsonString(const std::string &s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (const std::size_t n = utf8Length(s, i)) {
        out.append(s, i, n);
        i += n;
      } else {
        // A byte that is not UTF-8: a lone low surrogate U+DC80..U+DCFF, as Python's
        // "surrogateescape" reads it, so os.fsencode gives the byte back.
        appendEscape(out, "\\u%04x", 0xdc00 + c);
        ++i;
      }
      // i has already moved past the sequence, so the increment at the bottom must be skipped.
      continue;
    }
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
        if (c < 0x20 || c == 0x7f) {
          appendEscape(out, "\\u%04x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay legible. Backslashes are not doubled, so
// the result is for reading and cannot be turned back reliably.
std::string printable(const std::string &s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      appendEscape(out, "\\x%02x", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string summaryText(const std::string &input, const superpixels::Result &r) {
  const auto &t = r.ms;
  return printable(input) + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) + ", " +
         std::to_string(r.requested) + " superpixels asked, " + std::to_string(r.superpixels) +
         " made\n  ms: convert " + fixed(t.convert) + ", tiles " + fixed(t.tiles) + ", reduce " +
         fixed(t.reduce) + ", connectivity " + fixed(t.connectivity) + ", total " + fixed(t.total) +
         "\n";
}

ImageStats imageStats(const superpixels::Regions &regions,
                      const std::vector<superpixels::Border> &borders, bool masked) {
  std::vector<int64_t> areas;
  for (std::size_t v = masked ? 1 : 0; v < regions.area.size(); ++v) {
    // Labels without pixels are left out, so they lower neither the minimum nor the median and do
    // not count in the mean.
    if (regions.area[v] > 0) areas.push_back(regions.area[v]);
  }
  ImageStats s;
  // Only first is tested, so a pair touching the outside must carry label 0 there to be left out.
  for (const auto &b : borders) s.adjacentPairs += !(masked && b.first == 0);
  // Leaves the areas and the mean at 0, and keeps front() and the division below away from an
  // empty list.
  if (areas.empty()) return s;
  std::sort(areas.begin(), areas.end());
  s.areaMin = areas.front();
  s.areaMax = areas.back();
  const std::size_t n = areas.size();
  // Areas 3, 5, 8, 10 give (5 + 8) / 2 = 6.5.
  s.areaMedian =
      n % 2 ? static_cast<double>(areas[n / 2])
            : (static_cast<double>(areas[n / 2 - 1]) + static_cast<double>(areas[n / 2])) / 2;
  // A pair makes a neighbour for both its members: 5 pairs among 4 superpixels give 2.5.
  s.meanNeighbours = 2.0 * static_cast<double>(s.adjacentPairs) / static_cast<double>(n);
  return s;
}

std::string summaryJson(const std::string &input, const superpixels::Result &r, int iterations,
                        const Written &written, const ImageStats &stats, const FileTimes &files) {
  const auto &t = r.ms;
  std::string outputs;
  for (const auto &[kind, path] : written.files) {
    if (!outputs.empty()) outputs += ',';
    outputs += jsonString(kind);
    outputs += ':';
    outputs += jsonString(path);
  }
  return "{\"input\":" + jsonString(input) + ",\"width\":" + std::to_string(r.width) +
         ",\"height\":" + std::to_string(r.height) +
         ",\"superpixels_requested\":" + std::to_string(r.requested) +
         ",\"superpixels\":" + std::to_string(r.superpixels) +
         ",\"seeds\":" + std::to_string(r.seeds) + ",\"iterations\":" + std::to_string(iterations) +
         ",\"outputs\":{" + outputs + "},\"area\":{\"min\":" + std::to_string(stats.areaMin) +
         ",\"median\":" + fixed(stats.areaMedian) + ",\"max\":" + std::to_string(stats.areaMax) +
         "},\"neighbours\":{\"pairs\":" + std::to_string(stats.adjacentPairs) +
         ",\"mean\":" + fixed(stats.meanNeighbours) + "},\"ms\":{\"convert\":" + fixed(t.convert) +
         ",\"tiles\":" + fixed(t.tiles) + ",\"reduce\":" + fixed(t.reduce) +
         ",\"connectivity\":" + fixed(t.connectivity) + ",\"total\":" + fixed(t.total) +
         ",\"read\":" + fixed(files.read) + ",\"write\":" + fixed(files.write) + "}}\n";
}

std::string errorJson(const std::string &input, const std::string &error) {
  return "{\"input\":" + jsonString(input) + ",\"error\":" + jsonString(error) + "}\n";
}

std::string skippedJson(const std::string &input) {
  return "{\"input\":" + jsonString(input) + ",\"skipped\":true}\n";
}

}  // namespace vuro::tools
