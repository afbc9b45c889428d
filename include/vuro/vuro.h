/* Everything the product library exports. */
#ifndef VURO_VURO_H
#define VURO_VURO_H

#include "vuro/color.h"
#include "vuro/methods.h"
#include "vuro/prefetch.h"
#include "vuro/remote.h"
#include "vuro/slic.h"

#endif
