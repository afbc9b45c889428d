// The command line of vuro-slic: options, their defaults and their checks.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "superpixels/segmenter.h"

namespace vuro::tools {

// Exit codes, documented in --help.
enum ExitCode : int {
  kExitOk = 0,
  kExitSomeInputFailed = 1,
  kExitUsage = 2,
  kExitLibrary = 3,
};

struct Options {
  superpixels::Params params;  // workers filled in: all cores unless -j
  std::string outputDir = ".";
  std::string library;  // empty: beside the executable
  bool json = false;
  bool help = false;
  std::vector<std::string> inputs;
};

// A command line that makes no sense; the message names the option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Options parseOptions(int argc, char **argv);
const char *helpText();

}  // namespace vuro::tools
