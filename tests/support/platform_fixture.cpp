/*
 * Routes the platform's log callback into a mutex-guarded list that tests read back as copies, and
 * resets the platform before and after each test.
 */
#include "tests/support/platform_fixture.h"

#include <ostream>

#include "lumo/lumo_skel.h"

namespace vuro::test {

std::ostream &operator<<(std::ostream &os, const LogLine &l) {
  return os << "{" << l.level << ", " << l.source << ":" << l.line << ", \"" << l.text << "\", "
            << (l.formatted ? "v2" : "fallback") << "}";
}

LogCapture::LogCapture() {
  attach();
}
void LogCapture::attach() {
  zep_test_set_log_sink(&LogCapture::sink, this);
}
// The platform holds a raw pointer to this object, so it must be unhooked before the members go.
LogCapture::~LogCapture() {
  zep_test_set_log_sink(nullptr, nullptr);
}

void LogCapture::sink(void *ctx, int level, const char *source, int line, const char *text,
                      int formatted) {
  auto *self = static_cast<LogCapture *>(ctx);
  std::lock_guard lock(self->mutex_);
  // Copies both strings, so the caller's pointers need only last for this call.
  self->lines_.push_back({level, source, line, text, formatted != 0});
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<LogLine> LogCapture::withText(const std::string &text) const {
  std::vector<LogLine> out;
  // lines() takes the non-recursive mutex itself; holding it here as well would deadlock.
  for (const LogLine &l : lines()) {
    if (l.text == text) out.push_back(l);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

bool hasNumWorkers() {
  // An undefined weak symbol has a null address, so nothing is called.
  return &lumo_num_workers != nullptr;
}

void PlatformTest::SetUp() {
  lumo_test_reset();
  zep_test_reset();
  // Must follow the resets, or the capture may not stay installed; clear() then drops lines logged
  // during setup.
  log.attach();
  log.clear();
}

void PlatformTest::TearDown() {
  lumo_test_reset();
  zep_test_reset();
}

}  // namespace vuro::test
