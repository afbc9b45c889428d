// Ctrl-C during a long segmentation. Python runs its signal handlers only when the
// interpreter gets control, which a call into C++ with the GIL released does not give back
// until it returns. So the loop's progress hook, called after each iteration, takes the GIL
// on the thread that made the call and runs the pending handlers; when one raised (SIGINT's
// KeyboardInterrupt, or whatever a handler of the program's raises), the hook throws
// Interrupted, on that thread and on every other thread of the call at its next iteration.
// The call then ends with the Python exception that the handler set (see rethrowInterrupt).
#pragma once

#include <functional>
#include <stdexcept>

namespace vuro::python {

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// A progress hook for one call, made on the thread that called in from Python.
std::function<void(int, int)> interruptCheck();

}  // namespace vuro::python
