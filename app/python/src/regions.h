// vuro.regions and vuro.adjacency: per-superpixel tables and the region adjacency graph.
#pragma once

#include <pybind11/pybind11.h>

namespace vuro::python {

void defineRegions(pybind11::module_ &m);

}  // namespace vuro::python
