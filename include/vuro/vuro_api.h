/* Export marker for the product's C interface. Everything else in the library is hidden. */
#ifndef VURO_VURO_API_H
#define VURO_VURO_API_H

#define VURO_API __attribute__((visibility("default")))

#endif
