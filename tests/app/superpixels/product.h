// The product, loaded once per test program from beside it, for the tests that run the loop.
#pragma once

#include "client/remote_library.h"

namespace vuro::superpixels {

inline const client::RemoteLibrary &library() {
  static const client::RemoteLibrary lib;
  return lib;
}

}  // namespace vuro::superpixels
