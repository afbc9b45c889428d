// How a failed remote call reaches the program: an exception that names the method and
// says why, in words, with the status number for scripts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "client/request.h"

namespace vuro::client {

enum class Status : int32_t {
  Ok = VURO_STATUS_OK,
  NoMemory = VURO_STATUS_NO_MEMORY,
  Refused = VURO_STATUS_REFUSED,
  DoesNotFit = VURO_STATUS_BAD_CALL,
  BadMethod = VURO_STATUS_BAD_METHOD,
};

// The reason in words, e.g. "refused by the compute recommendation".
std::string describeStatus(int32_t status);

class CallError : public std::runtime_error {
 public:
  CallError(Method method, int32_t status, const std::string &detail = {});

  Method method() const { return method_; }
  int32_t status() const { return status_; }
  bool is(Status s) const { return status_ == static_cast<int32_t>(s); }

 private:
  Method method_;
  int32_t status_;
};

// Throws CallError unless the status says the method ran.
void throwUnlessOk(Method method, int32_t status);

// A copying delivery found that a call wrote where it may not: into an in buffer, or into an
// out buffer outside the part the call returns. This is a fault of the library, not of the
// caller's input, so it is a logic error.
class BufferFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace vuro::client
