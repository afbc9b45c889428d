// Input lists and the collision check; see inputs.h.
#include "vuro-slic/inputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "vuro-slic/options.h"
#include "vuro-slic/report.h"

namespace vuro::tools {

// Reads a list byte by byte into paths appended to the inputs, and finds clashing outputs with a
// hash map from each output base to the first input that has it. Both functions report failure by
// throwing UsageError.
void readInputList(const std::string &listFile, std::vector<std::string> &inputs) {
  const bool standardInput = listFile == "-";
  FILE *f = standardInput ? stdin : std::fopen(listFile.c_str(), "r");
  if (!f) {
    throw UsageError("--from " + printable(listFile) + ": cannot open: " + std::strerror(errno));
  }
  std::string line;
  // c is an int so that a 0xff byte in a path stays distinct from EOF.
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) inputs.push_back(line);
    line.clear();
  }
  // A last line without a newline is still pending here and gets the same treatment.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) inputs.push_back(line);
  const bool failed = std::ferror(f);
  // Saved before fclose, which may overwrite errno.
  const int e = errno;
  if (!standardInput) std::fclose(f);
  if (failed)
    throw UsageError("--from " + printable(listFile) + ": cannot read: " + std::strerror(e));
}

void refuseCollisions(const std::vector<std::string> &inputs,
                      const std::vector<std::string> &bases) {
  std::unordered_map<std::string, std::size_t> first;
  first.reserve(bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // For a repeated base emplace inserts nothing and returns the earlier entry: with bases x, y,
    // x, i = 2 finds index 0, so inputs[0] and inputs[2] are compared.
    const auto [at, fresh] = first.emplace(bases[i], i);
    if (fresh) continue;
    const std::string &earlier = inputs[at->second];
    if (earlier == inputs[i]) {
      throw UsageError("input " + printable(inputs[i]) + " is given twice");
    }
    throw UsageError("inputs " + printable(earlier) + " and " + printable(inputs[i]) +
                     " would write the same outputs (" + printable(bases[i]) +
                     "_*): rename one, or use --keep-folders to mirror their folders under -o");
  }
}

}  // namespace vuro::tools
