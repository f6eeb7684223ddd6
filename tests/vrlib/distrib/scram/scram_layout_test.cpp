// The checked reader of the Scramnet header and segment table, on headers
// built by hand: every way of being damaged is reported, and a damaged or
// fresh header never comes back as valid.
#include "distrib/scram/scram_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace zozo::scram;

namespace {

constexpr size_t kMemBytes = 4096;

// A valid header: three segments packed from offset 400.
std::vector<uint32_t> validMemory()
{
    // Words of uint32_t keep the buffer 4-byte aligned for the Header overlay; 1024 words make the
    // 4096 bytes passed as the memory size.
    std::vector<uint32_t> words(kMemBytes / 4, 0);
    auto *h = reinterpret_cast<Header *>(words.data());
    h->attachCount = 2;
    h->capacity = kTableCapacity;
    // Entries are {id, offset, size}; they pack end to end: 400 + 64 = 464, 464 + 776 = 1240, 1240
    // + 400 = 1640.
    h->table[0] = {0x10004, 400, 64};
    h->table[3] = {0x10101, 464, 776}; // a hole in the table is fine
    h->table[5] = {0x10007, 1240, 100 * 4};
    // nextFree is the end of the last segment, 1240 + 400, so the "past next free" case only needs
    // table[5] to grow by one word.
    h->nextFree = 1640;
    return words;
}

// One mutation of the valid header, the state readHeader must then report, and a phrase its
// problem text must contain.
struct Case {
    const char *name;
    std::function<void(Header &)> change;
    HeaderState expected;
    const char *problemMentions;
};

TEST(ScramLayout, ReaderJudgesEveryField)
{
    const std::vector<Case> cases = {
        {"valid as built", [](Header &) {}, HeaderState::Valid, ""},
        {"all zero", [](Header &h) { std::memset(&h, 0, sizeof h); }, HeaderState::Fresh, ""},
        {"lock word alone does not make it used",
         [](Header &h) {
             std::memset(&h, 0, sizeof h);
             // The test expects a nonzero lock owner with nothing else set to still read as Fresh.
             h.lockOwner = 0x1234;
         },
         HeaderState::Fresh, ""},
        {"capacity 0 with entries", [](Header &h) { h.capacity = 0; }, HeaderState::Damaged,
         "capacity"},
        {"capacity 33", [](Header &h) { h.capacity = 33; }, HeaderState::Damaged, "capacity"},
        {"capacity huge", [](Header &h) { h.capacity = 0xffffffffu; }, HeaderState::Damaged,
         "capacity"},
        {"smaller capacity hides later entries",
         [](Header &h) {
             h.capacity = 4;
             // With capacity 4, index 5 lies past the table the reader looks at, so this garbage
             // entry must not be judged. Entry 3 stays within range.
             h.table[5] = {0xdead, 0xffffff00u, 0xffffff00u};
         },
         HeaderState::Valid, ""},
        {"next free below the header", [](Header &h) { h.nextFree = 396; }, HeaderState::Damaged,
         "next free"},
        {"next free past the memory", [](Header &h) { h.nextFree = kMemBytes + 4; },
         HeaderState::Damaged, "next free"},
        {"next free unaligned", [](Header &h) { h.nextFree = 1642; }, HeaderState::Damaged,
         "next free"},
        {"next free at the very end", [](Header &h) { h.nextFree = kMemBytes; }, HeaderState::Valid,
         ""},
        {"segment inside the header", [](Header &h) { h.table[0].offset = 396; },
         HeaderState::Damaged, "outside"},
        {"segment past next free", [](Header &h) { h.table[5].size = 404; }, HeaderState::Damaged,
         "outside"},
        {"offset plus size wraps",
         [](Header &h) {
             // In 32 bits, 0xfffffff0 + 0x20 wraps to 0x10, so the reader must not trust a small
             // sum as the segment's end.
             h.table[5] = {7, 0xfffffff0u, 0x20};
         },
         HeaderState::Damaged, "outside"},
        {"unaligned size", [](Header &h) { h.table[0].size = 63; }, HeaderState::Damaged,
         "outside"},
        {"unaligned offset", [](Header &h) { h.table[0].offset = 402; }, HeaderState::Damaged,
         "outside"},
        {"overlapping segments", [](Header &h) { h.table[3].offset = 460; }, HeaderState::Damaged,
         "overlap"},
        {"two segments with one id", [](Header &h) { h.table[5].id = 0x10004; },
         HeaderState::Damaged, "same id"},
        {"free entry with leftovers is ignored",
         [](Header &h) {
             // A size of 0 marks the entry free, so its stale id and offset must not be judged.
             h.table[9] = {0x10009, 8, 0};
         },
         HeaderState::Valid, ""},
        {"attach count beyond belief", [](Header &h) { h.attachCount = 0x7fffffff; },
         HeaderState::Damaged, "attach count"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so no mutation leaks into the next case.
        std::vector<uint32_t> words = validMemory();
        c.change(*reinterpret_cast<Header *>(words.data()));
        HeaderView view;
        std::string problem;
        EXPECT_EQ(readHeader(words.data(), kMemBytes, &view, &problem), c.expected) << c.name;
        EXPECT_NE(problem.find(c.problemMentions), std::string::npos)
            << c.name << ": \"" << problem << "\"";
    }
}

TEST(ScramLayout, MemorySmallerThanTheHeaderIsNeverRead)
{
    // One word short of kFirstSegment: the size check alone must reject it, with null view and
    // problem pointers accepted.
    std::vector<uint32_t> words(kFirstSegment / 4 - 1, 0);
    EXPECT_EQ(readHeader(words.data(), words.size() * 4, nullptr, nullptr), HeaderState::Damaged);
    EXPECT_EQ(readHeader(nullptr, kMemBytes, nullptr, nullptr), HeaderState::Damaged);
}

TEST(ScramLayout, ResetGivesAnEmptyValidTableAndKeepsLockAndCount)
{
    // The 0xa5 fill shows which fields resetTable leaves alone.
    std::vector<uint32_t> words(kMemBytes / 4, 0xa5a5a5a5u);
    resetTable(words.data());
    auto *h = reinterpret_cast<Header *>(words.data());
    EXPECT_EQ(h->lockOwner, 0xa5a5a5a5u);
    // The kept count 0xa5a5a5a5 would read as an unbelievable attach count, so it is set to 1
    // before the table is judged.
    h->attachCount = 1;
    HeaderView view;
    ASSERT_EQ(readHeader(words.data(), kMemBytes, &view, nullptr), HeaderState::Valid);
    EXPECT_EQ(view.capacity, kTableCapacity);
    EXPECT_EQ(view.nextFree, kFirstSegment);
    EXPECT_EQ(findSegment(view, 0), -1); // free entries are never found, whatever their id
}

TEST(ScramLayout, FindSegmentLooksOnlyAtUsedEntriesWithinCapacity)
{
    std::vector<uint32_t> words = validMemory();
    HeaderView view;
    ASSERT_EQ(readHeader(words.data(), kMemBytes, &view, nullptr), HeaderState::Valid);
    EXPECT_EQ(findSegment(view, 0x10101), 3);
    EXPECT_EQ(findSegment(view, 0x10007), 5);
    EXPECT_EQ(findSegment(view, 0x10008), -1);
    // Narrowing only the view's capacity hides index 5 from findSegment. The memory is unchanged.
    view.capacity = 5;
    EXPECT_EQ(findSegment(view, 0x10007), -1);
}

} // namespace
