/* Public projection interface of the runtime: the matrix toolkit, per-wall
 * and per-eye projections, and the position-correction table. */
#ifndef ZOZO_PROJECTION_H
#define ZOZO_PROJECTION_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
