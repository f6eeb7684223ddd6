// The display-data record and the table that finds records by id, shared by
// the display-data code and the distribution layer (which sends passes to the
// slaves and, on a slave, receives them).
#ifndef ZOZO_CORE_DISPLAYDATA_H
#define ZOZO_CORE_DISPLAYDATA_H

#include "core/runtime.h"

// One display-data object, in the runtime user arena.
// Written by: the application thread (pass: contents of buffers[write],
// then the indexes) or, on a distribution slave, the distribution
// administration thread (the same, for what the master passed); the master
// display thread (frame switch: indexes).
// Guarded by: `lock` for the five indexes and two sizes; the buffer contents
// need none, because the writer only fills `write`, which is never
// `current` or `ready`.
struct _ZOZOdisplaydata {
    int id;
    void *appBuffer;
    void *buffers[3];
    int current;
    int ready;
    int write;
    int spare;
    int currentSize;
    int readySize;
    int size;
    int changed;
    int lock;
    _ZOZOdisplaydata *hashNext;
};

extern "C" {
void *ZOZOMakeDisplayDataBuffer(int size, _ZOZOdisplaydata *record);
void ZOZOFreeDisplayDataBuffer(void *buffer);
void ZOZOAddNewDisplayData(ZOZO_ST *zozo, _ZOZOdisplaydata *record);
_ZOZOdisplaydata *ZOZOHashDisplayData(ZOZO_ST *zozo, int id);
void ZOZOFreeDisplayData(_ZOZOdisplaydata *record);

// The last n bytes written into buffers[write] become the ready version.
void ZOZORotateDisplayData(_ZOZOdisplaydata *record, int n);
// The frame switch of every object: the ready version becomes current.
void ZOZOSwitchDisplayData(void);
// Calls fn for every object, bucket by bucket.
void ZOZOForEachDisplayData(void (*fn)(_ZOZOdisplaydata *record, void *context), void *context);
}

#endif
