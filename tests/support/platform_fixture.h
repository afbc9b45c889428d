// A fixture that puts the host platform into a known state for each test and captures every
// log line the library writes.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lumo/lumo_test.h"
#include "zep/zep.h"
#include "zep/zep_test.h"

namespace vuro::test {

struct LogLine {
  int level;
  std::string source;
  int line;
  std::string text;
  bool formatted;  // true: through ZEP_debug_v2; false: through ZEP_debug

  bool operator==(const LogLine &) const = default;
};

std::ostream &operator<<(std::ostream &os, const LogLine &l);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // Installs this capture as the platform's log sink (again, after a reset).
  void attach();
  std::vector<LogLine> lines() const;
  // Lines with this text, in order.
  std::vector<LogLine> withText(const std::string &text) const;
  void clear();

 private:
  static void sink(void *ctx, int level, const char *source, int line, const char *text,
                   int formatted);
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// True when the loaded platform defines the optional symbol.
inline bool hasDebugV2() {
  return &ZEP_debug_v2 != nullptr;
}
inline bool hasChipFamily() {
  return &ZEP_get_chip_family_id != nullptr;
}
bool hasNumWorkers();

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  LogCapture log;
};

}  // namespace vuro::test
