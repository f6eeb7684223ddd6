// Display data: application state handed to the display threads whole. Each
// object is triple-buffered: the application fills the buffer at `write`,
// passing makes it `ready`, and the master display thread's frame switch
// makes it `current`, which readers use for the whole frame. The producer
// never waits for readers; an unread version is simply replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/displaydata.h"
#include "core/runtime.h"
#include "zozo_config.h"
#include "zozo_display.h"

namespace {

constexpr int kBuckets = 256;

// A broken slot invariant means two buffers share a role: readers would see
// a buffer being written. Checked builds stop there.
void check_slots(const _ZOZOdisplaydata *record)
{
#if ZOZO_CHECKED_BUILD
    if (!record->slots.valid()) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR: display data %d: buffer roles current %d ready %d write %d\n",
                    record->id, record->slots.current, record->slots.ready, record->slots.write);
        abort();
    }
#else
    (void)record;
#endif
}

// The user arena's blocks are only 4-byte aligned, while records hold
// pointers and applications put doubles and pointers into their buffers.
// Each block is therefore taken one alignment step larger and used from its
// first aligned address after at least one byte; that byte says how far
// back the block starts.
constexpr size_t kAlign = alignof(std::max_align_t);

void *aligned_malloc(size_t bytes)
{
    char *block = static_cast<char *>(ZOZOMalloc(static_cast<unsigned>(bytes + kAlign)));
    if (!block)
        return nullptr;
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kAlign) & ~(uintptr_t{kAlign} - 1);
    char *aligned = block + (start - reinterpret_cast<uintptr_t>(block)); // 1..kAlign bytes in
    aligned[-1] = static_cast<char>(aligned - block);
    return aligned;
}

void aligned_free(void *address)
{
    if (!address)
        return;
    char *aligned = static_cast<char *>(address);
    ZOZOFree(aligned - static_cast<unsigned char>(aligned[-1]));
}

// Every buffer starts with a word holding its record's address; the address
// handed out is one alignment step past it, so it stays aligned.
constexpr size_t kBackLink = kAlign;

// The id table. Changed only by allocation on the application thread; the
// display threads and a slave's distribution thread look ids up without a
// lock, so a bucket's head is published with release order after the new
// record is complete (a record that is still being added is simply not
// found yet).
_ZOZOdisplaydata *buckets[kBuckets];

_ZOZOdisplaydata *head_of(int b) { return __atomic_load_n(&buckets[b], __ATOMIC_ACQUIRE); }

// One bit per bucket that holds a record, so that the frame switch, which
// the master display thread (and a cluster's frame exchange) makes every
// frame, visits the few buckets in use rather than all of them. Written
// with the buckets, on the application thread; a bit is set after its
// bucket's head is published and cleared after the bucket is empty.
constexpr int kBucketWords = kBuckets / 64;
uint64_t used_buckets[kBucketWords];

void mark_bucket(int b, bool used)
{
    const uint64_t bit = uint64_t{1} << (b % 64);
    if (used)
        __atomic_fetch_or(&used_buckets[b / 64], bit, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&used_buckets[b / 64], ~bit, __ATOMIC_RELEASE);
}

// Calls visit for every record; visit may free the record it is given.
template <class Visit> void for_each_record(Visit visit)
{
    for (int w = 0; w < kBucketWords; w++) {
        uint64_t bits = __atomic_load_n(&used_buckets[w], __ATOMIC_ACQUIRE);
        while (bits) {
            const int b = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            _ZOZOdisplaydata *r = head_of(b);
            while (r) {
                _ZOZOdisplaydata *next = r->hashNext;
                visit(r);
                r = next;
            }
        }
    }
}

// Process-wide counter of generated ids: -1, -2, ...
int last_generated_id = 0;

int bucket_of(int id)
{
    long long magnitude = id < 0 ? -static_cast<long long>(id) : id;
    return static_cast<int>(magnitude % kBuckets);
}

_ZOZOdisplaydata *record_of(void *buffer)
{
    // Without a runtime (not configured yet, or halted) no buffer address
    // leads anywhere: the arena it came from may be gone.
    if (!buffer || !ZOZOptr)
        return nullptr;
    _ZOZOdisplaydata *record;
    std::memcpy(&record, static_cast<char *>(buffer) - kBackLink, sizeof record);
    return record;
}

// Publishes the first n bytes (the whole object for 0; never more than it
// holds, whatever n says). On a cluster master the pass also goes to every
// slave before it is made ready here, and the frame record of the next frame
// is not sent while a pass is on its way: so every node switches the pass in
// at the same frame.
void pass(_ZOZOdisplaydata *record, int n)
{
    if (!record)
        return;
    if (ZOZOConfig && ZOZOConfig->AppDistribution != ZOZO_NULL && !ZOZODistribMaster()) {
        ZOZOFPrintf(stderr, "VURE ERROR: ZOZOPassDisplayData() called by slave node\n");
        return;
    }
    if (n <= 0 || n > record->size)
        n = record->size;
    // Only this thread moves `write`, so it is read without the lock.
    std::memcpy(record->buffers[record->slots.write], record->appBuffer, static_cast<size_t>(n));
    if (ZOZODistribLockDisplayData()) {
        ZOZODistribSendDisplayData(record->id, record->buffers[record->slots.write], n);
        ZOZORotateDisplayData(record, n);
        ZOZODistribUnlockDisplayData();
    } else {
        ZOZORotateDisplayData(record, n);
    }
}

void *current_buffer(_ZOZOdisplaydata *record, int *size)
{
    if (!record)
        return nullptr;
    ZOZOipcSetLock(ZOZOptr, record->lock);
    void *buffer = record->buffers[record->slots.current];
    if (size)
        *size = record->currentSize;
    ZOZOipcUnsetLock(ZOZOptr, record->lock);
    return buffer;
}

int changed_flag(_ZOZOdisplaydata *record)
{
    if (!record)
        return 0;
    ZOZOipcSetLock(ZOZOptr, record->lock);
    int changed = record->changed;
    ZOZOipcUnsetLock(ZOZOptr, record->lock);
    return changed;
}

void *out_of_memory(_ZOZOdisplaydata *record, void **made, int count)
{
    ZOZOFPrintf(stderr, "VURE ERROR (ZOZOAllocDisplayDataByID): Out of shared memory\n");
    for (int i = 0; i < count; i++)
        ZOZOFreeDisplayDataBuffer(made[i]);
    aligned_free(record);
    return nullptr;
}

} // namespace

extern "C" {

void *ZOZOMakeDisplayDataBuffer(int size, _ZOZOdisplaydata *record)
{
    if (size < 0)
        return nullptr;
    char *block = static_cast<char *>(aligned_malloc(static_cast<size_t>(size) + kBackLink));
    if (!block)
        return nullptr;
    std::memset(block, 0, static_cast<size_t>(size) + kBackLink);
    std::memcpy(block, &record, sizeof record);
    return block + kBackLink;
}

void ZOZOFreeDisplayDataBuffer(void *buffer)
{
    if (buffer)
        aligned_free(static_cast<char *>(buffer) - kBackLink);
}

void ZOZOAddNewDisplayData(ZOZO_ST *, _ZOZOdisplaydata *record)
{
    int b = bucket_of(record->id);
    record->hashNext = buckets[b];
    __atomic_store_n(&buckets[b], record, __ATOMIC_RELEASE);
    mark_bucket(b, true);
}

_ZOZOdisplaydata *ZOZOHashDisplayData(ZOZO_ST *, int id)
{
    for (_ZOZOdisplaydata *r = head_of(bucket_of(id)); r; r = r->hashNext)
        if (r->id == id)
            return r;
    return nullptr;
}

void ZOZOFreeDisplayData(_ZOZOdisplaydata *record)
{
    if (!record)
        return;
    const int b = bucket_of(record->id);
    for (_ZOZOdisplaydata **link = &buckets[b]; *link; link = &(*link)->hashNext)
        if (*link == record) {
            __atomic_store_n(link, record->hashNext, __ATOMIC_RELEASE);
            break;
        }
    if (!buckets[b])
        mark_bucket(b, false);
    for (void *buffer : record->buffers)
        ZOZOFreeDisplayDataBuffer(buffer);
    ZOZOipcFreeLock(ZOZOptr, record->lock);
    aligned_free(record);
}

void ZOZOForgetDisplayData(void)
{
    // The records and buffers go with the user arena; only their locks are
    // the runtime's to give back.
    for (_ZOZOdisplaydata *&head : buckets) {
        for (_ZOZOdisplaydata *r = head; r; r = r->hashNext)
            ZOZOipcFreeLock(ZOZOptr, r->lock);
        head = nullptr;
    }
    for (uint64_t &word : used_buckets)
        __atomic_store_n(&word, 0, __ATOMIC_RELEASE);
}

int ZOZONewDisplayDataID(void) { return --last_generated_id; }

void *ZOZOAllocDisplayData(int size)
{
    return ZOZOAllocDisplayDataByID(ZOZONewDisplayDataID(), size);
}

void *ZOZOAllocDisplayDataByID(int id, int size)
{
    if (ZOZOHashDisplayData(ZOZOptr, id)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZOAllocDisplayDataByID): ID %d already exists\n", id);
        return nullptr;
    }
    if (size < 0)
        size = 0;
    auto *record = static_cast<_ZOZOdisplaydata *>(aligned_malloc(sizeof(_ZOZOdisplaydata)));
    if (!record)
        return out_of_memory(nullptr, nullptr, 0);
    std::memset(record, 0, sizeof *record);
    void *made[4];
    for (int i = 0; i < 4; i++) {
        made[i] = ZOZOMakeDisplayDataBuffer(size, record);
        if (!made[i])
            return out_of_memory(record, made, i);
    }
    record->id = id;
    record->appBuffer = made[0];
    for (int i = 0; i < 3; i++)
        record->buffers[i] = made[i + 1];
    // Unpassed, the readers get buffer 0, all zeros, of size 0.
    record->slots = DisplayDataSlots{0, 2, 1, 0};
    record->size = size;
    record->lock = ZOZOipcNewLock();
    ZOZOAddNewDisplayData(ZOZOptr, record);
    return record->appBuffer;
}

void ZOZOPassDisplayData(void *appBuffer, int size) { pass(record_of(appBuffer), size); }

void ZOZOPassDisplayDataByID(int id, int size) { pass(ZOZOHashDisplayData(ZOZOptr, id), size); }

void ZOZOPassAllDisplayData(void)
{
    for_each_record([](_ZOZOdisplaydata *r) { pass(r, 0); });
}

void ZOZOForEachDisplayData(void (*fn)(_ZOZOdisplaydata *, void *), void *context)
{
    for_each_record([fn, context](_ZOZOdisplaydata *r) { fn(r, context); });
}

void ZOZORotateDisplayData(_ZOZOdisplaydata *record, int n)
{
    ZOZOipcSetLock(ZOZOptr, record->lock);
    record->slots.passed();
    record->readySize = n;
    check_slots(record);
    ZOZOipcUnsetLock(ZOZOptr, record->lock);
}

void ZOZOSwitchDisplayData(void)
{
    for_each_record([](_ZOZOdisplaydata *r) {
        ZOZOipcSetLock(ZOZOptr, r->lock);
        r->changed = r->slots.switch_frame();
        if (r->changed)
            r->currentSize = r->readySize;
        check_slots(r);
        ZOZOipcUnsetLock(ZOZOptr, r->lock);
    });
}

// On a cluster that distributes display data, the switch happens in the
// frame exchange instead (the same point of the same frame on every node).
void ZOZOUpdateDisplayData(ZOZO_ST *)
{
    ZOZO_REQUIRE_ROLE(ZOZO_ROLE_MASTER_DISPLAY, "ZOZOUpdateDisplayData");
    if (!ZOZODistribSwitchesDisplayData())
        ZOZOSwitchDisplayData();
}

void *ZOZOGetDisplayData(void *appBuffer, int *size)
{
    return current_buffer(record_of(appBuffer), size);
}

void *ZOZOGetDisplayDataByID(int id, int *size)
{
    return current_buffer(ZOZOHashDisplayData(ZOZOptr, id), size);
}

int ZOZODisplayDataChanged(void *appBuffer) { return changed_flag(record_of(appBuffer)); }

int ZOZODisplayDataChangedByID(int id) { return changed_flag(ZOZOHashDisplayData(ZOZOptr, id)); }

int ZOZODisplayDataIDExists(int id) { return ZOZOHashDisplayData(ZOZOptr, id) != nullptr; }

int ZOZOGetDisplayDataID(void *appBuffer)
{
    _ZOZOdisplaydata *record = record_of(appBuffer);
    return record ? record->id : 0;
}

} // extern "C"
