// What vuro-slic prints per image: a short summary for people, or one JSON object per line
// for scripts.
#pragma once

#include <string>

#include "superpixels/segmenter.h"
#include "vuro-slic/outputs.h"

namespace vuro::tools {

std::string summaryText(const std::string &input, const superpixels::Result &r);
std::string summaryJson(const std::string &input, const superpixels::Result &r, int iterations,
                        const OutputPaths &paths);
std::string errorJson(const std::string &input, const std::string &error);

// A JSON string literal, quotes included.
std::string jsonString(const std::string &s);

}  // namespace vuro::tools
