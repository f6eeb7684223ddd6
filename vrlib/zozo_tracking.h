/* Public tracking interface of the runtime. */
#ifndef ZOZO_TRACKING_H
#define ZOZO_TRACKING_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
