// What vuro-slic prints per image: a short summary for people, or one JSON object per line
// for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "superpixels/regions.h"
#include "superpixels/segmenter.h"
#include "vuro-slic/outputs.h"

namespace vuro::tools {

// Sizes and neighbours of an image's superpixels (label 0 left out when it is the outside
// of a mask).
struct ImageStats {
  int64_t areaMin = 0, areaMax = 0;
  double areaMedian = 0;
  int64_t adjacentPairs = 0;
  double meanNeighbours = 0;  // 2 * pairs / superpixels
};
ImageStats imageStats(const superpixels::Regions &regions,
                      const std::vector<superpixels::Border> &borders, bool masked);

std::string summaryText(const std::string &input, const superpixels::Result &r);
// Milliseconds spent on an image's files: reading and decoding its input, encoding and
// writing its outputs.
struct FileTimes {
  double read = 0, write = 0;
};
std::string summaryJson(const std::string &input, const superpixels::Result &r, int iterations,
                        const Written &written, const ImageStats &stats, const FileTimes &files);
std::string errorJson(const std::string &input, const std::string &error);
std::string skippedJson(const std::string &input);

// A JSON string literal, quotes included. Control characters are escaped; bytes that are
// not part of well-formed UTF-8 become the lone surrogates \udc80..\udcff, which Python
// reads back with errors="surrogateescape" (os.fsencode gives the original bytes).
std::string jsonString(const std::string &s);

// For lines meant for people: control characters shown as \xHH, so that a file name
// cannot end a line or steer the terminal.
std::string printable(const std::string &s);

}  // namespace vuro::tools
