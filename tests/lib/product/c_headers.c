/* The public headers compile as C and describe the layouts the host fixes. */
#include <assert.h>
#include <stddef.h>

#include "lumo/lumo_skel.h"
#include "lumo/lumo_test.h"
#include "vuro/vuro.h"
#include "zep/zep.h"
#include "zep/zep_test.h"

static_assert(sizeof(RemoteArg) == 16, "RemoteArg is a pointer and a length");
static_assert(offsetof(RemoteArg, len) == 8, "length after the pointer");
static_assert(sizeof(lumo_synctoken) == 24 && _Alignof(lumo_synctoken) == 8, "token area");
static_assert(sizeof(lumo_attribute) == 8, "attribute record");
static_assert(sizeof(seed_stat_t) == 24, "seed record");
static_assert(sizeof(struct vuro_interface) == 56, "descriptor root");

int main(void) {
  /* A call with a method index out of range never looks at its buffers. */
  return vuroObjectSegmentation_skel_invoke(0x1F000000u, NULL) == VURO_STATUS_BAD_METHOD ? 0 : 1;
}
