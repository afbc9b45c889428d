// The list of inputs of a run: from the command line and from --from, checked up front so
// that no two inputs write the same outputs.
#pragma once

#include <string>
#include <vector>

namespace vuro::tools {

// Appends the paths of `listFile` ("-": standard input), one per line; empty lines are
// skipped, a trailing carriage return is dropped. Throws UsageError when it cannot be read.
void readInputList(const std::string &listFile, std::vector<std::string> &inputs);

// Throws UsageError naming both inputs when two of them have the same output base (or are
// the same file named twice).
void refuseCollisions(const std::vector<std::string> &inputs,
                      const std::vector<std::string> &bases);

}  // namespace vuro::tools
