// The product library as the module reaches it: the file beside the module's own shared
// object, loaded once per process through the client's remote-call layer, so that an
// installed package needs no search path. The host platform libraries lie in the same
// folder, where the product's RUNPATH ($ORIGIN) finds them.
#pragma once

#include <cstdint>
#include <string>

#include "client/client.h"

namespace vuro::python {

class Product {
 public:
  // Loads the library on the first call. Throws client::LoadError.
  static const Product &get();

  // The library, for a call that may run on the host platform's worker pool. The pool starts
  // its threads on first use and a forked child has none of them, so it would wait for ever:
  // in a child forked after the pool started, this throws std::runtime_error instead.
  const client::RemoteLibrary &pooledLibrary(const char *caller) const;
  // A client of that library whose conversions run the platform's own number of jobs.
  const client::Client &pooledClient(const char *caller) const {
    pooledLibrary(caller);
    return client_;
  }
  const std::string &path() const { return library_.path(); }

  // The product's float reference conversion: three bytes per pixel (blue, green, red),
  // rows `stride` pixels apart in the image and in the planes alike.
  using Reference = void (*)(const uint8_t *src, uint32_t width, uint32_t height, uint32_t stride,
                             float *l, float *a, float *b);
  Reference reference() const { return reference_; }

 private:
  explicit Product(const std::string &path);

  client::RemoteLibrary library_;
  client::Client client_;
  Reference reference_ = nullptr;
};

}  // namespace vuro::python
