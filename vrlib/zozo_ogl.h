/* ZOZO, the VURE virtual-reality runtime: the one header applications include. */
#ifndef ZOZO_OGL_H
#define ZOZO_OGL_H

#include "zozo_config.h"
#include "zozo_core.h"
#include "zozo_display.h"
#include "zozo_distrib.h"
#include "zozo_geometry.h"
#include "zozo_ids.h"
#include "zozo_ipc.h"
#include "zozo_net.h"
#include "zozo_projection.h"
#include "zozo_records.h"
#include "zozo_scramnet.h"
#include "zozo_tracking.h"

#endif
