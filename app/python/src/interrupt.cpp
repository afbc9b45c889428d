// See interrupt.h.
#include "python/src/interrupt.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <thread>

namespace py = pybind11;

namespace vuro::python {

std::function<void(int, int)> interruptCheck() {
  struct State {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
  };
  auto state = std::make_shared<State>();
  return [state](int, int) {
    if (std::this_thread::get_id() == state->caller) {
      const py::gil_scoped_acquire gil;
      // The error it sets stays with this thread's state for the caller to raise.
      if (PyErr_CheckSignals() != 0) state->stop = true;
    }
    if (state->stop) throw Interrupted();
  };
}

}  // namespace vuro::python
