// Whole-number arguments of the module's functions, checked as the documentation states: a
// Python int or a numpy integer (anything with __index__), never a bool or a float; a value
// outside the documented range raises ValueError naming the argument, however large it is.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace vuro::python {

// Throws TypeError for a value that is not a whole number, ValueError outside [low, high].
long long wholeNumber(const char *caller, const char *name, const pybind11::handle &value,
                      long long low, long long high);

// The same, with None giving nullopt.
std::optional<int> optionalWholeNumber(const char *caller, const char *name,
                                       const pybind11::handle &value, long long low,
                                       long long high);

// Worker threads of a call: None for one per hardware thread, else 1 to kMaxWorkers.
std::optional<int> workersArgument(const char *caller, const pybind11::handle &value);

}  // namespace vuro::python
