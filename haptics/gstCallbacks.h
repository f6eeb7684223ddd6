#pragma once
#include "haptics/gstTransformMatrix.h"

class gstTransform;

// fn(node, data, user): `data` points to a gstEvent for event callbacks and to
// a gstGraphicsData for graphics callbacks; `user` is what was registered.
// Both kinds run only inside gstScene::updateEvents / updateGraphics, in the
// thread that calls those, never in the servo thread.
typedef void (*gstTransformCallback)(gstTransform *node, void *data, void *user);

// Event data: begins with the event id (gstShape::TOUCHED / UNTOUCHED).
struct gstEvent {
    int id;
    gstTransform *node;
};

// Graphics data: begins with the node's own (local) transform.
struct gstGraphicsData {
    gstTransformMatrix transform;
};
