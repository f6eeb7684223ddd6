/* Public geometry interface of the runtime. */
#ifndef ZOZO_GEOMETRY_H
#define ZOZO_GEOMETRY_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
