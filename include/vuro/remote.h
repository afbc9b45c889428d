/* The remote entry and the interface descriptor of vuroObjectSegmentation. */
#ifndef VURO_REMOTE_H
#define VURO_REMOTE_H

#include <stdint.h>

#include "vuro/vuro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One buffer of a remote call: a native pointer, then the length in bytes. 16 bytes. */
typedef struct RemoteArg {
  void *ptr;
  uint32_t len;
} RemoteArg;

/* Method indices carried in bits 24..28 of the scalars word. */
enum { VURO_METHOD_COMPUTE_STAT_Q = 0, VURO_METHOD_RGB2LAB_Q = 1, VURO_METHOD_SLIC_DIST_Q = 2 };

/* Statuses returned by the entry. */
enum {
  VURO_STATUS_OK = 0,
  VURO_STATUS_NO_MEMORY = 2,
  VURO_STATUS_REFUSED = 13,
  VURO_STATUS_BAD_CALL = 14,
  VURO_STATUS_BAD_METHOD = 20
};

VURO_API int32_t vuroObjectSegmentation_skel_invoke(uint32_t scalars, RemoteArg *args);

/* Interface descriptor, the 64-bit layout of the host. */
struct vuro_type { /* parameter record and type record: 24 bytes */
  uint32_t size;   /*  0 */
  uintptr_t word1; /*  8: isFloat, or the address of the element's type record */
  uint32_t word2;  /* 16: isSigned, or 0 */
  uint8_t kind;    /* 20: 2 scalar, 9 sequence */
  uint8_t align;   /* 21 */
  uint8_t mode;    /* 22: 0 in, 3 out */
  uint8_t flag;    /* 23 */
};

struct vuro_method { /* 40 bytes */
  uint32_t scalars, inputSize, outputSize, argCount, paramCount;
  const struct vuro_type *const *params; /* 24 */
  uint8_t inputAlign, outputAlign;       /* 32, 33 */
};

struct vuro_interface { /* 56 bytes */
  uint32_t methodCount;
  const struct vuro_method *const *methods;
  uint32_t extraCount;
  const void *extraList;
  const uint16_t *methodNameIndex;
  const uint16_t *nameList;
  const char *stringPool;
};

VURO_API extern const struct vuro_interface vuroObjectSegmentation_slim;

#ifdef __cplusplus
}
#endif

#endif
