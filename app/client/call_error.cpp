// Statuses of the remote entry turned into messages.
#include "client/call_error.h"

namespace vuro::client {

// Turns the status number of a remote call into an exception with readable text: throwUnlessOk
// lets Ok through and otherwise throws a CallError, whose text message() joins from methodName and
// describeStatus.
const char *methodName(Method m) {
  const auto index = static_cast<std::size_t>(m);
  // The table's names are string literals, so each view ends in a terminating zero.
  return index < remote::kMethods.size() ? remote::kMethods[index].name.data() : "unknown method";
}

std::string describeStatus(int32_t status) {
  // Status has int32_t as its fixed underlying type, so casting a number without an enumerator is
  // well defined; it matches no case and reaches the text after the switch.
  switch (static_cast<Status>(status)) {
    case Status::Ok:
      return "ran";
    case Status::NoMemory:
      return "the library had no memory for the call";
    case Status::Refused:
      return "refused by the compute recommendation";
    case Status::DoesNotFit:
      return "the call does not fit the method (buffer sizes or dimensions)";
    case Status::BadMethod:
      return "the library does not know the method";
  }
  return "unexpected status";
}

namespace {

std::string message(Method method, int32_t status, const std::string &detail) {
  std::string text = std::string(methodName(method)) + " failed: " + describeStatus(status) +
                     " (status " + std::to_string(status) + ")";
  // An empty detail adds nothing, so the text then ends at the status number's closing bracket.
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

CallError::CallError(Method method, int32_t status, const std::string &detail)
    : std::runtime_error(message(method, status, detail)), method_(method), status_(status) {}

void throwUnlessOk(Method method, int32_t status) {
  // Compared as plain numbers, so a status unknown to the enum throws too.
  if (status != static_cast<int32_t>(Status::Ok)) throw CallError(method, status);
}

}  // namespace vuro::client
