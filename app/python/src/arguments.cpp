// See arguments.h.
#include "python/src/arguments.h"

#include <string>

#include "superpixels/worker_team.h"

namespace py = pybind11;

namespace vuro::python {

// Turns a Python argument into a bounded C++ integer, with every error message built from the
// caller's and the argument's names. The optional form lets None through and otherwise relies on
// the same checks, and the workers form only fixes the name and the bounds.
long long wholeNumber(const char *caller, const char *name, const py::handle &value, long long low,
                      long long high) {
  const std::string what = std::string(caller) + ": " + name;
  const std::string range = " from " + std::to_string(low) + " to " + std::to_string(high);
  // Python's bool is a subclass of int and would pass the index check, so it is refused first.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(what + " must be a whole number" + range + ", got " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  // An object's own __index__ may raise; that exception is passed on unchanged.
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // Overflow is flagged rather than raised, so 2**70 gets the same range message as any other
  // value.
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || v < low || v > high) {
    throw py::value_error(what + " must lie" + range + ", got " +
                          py::repr(number).cast<std::string>());
  }
  return v;
}

std::optional<int> optionalWholeNumber(const char *caller, const char *name,
                                       const py::handle &value, long long low, long long high) {
  if (value.is_none()) return std::nullopt;
  // The cast keeps the value only while the caller's bounds fit an int.
  return static_cast<int>(wholeNumber(caller, name, value, low, high));
}

std::optional<int> workersArgument(const char *caller, const py::handle &value) {
  return optionalWholeNumber(caller, "workers", value, 1, superpixels::kMaxWorkers);
}

}  // namespace vuro::python
