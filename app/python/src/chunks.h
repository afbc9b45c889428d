// The module's functions for images cut into chunks (vuro.dask builds on them): connectivity
// over a grid of chunks, so that the labels are those of the whole image.
#pragma once

#include <pybind11/pybind11.h>

namespace vuro::python {

void registerChunkFunctions(pybind11::module_ &m);

}  // namespace vuro::python
