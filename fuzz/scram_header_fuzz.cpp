// Fuzzes the reader of the Scramnet memory header and segment table: the
// input is the start of the replicated memory, as another process may have
// left it. Whatever the reader calls valid must be safe to follow: every
// used segment inside the memory, none overlapping, ids unique.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "distrib/scram/scram_layout.h"

using namespace zozo::scram;

namespace {

void checkFollowable(const HeaderView &view, size_t memBytes)
{
    if (view.capacity < 1 || view.capacity > kTableCapacity || view.nextFree < kFirstSegment ||
        view.nextFree > memBytes)
        abort();
    for (uint32_t i = 0; i < view.capacity; i++) {
        const Segment &s = view.table[i];
        if (s.size == 0)
            continue;
        if (s.offset < kFirstSegment || uint64_t{s.offset} + s.size > memBytes)
            abort();
        if (findSegment(view, s.id) != static_cast<int>(i))
            abort();
        for (uint32_t j = 0; j < i; j++) {
            const Segment &t = view.table[j];
            if (t.size != 0 && s.offset < uint64_t{t.offset} + t.size &&
                t.offset < uint64_t{s.offset} + s.size)
                abort();
        }
    }
}

void judge(const void *memory, size_t memBytes)
{
    HeaderView view;
    if (readHeader(memory, memBytes, &view, nullptr) == HeaderState::Valid)
        checkFollowable(view, memBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // The reader gets its own aligned copy, as the block is word-aligned.
    std::vector<uint32_t> words((size + 3) / 4);
    if (size)
        std::memcpy(words.data(), data, size);
    judge(words.data(), size);
    // The memory may be larger than what the input holds: the reader must
    // look at the header only, whatever size it is told.
    if (size >= kFirstSegment) {
        uint32_t claimed = 0;
        std::memcpy(&claimed, data + size - 4, sizeof claimed);
        judge(words.data(), size + claimed % 0x100000);
        // A reset table is always valid and empty.
        resetTable(words.data());
        reinterpret_cast<Header *>(words.data())->attachCount = 1;
        HeaderView view;
        if (readHeader(words.data(), size, &view, nullptr) != HeaderState::Valid ||
            view.nextFree != kFirstSegment)
            abort();
    }
    return 0;
}
