// The display-data record and the table that finds records by id, shared by
// the display-data code and the distribution layer (which sends passes to the
// slaves and, on a slave, receives them).
#ifndef ZOZO_CORE_DISPLAYDATA_H
#define ZOZO_CORE_DISPLAYDATA_H

#include "core/runtime.h"

// The roles of an object's three display buffers. `current` is the buffer
// the display threads read this frame, `ready` the newest passed version,
// `write` the one the next pass fills; the three are always buffers 0, 1
// and 2 in some order. `fresh` says that `ready` holds a version the frame
// switch has not made current yet. A pass fills `write` and swaps it with
// `ready`; the frame switch swaps a fresh `ready` with `current`. So the
// producer never waits for the readers, and a version passed twice in one
// frame simply replaces the unread one.
struct DisplayDataSlots {
    int current;
    int ready;
    int write;
    int fresh;

    bool valid() const
    {
        return current >= 0 && current < 3 && ready >= 0 && ready < 3 && write >= 0 && write < 3 &&
               current != ready && ready != write && write != current && (fresh == 0 || fresh == 1);
    }
    void passed()
    {
        int filled = write;
        write = ready;
        ready = filled;
        fresh = 1;
    }
    // True when the current buffer changed.
    bool switch_frame()
    {
        if (!fresh)
            return false;
        int newest = ready;
        ready = current;
        current = newest;
        fresh = 0;
        return true;
    }
};

// One display-data object, in the runtime user arena.
// Written by: the application thread (pass: the contents of
// buffers[slots.write], then slots and readySize) or, on a distribution
// slave, the distribution administration thread (the same, for what the
// master passed); the master display thread (frame switch: slots,
// currentSize, changed).
// Guarded by: `lock` for slots, the two sizes and changed; the buffer
// contents need none, because the writer only fills slots.write, which is
// never slots.current or slots.ready.
struct _ZOZOdisplaydata {
    int id;
    void *appBuffer;
    void *buffers[3];
    DisplayDataSlots slots;
    int currentSize;
    int readySize;
    int size;
    int changed; // the current buffer was replaced at the last frame switch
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
