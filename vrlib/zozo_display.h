/* Public display interface of the runtime. */
#ifndef ZOZO_DISPLAY_H
#define ZOZO_DISPLAY_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
