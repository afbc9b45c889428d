// The module's functions for images cut into chunks, which vuro.dask builds on: the tile step
// of the SLIC loop (tiles.cpp) and connectivity over a grid of chunks (chunks.cpp), so that
// the labels are those of the whole image.
#pragma once

#include <pybind11/pybind11.h>

namespace vuro::python {

void registerChunkFunctions(pybind11::module_ &m);
void registerTileFunctions(pybind11::module_ &m);

}  // namespace vuro::python
