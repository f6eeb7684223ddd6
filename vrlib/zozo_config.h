/* Public config interface of the runtime. */
#ifndef ZOZO_CONFIG_H
#define ZOZO_CONFIG_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
