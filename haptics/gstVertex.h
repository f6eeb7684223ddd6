#pragma once
#include "haptics/gstPoint.h"

// A mesh corner, keyed by its id in its gstTriPolyMesh.
struct gstVertex {
    int id;
    gstPoint position_mm;
};
