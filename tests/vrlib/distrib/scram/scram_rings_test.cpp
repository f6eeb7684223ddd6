// The byte rings of a channel's wide area, over plain memory standing in for
// the block: how an area is shared out, data through every ring across its
// wrap at each reader's own pace, rings that keep to themselves, words that
// another process damaged, and a writer with two readers on threads.
#include "distrib/scram/scram_rings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zozo::scram;

namespace {

constexpr int kMaster = 0;
constexpr uint32_t kLine = 64;
constexpr uint32_t kControlBytes = sizeof(RingControl);

struct alignas(64) Line {
    unsigned char bytes[kLine];
};

// A wide area of exactly `bytes` (whole lines) on the heap, so the address
// sanitizer sees an access past its end, with rings planned and cleared as
// the master does at opening.
struct Area {
    Area(uint32_t bytes, int nodes) : lines(bytes / kLine)
    {
        planned = planRings(bytes, nodes, &plan);
        if (planned) {
            rings = ChannelRings(lines.data(), plan);
            rings.clear();
        }
    }
    unsigned char *begin() { return lines.front().bytes; }
    uint32_t size() const { return static_cast<uint32_t>(lines.size()) * kLine; }
    RingControl &words() { return *rings.control(); }

    std::vector<Line> lines;
    RingPlan plan;
    bool planned = false;
    ChannelRings rings;
};

// The nodes that read a ring: every slave the master's, the master a slave's.
std::vector<int> readersOf(const ChannelRings &r, int ring)
{
    if (ring != 0)
        return {kMaster};
    std::vector<int> readers;
    for (int n = 1; n <= r.plan().slaves; n++)
        readers.push_back(n);
    return readers;
}

// The words a ring's counts live in, as the header assigns them.
uint32_t &sentOf(RingControl &c, int ring) { return c.sent[ring]; }
uint32_t &takenOf(RingControl &c, int ring, int reader)
{
    return ring == 0 ? c.taken[reader] : c.drained[ring];
}

// The byte at position `i` of a stream: no period a ring's size divides.
unsigned char patternAt(uint64_t i) { return static_cast<unsigned char>((i * 2654435761u) >> 13); }

std::vector<unsigned char> pattern(uint64_t from, uint32_t length)
{
    std::vector<unsigned char> bytes(length);
    for (uint32_t k = 0; k < length; k++)
        bytes[k] = patternAt(from + k);
    return bytes;
}

// The first byte where `bytes` leaves the stream at `from`, or -1.
long firstWrong(const unsigned char *bytes, uint64_t from, uint32_t length)
{
    for (uint32_t k = 0; k < length; k++)
        if (bytes[k] != patternAt(from + k))
            return static_cast<long>(k);
    return -1;
}

// ---------------------------------------------------------------- the plan

TEST(ScramRingsPlan, AcceptsOnlyAreasAndNodeCountsWorthRings)
{
    struct Case {
        const char *name;
        uint32_t area;
        int nodes;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"no area", 0, 2, false},
        {"smaller than the control words", kControlBytes - 4, 2, false},
        {"control words alone", kControlBytes, 2, false},
        // The least wide area the transport asks for must give two nodes rings.
        {"master's ring a byte short of its least", 2047, 2, false},
        {"least area for two nodes", 2048, 2, true},
        {"largest wide area, two nodes", 64 * 1024, 2, true},
        {"largest wide area, 32 nodes", 64 * 1024, 32, true},
        {"least area cannot serve 32 nodes", 2048, 32, false},
        {"one node has nobody to talk to", 64 * 1024, 1, false},
        {"no nodes", 64 * 1024, 0, false},
        {"negative node count", 64 * 1024, -1, false},
        {"33 nodes is past the control words", 64 * 1024, 33, false},
        {"huge node count", 64 * 1024, 1 << 30, false},
        {"the whole 32-bit range, two nodes", 0xffffffffu, 2, true},
        {"the whole 32-bit range, 32 nodes", 0xffffffffu, 32, true},
    };
    for (const Case &c : cases) {
        RingPlan plan;
        plan.masterBytes = 12345; // a refusal must not leave an old plan behind
        EXPECT_EQ(planRings(c.area, c.nodes, &plan), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(plan.masterBytes, 0u) << c.name;
        }
    }
}

// Every node plans alone, from the area's size: an accepted plan must fit,
// start every ring on a line, and leave each ring its least useful size.
void expectPlanFits(uint32_t area, int nodes, const RingPlan &p)
{
    const std::string where = std::to_string(area) + " bytes, " + std::to_string(nodes) + " nodes";
    EXPECT_EQ(p.slaves, nodes - 1) << where;
    EXPECT_GE(p.masterBytes, 1024u) << where;
    EXPECT_GE(p.slaveBytes, 64u) << where;
    EXPECT_EQ(p.masterBytes % kLine, 0u) << where;
    EXPECT_EQ(p.slaveBytes % kLine, 0u) << where;
    const uint64_t used = uint64_t{kControlBytes} + p.masterBytes +
                          uint64_t{p.slaveBytes} * static_cast<uint64_t>(p.slaves);
    EXPECT_LE(used, area) << where;
}

// Counts run modulo twice a ring's size: for any accepted ring, however
// large, a full ring, an empty one and one byte in must read back as such
// wherever the counts stand. Only the control words are touched.
void expectCountsHold(const RingPlan &p, const std::string &where)
{
    RingControl control{};
    ChannelRings r(&control, p);
    for (int ring : {0, p.slaves}) {
        const uint64_t cap = r.capacity(ring);
        for (uint64_t taken : {uint64_t{0}, cap - 1, cap, 2 * cap - 1}) {
            for (uint64_t used : {uint64_t{0}, uint64_t{1}, cap}) {
                std::memset(&control, 0, sizeof control);
                const auto sent = static_cast<uint32_t>((taken + used) % (2 * cap));
                sentOf(control, ring) = sent;
                for (int reader : readersOf(r, ring))
                    takenOf(control, ring, reader) = sent; // every other reader is done
                takenOf(control, ring, ring == 0 ? 1 : kMaster) = static_cast<uint32_t>(taken);
                const std::string state = where + ", ring " + std::to_string(ring) + ", taken " +
                                          std::to_string(taken) + ", used " + std::to_string(used);
                EXPECT_EQ(r.available(ring, ring == 0 ? 1 : kMaster), static_cast<long>(used))
                    << state;
                EXPECT_EQ(r.room(ring), static_cast<long>(cap - used)) << state;
            }
        }
    }
}

TEST(ScramRingsPlan, EveryAcceptedPlanFitsItsAreaAndCountsItsWholeRing)
{
    std::vector<uint32_t> areas;
    for (uint32_t a = 0; a <= 70 * 1024; a += 4)
        areas.push_back(a);
    for (int bit = 17; bit < 32; bit++)
        for (uint32_t near : {(1u << bit) - 1, 1u << bit, (1u << bit) + 4096 + kControlBytes})
            areas.push_back(near);
    areas.push_back(0xffffffffu);
    for (int nodes = -1; nodes <= kRingNodes + 2; nodes++) {
        for (uint32_t area : areas) {
            RingPlan p;
            if (!planRings(area, nodes, &p))
                continue;
            ASSERT_GE(nodes, 2);
            ASSERT_LE(nodes, kRingNodes);
            expectPlanFits(area, nodes, p);
            if (area % 1024 == 0 || area > 70 * 1024)
                expectCountsHold(p, std::to_string(area) + " bytes, " + std::to_string(nodes) +
                                        " nodes");
        }
    }
}

// ---------------------------------------------------------- rings in memory

// Each ring filled to the brim with a byte of its own: if two rings shared a
// byte, or one reached past the area, a ring would come back short.
TEST(ScramRings, EveryRingKeepsToItsOwnBytes)
{
    for (int nodes = 2; nodes <= kRingNodes; nodes++) {
        uint32_t least = kControlBytes;
        RingPlan unused;
        while (!planRings(least, nodes, &unused))
            least += kLine;
        for (uint32_t bytes : {least, 64u * 1024}) {
            Area a(bytes, nodes);
            ASSERT_TRUE(a.planned) << bytes << " bytes, " << nodes << " nodes";
            const std::string where =
                std::to_string(bytes) + " bytes, " + std::to_string(nodes) + " nodes";
            const int rings = nodes;
            for (int ring = 0; ring < rings; ring++) {
                const std::vector<unsigned char> fill(a.rings.capacity(ring),
                                                      static_cast<unsigned char>(ring + 1));
                a.rings.put(ring, fill.data(), static_cast<uint32_t>(fill.size()));
            }
            for (int ring = 0; ring < rings; ring++) {
                const uint32_t cap = a.rings.capacity(ring);
                EXPECT_EQ(std::count(a.begin() + kControlBytes, a.begin() + a.size(),
                                     static_cast<unsigned char>(ring + 1)),
                          static_cast<long>(cap))
                    << where << ", ring " << ring;
                EXPECT_EQ(a.rings.room(ring), 0) << where << ", ring " << ring;
                for (int reader : readersOf(a.rings, ring))
                    EXPECT_EQ(a.rings.available(ring, reader), static_cast<long>(cap))
                        << where << ", ring " << ring << ", reader " << reader;
            }

            // Emptying and refilling the last slave's ring leaves every
            // other ring's counts and bytes as they were.
            const int last = rings - 1;
            std::vector<unsigned char> out(a.rings.capacity(last));
            a.rings.take(last, kMaster, out.data(), static_cast<uint32_t>(out.size()));
            const std::vector<unsigned char> other(out.size(), 0xee);
            a.rings.put(last, other.data(), static_cast<uint32_t>(other.size()));
            for (int ring = 0; ring < last; ring++) {
                const uint32_t cap = a.rings.capacity(ring);
                EXPECT_EQ(a.rings.room(ring), 0) << where << ", ring " << ring;
                for (int reader : readersOf(a.rings, ring)) {
                    ASSERT_EQ(a.rings.available(ring, reader), static_cast<long>(cap))
                        << where << ", ring " << ring << ", reader " << reader;
                    std::vector<unsigned char> seen(cap);
                    a.rings.peek(ring, reader, seen.data(), cap);
                    EXPECT_EQ(
                        std::count(seen.begin(), seen.end(), static_cast<unsigned char>(ring + 1)),
                        static_cast<long>(cap))
                        << where << ", ring " << ring << ", reader " << reader;
                }
            }
        }
    }
}

TEST(ScramRings, FullAndEmptyRingsAndTheSlowestReader)
{
    Area a(4096, 4);
    ASSERT_TRUE(a.planned);
    ChannelRings &r = a.rings;
    const uint32_t cap = r.capacity(0);
    for (int reader = 1; reader <= 3; reader++)
        EXPECT_EQ(r.available(0, reader), 0) << reader;
    EXPECT_EQ(r.room(0), static_cast<long>(cap));

    const std::vector<unsigned char> data = pattern(0, cap);
    r.put(0, data.data(), cap / 3);
    r.put(0, data.data() + cap / 3, cap - cap / 3);
    int slowest = -1;
    EXPECT_EQ(r.room(0, &slowest), 0);
    EXPECT_GE(slowest, 1);
    EXPECT_LE(slowest, 3);

    // Peeking counts nothing; reader 1 empties the ring and the others hold
    // it full.
    std::vector<unsigned char> out(cap);
    r.peek(0, 1, out.data(), 10);
    EXPECT_EQ(firstWrong(out.data(), 0, 10), -1);
    EXPECT_EQ(r.available(0, 1), static_cast<long>(cap));
    r.take(0, 1, out.data(), cap);
    EXPECT_EQ(firstWrong(out.data(), 0, cap), -1);
    EXPECT_EQ(r.available(0, 1), 0);
    slowest = -1;
    EXPECT_EQ(r.room(0, &slowest), 0);
    EXPECT_TRUE(slowest == 2 || slowest == 3) << slowest;

    // Reader 3 alone behind: it is the slowest, by what it has left.
    r.take(0, 2, out.data(), cap);
    r.take(0, 3, out.data(), 100);
    slowest = -1;
    EXPECT_EQ(r.room(0, &slowest), 100);
    EXPECT_EQ(slowest, 3);
    r.take(0, 3, out.data(), cap - 100);
    EXPECT_EQ(r.room(0, &slowest), static_cast<long>(cap));
    for (int reader = 1; reader <= 3; reader++)
        EXPECT_EQ(r.available(0, reader), 0) << reader;

    // A slave's ring has one reader, the master.
    const uint32_t slaveCap = r.capacity(2);
    EXPECT_EQ(r.room(2), static_cast<long>(slaveCap));
    r.put(2, data.data(), slaveCap);
    EXPECT_EQ(r.room(2), 0);
    EXPECT_EQ(r.available(2, kMaster), static_cast<long>(slaveCap));
    EXPECT_EQ(r.available(1, kMaster), 0);
    EXPECT_EQ(r.available(3, kMaster), 0);
}

// How often a reader looks, and how much it takes at most when it does.
struct Pace {
    double looks;
    uint32_t mostPerLook; // 0: whatever there is
};

// Streams `total` bytes of the pattern through `ring`, its counts starting at
// `start`, in random pieces; at every step room() and available() must agree
// with what went in and came out, and every byte come out in order.
void streamThrough(ChannelRings &r, RingControl &words, int ring, uint32_t start, uint64_t total,
                   const std::vector<Pace> &paces, unsigned seed, const std::string &where)
{
    std::mt19937 random(seed);
    const std::vector<int> readers = readersOf(r, ring);
    ASSERT_EQ(paces.size(), readers.size()) << where;
    sentOf(words, ring) = start;
    for (int reader : readers)
        takenOf(words, ring, reader) = start;

    const uint64_t cap = r.capacity(ring);
    uint64_t written = 0;
    std::vector<uint64_t> read(readers.size(), 0);
    std::vector<unsigned char> out(cap), peeked(cap);
    for (long step = 0; *std::min_element(read.begin(), read.end()) < total; step++) {
        ASSERT_LT(step, 10'000'000) << where << ": no progress";
        uint64_t behind = 0;
        for (uint64_t n : read)
            behind = std::max(behind, written - n);
        int slowest = -1;
        const long room = r.room(ring, &slowest);
        ASSERT_EQ(room, static_cast<long>(cap - behind)) << where << ", step " << step;
        if (ring == 0) {
            ASSERT_EQ(written - read[slowest - 1], behind) << where << ": slowest " << slowest;
        }
        if (room > 0 && written < total + cap) {
            const auto n =
                std::uniform_int_distribution<uint32_t>(1, static_cast<uint32_t>(room))(random);
            const std::vector<unsigned char> in = pattern(written, n);
            r.put(ring, in.data(), n);
            written += n;
        }
        for (size_t i = 0; i < readers.size(); i++) {
            const long ready = r.available(ring, readers[i]);
            ASSERT_EQ(ready, static_cast<long>(written - read[i]))
                << where << ", reader " << readers[i] << ", step " << step;
            if (ready == 0 || !std::bernoulli_distribution(paces[i].looks)(random))
                continue;
            uint32_t most = static_cast<uint32_t>(ready);
            if (paces[i].mostPerLook)
                most = std::min(most, paces[i].mostPerLook);
            const auto n = std::uniform_int_distribution<uint32_t>(1, most)(random);
            const bool peek = n % 4 == 0;
            if (peek)
                r.peek(ring, readers[i], peeked.data(), n);
            r.take(ring, readers[i], out.data(), n);
            ASSERT_EQ(firstWrong(out.data(), read[i], n), -1)
                << where << ", reader " << readers[i] << " at byte " << read[i];
            if (peek) {
                ASSERT_EQ(std::memcmp(peeked.data(), out.data(), n), 0)
                    << where << ", reader " << readers[i] << " peeked at byte " << read[i];
            }
            read[i] += n;
        }
    }
    EXPECT_GE(written, 20 * cap) << where << ": the ring wrapped too few times to tell";
}

TEST(ScramRings, DataCrossesTheWrapAtEveryReadersPace)
{
    // 4096 bytes for four nodes fills the area to its last byte; its master
    // ring is no power of two, so positions and counts wrap apart.
    Area a(4096, 4);
    ASSERT_TRUE(a.planned);
    const uint32_t cap0 = a.rings.capacity(0), slaveCap = a.rings.capacity(1);
    ASSERT_NE(cap0 & (cap0 - 1), 0u) << "the master's ring should be no power of two";

    const std::vector<Pace> threeSlaves = {{1.0, 0}, {0.3, 200}, {0.05, 0}};
    const std::vector<Pace> theMaster = {{0.5, 0}};
    struct Case {
        int ring;
        uint32_t start;
    };
    std::vector<Case> cases;
    for (int ring : {0, 1, 3}) {
        const uint32_t cap = a.rings.capacity(ring);
        for (uint32_t start : {0u, 1u, cap - 1, cap, cap + 1, 2 * cap - 1})
            cases.push_back({ring, start});
    }
    unsigned seed = 1;
    for (const Case &c : cases) {
        const std::string where =
            "ring " + std::to_string(c.ring) + " from count " + std::to_string(c.start);
        const uint32_t cap = c.ring == 0 ? cap0 : slaveCap;
        streamThrough(a.rings, a.words(), c.ring, c.start, 40 * uint64_t{cap},
                      c.ring == 0 ? threeSlaves : theMaster, seed++, where);
    }
}

TEST(ScramRings, ThirtyOneSlavesReadTheMastersRing)
{
    Area a(4096, 32); // again to the area's last byte, with the least slave rings
    ASSERT_TRUE(a.planned);
    std::vector<Pace> paces;
    for (int n = 1; n <= 31; n++)
        paces.push_back({1.0 / (1 + n % 5), n % 7 == 0 ? 100u : 0u});
    streamThrough(a.rings, a.words(), 0, 2 * a.rings.capacity(0) - 7,
                  40 * uint64_t{a.rings.capacity(0)}, paces, 31, "31 slaves");
}

// ------------------------------------------------------------ damaged words

// The verdict on one ring with one reader (a slave of ring 0, else the
// master): every answer that must say the words are damaged.
struct Damage {
    const char *name;
    int ring;
    bool master; // the word damaged is the writer's count, else reader's
    int reader;  // for ring 0, the slave whose count is damaged
    uint32_t value;
    bool detected;
};

TEST(ScramRings, DamagedCountsAreReportedNotBelieved)
{
    Area a(4096, 4);
    ASSERT_TRUE(a.planned);
    const uint32_t cap0 = a.rings.capacity(0), slaveCap = a.rings.capacity(1);
    const std::vector<Damage> cases = {
        {"master's ring: count one past full", 0, true, 0, cap0 + 1, true},
        {"master's ring: count at twice its size, never written", 0, true, 0, 2 * cap0, true},
        {"master's ring: huge count", 0, true, 0, 0xffffffffu, true},
        {"master's ring: huge count a multiple of the span away", 0, true, 0, 2 * cap0 * 1000 + 5,
         true},
        {"master's ring: full is no damage", 0, true, 0, cap0, false},
        {"slave 2 read one byte more than was sent", 0, false, 2, 1, true},
        {"slave 3's count huge", 0, false, 3, 0x80000000u, true},
        {"slave 1's count just behind the wrap is no damage", 0, false, 1, 2 * cap0 - 1, false},
        {"slave 2's ring: count past full", 2, true, 0, slaveCap + 1, true},
        {"slave 2's ring: huge count", 2, true, 0, 0xfffffff0u, true},
        {"slave 1's ring: the master's count just behind the wrap is no damage", 1, false, 0,
         2 * slaveCap - 1, false},
        {"slave 1's ring: the master's count huge", 1, false, 0, 0xffffffffu, true},
        {"slave 3's ring: the master's count at twice its size", 3, false, 0, 2 * slaveCap, true},
    };
    for (const Damage &d : cases) {
        a.rings.clear();
        RingControl &w = a.words();
        if (d.master)
            sentOf(w, d.ring) = d.value;
        else
            takenOf(w, d.ring, d.ring == 0 ? d.reader : kMaster) = d.value;
        int slowest = -1;
        const long room = a.rings.room(d.ring, &slowest);
        if (d.detected) {
            EXPECT_EQ(room, -1) << d.name;
            if (d.ring == 0) {
                EXPECT_EQ(slowest, d.master ? 1 : d.reader) << d.name << ": names the culprit";
            }
        } else {
            EXPECT_GE(room, 0) << d.name;
        }
        for (int reader : readersOf(a.rings, d.ring)) {
            const bool hit = d.detected && (d.master || d.ring != 0 || reader == d.reader);
            const long ready = a.rings.available(d.ring, reader);
            if (hit)
                EXPECT_EQ(ready, -1) << d.name << ", reader " << reader;
            else
                EXPECT_GE(ready, 0) << d.name << ", reader " << reader;
        }
        // Other rings are not drawn in.
        for (int ring = 0; ring < 4; ring++) {
            if (ring == d.ring)
                continue;
            EXPECT_EQ(a.rings.room(ring), static_cast<long>(a.rings.capacity(ring)))
                << d.name << ", ring " << ring;
        }
    }
}

// Whatever a word holds, a put or take of at most a ring's size stays in
// that ring and in the area: the other rings keep their bytes, and what is
// taken comes from the ring alone. Run under the address sanitizer, any byte
// past the area is caught too.
TEST(ScramRings, DamagedCountsNeverReachOutsideTheirRing)
{
    std::vector<uint32_t> values = {0x7fffffffu, 0x80000000u, 0xffffffffu, 0xffffffc0u, 1, 63};
    std::mt19937 random(5);
    for (int i = 0; i < 40; i++)
        values.push_back(static_cast<uint32_t>(random()));

    Area a(4096, 4); // the last slave's ring ends on the area's last byte
    ASSERT_TRUE(a.planned);
    const int rings = 4;
    for (int ring = 0; ring < rings; ring++) {
        const uint32_t cap = a.rings.capacity(ring);
        std::vector<uint32_t> ringValues = values;
        for (uint32_t near : {cap - 1, cap, cap + 1, 2 * cap - 1, 2 * cap, 2 * cap + 1})
            ringValues.push_back(near);
        for (bool writersWord : {true, false}) {
            for (uint32_t value : ringValues) {
                const std::string where = "ring " + std::to_string(ring) +
                                          (writersWord ? ", sent " : ", taken ") +
                                          std::to_string(value);
                a.rings.clear();
                for (int other = 0; other < rings; other++) {
                    const std::vector<unsigned char> fill(a.rings.capacity(other),
                                                          static_cast<unsigned char>(other + 1));
                    a.rings.put(other, fill.data(), a.rings.capacity(other));
                }
                const int reader = ring == 0 ? 2 : kMaster;
                if (writersWord)
                    sentOf(a.words(), ring) = value;
                else
                    takenOf(a.words(), ring, reader) = value;

                const long room = a.rings.room(ring);
                const long ready = a.rings.available(ring, reader);
                EXPECT_TRUE(room == -1 || (room >= 0 && room <= long{cap}))
                    << where << ": " << room;
                EXPECT_TRUE(ready == -1 || (ready >= 0 && ready <= long{cap}))
                    << where << ": " << ready;

                std::vector<unsigned char> out(cap, 0);
                a.rings.peek(ring, reader, out.data(), cap);
                a.rings.take(ring, reader, out.data(), cap);
                const std::vector<unsigned char> mark(cap, 0xee);
                a.rings.put(ring, mark.data(), cap);
                EXPECT_EQ(std::count(out.begin(), out.end(), static_cast<unsigned char>(ring + 1)),
                          static_cast<long>(cap))
                    << where << ": took bytes from outside its ring";
                for (int other = 0; other < rings; other++) {
                    if (other == ring)
                        continue;
                    EXPECT_EQ(std::count(a.begin() + kControlBytes, a.begin() + a.size(),
                                         static_cast<unsigned char>(other + 1)),
                              static_cast<long>(a.rings.capacity(other)))
                        << where << ": wrote into ring " << other;
                }
                const uint32_t span = 2 * cap;
                EXPECT_LT(sentOf(a.words(), ring), span) << where << ": stored unreduced";
                EXPECT_LT(takenOf(a.words(), ring, reader), span) << where << ": stored unreduced";
            }
        }
    }
}

// ------------------------------------------------------------------ threads

// One writer and two readers, each with its own view of the area as each
// process has, spinning on the master's ring: a megabyte must arrive whole
// and in order at both.
TEST(ScramRingsThreaded, OneWriterTwoReadersMoveAMegabyte)
{
    constexpr uint64_t kTotal = 1 << 20;
    Area a(4096, 3);
    ASSERT_TRUE(a.planned);
    void *area = a.begin();
    const RingPlan plan = a.plan;
    std::atomic<bool> stop{false};
    std::atomic<long> damaged{0};

    std::thread writer([&] {
        ChannelRings r(area, plan);
        std::mt19937 random(11);
        uint64_t written = 0;
        std::vector<unsigned char> in;
        while (written < kTotal && !stop) {
            const long room = r.room(0);
            if (room < 0) {
                damaged++;
                stop = true;
                break;
            }
            if (room == 0) {
                std::this_thread::yield();
                continue;
            }
            const uint32_t most = static_cast<uint32_t>(std::min<uint64_t>(room, kTotal - written));
            const auto n = std::uniform_int_distribution<uint32_t>(1, most)(random);
            in = pattern(written, n);
            r.put(0, in.data(), n);
            written += n;
        }
    });

    struct Result {
        uint64_t read = 0;
        long wrongAt = -1;
    };
    Result results[2];
    std::vector<std::thread> readers;
    for (int slave = 1; slave <= 2; slave++) {
        readers.emplace_back([&, slave] {
            ChannelRings r(area, plan);
            Result &res = results[slave - 1];
            std::mt19937 random(slave);
            std::vector<unsigned char> out(r.capacity(0));
            while (res.read < kTotal && !stop) {
                const long ready = r.available(0, slave);
                if (ready < 0) {
                    damaged++;
                    stop = true;
                    break;
                }
                if (ready == 0) {
                    std::this_thread::yield();
                    continue;
                }
                // Slave 2 reads in small pieces, so the two fall apart.
                const uint32_t most = slave == 2
                                          ? std::min<uint32_t>(static_cast<uint32_t>(ready), 97)
                                          : static_cast<uint32_t>(ready);
                const auto n = std::uniform_int_distribution<uint32_t>(1, most)(random);
                r.take(0, slave, out.data(), n);
                const long wrong = firstWrong(out.data(), res.read, n);
                if (wrong >= 0) {
                    res.wrongAt = static_cast<long>(res.read) + wrong;
                    stop = true;
                    break;
                }
                res.read += n;
            }
        });
    }
    writer.join();
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(damaged.load(), 0);
    for (int slave = 1; slave <= 2; slave++) {
        EXPECT_EQ(results[slave - 1].wrongAt, -1) << "slave " << slave << " got a wrong byte";
        EXPECT_EQ(results[slave - 1].read, kTotal) << "slave " << slave;
    }
    EXPECT_EQ(a.rings.room(0), static_cast<long>(a.rings.capacity(0)));
}

} // namespace
