// The networked users' logic without a network: packet reading and writing,
// cutting TCP streams into packets, and the user table with a clock of the
// test's choosing.
#include "net/framing.h"
#include "net/packet.h"
#include "net/user_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace zozo::net;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the network layer's logic on hand-built byte buffers, with no sockets involved. put and
// statePacket build the raw packets, which go to the packet parser, the stream framer and the user
// table; the tests then compare the results and anything printed on stderr. statePacket can
// announce more sensors than it writes, and that is how cut-short packets are made. TableFixture
// keeps the user records in plain vectors, puts the local user in slot 0 with a count of 1, and
// records the ids that reach the add and delete callbacks. Each test passes its own timestamps, so
// time-outs are checked without waiting.
void put(Bytes &b, const void *p, size_t n)
{
    const uint8_t *c = static_cast<const uint8_t *>(p);
    // Appends the object's bytes in host memory order, so an id or a float arrives exactly as it
    // sits in memory.
    b.insert(b.end(), c, c + n);
}

// A state packet with `sensors` announced and `present` actually present.
Bytes statePacket(ZOZONETID id, unsigned sensors, unsigned present, unsigned buttons = 2,
                  unsigned valuators = 2, uint8_t type = kStatePacket)
{
    Bytes b;
    // The layout that follows is: an 8-byte id, a type byte, a sensor count, six floats for each
    // present sensor, then a button count with its bytes and a valuator count with its bytes.
    put(b, &id, 8);
    b.push_back(type);
    // The announced count is written apart from `present`. With present < sensors the sensor
    // section runs out of bytes, and later fields land where the parser expects pose data.
    b.push_back(static_cast<uint8_t>(sensors));
    for (unsigned i = 0; i < present; i++) {
        // Sensor i's first float is i, which the parsing tests read back as x to check order.
        float pose[6] = {float(i), 1, 2, 3, 4, 5};
        put(b, pose, sizeof pose);
    }
    b.push_back(static_cast<uint8_t>(buttons));
    // Buttons are 1, 2, ... and valuator codes are 255, 254, ..., so any slot can be told apart.
    for (unsigned i = 0; i < buttons; i++)
        b.push_back(static_cast<uint8_t>(i + 1));
    b.push_back(static_cast<uint8_t>(valuators));
    for (unsigned i = 0; i < valuators; i++)
        b.push_back(static_cast<uint8_t>(255 - i));
    return b;
}

TEST(NetPacket, ValuatorsTravelAsOneByteClampedAndNanAsZero)
{
    struct Case {
        float value;
        uint8_t code;
        float back;
    } cases[] = {
        {-1.0f, 0, -1.0f},
        {1.0f, 255, 1.0f},
        {0.0f, 127, static_cast<float>(127 / 127.5 - 1.0)},
        {-7.0f, 0, -1.0f},
        {2.5f, 255, 1.0f},
        {NAN, 127, static_cast<float>(127 / 127.5 - 1.0)},
        {INFINITY, 255, 1.0f},
    };
    // The table gives the code: -1 becomes 0 and +1 becomes 255. Anything beyond either end is
    // clamped, and NaN takes 0's code, 127. Decoding maps code k to k / 127.5 - 1, so 0 comes back
    // as 127 / 127.5 - 1, just below zero rather than exactly 0.
    for (const Case &c : cases) {
        EXPECT_EQ(encodeValuator(c.value), c.code) << c.value;
        EXPECT_EQ(decodeValuator(encodeValuator(c.value)), c.back) << c.value;
    }
}

TEST(NetPacket, StatePacketRoundTripsThroughTheParser)
{
    ZOZO_USER_ST user{};
    user.id = {0x0100007f, 4242};
    user.num_sensors = 2;
    user.sensor[1] = {1.5f, -2.0f, 3.25f, 90.0f, -45.0f, 10.0f, {}, 0, ZOZO_NAV_FRAME};
    user.controller.num_buttons = 2;
    // 0x1ff is wider than a byte; only its low byte travels, and it comes back as 0xff.
    user.controller.button[0] = 0x1ff;
    user.controller.num_valuators = 1;
    user.controller.valuator[0] = -1.0f;
    PacketWriter w;
    // 8 id + 1 type + 1 count + 48 (two announced sensors x 6 floats x 4 bytes, sensor 0 zeroed) +
    // 1 + 2 buttons + 1 + 1 valuator = 63 bytes.
    ASSERT_EQ(buildStatePacket(user, &w), 8u + 1 + 1 + 48 + 1 + 2 + 1 + 1);
    LibPacket p;
    ASSERT_EQ(parseLibPacket(w.data(), w.size(), &p), ParseResult::State);
    ZOZO_USER_ST back{};
    applyStatePacket(p, &back);
    EXPECT_TRUE(sameId(p.id, user.id));
    EXPECT_EQ(back.num_sensors, 2u);
    EXPECT_EQ(back.sensor[1].x, 1.5f);
    EXPECT_EQ(back.sensor[1].azim, 90.0f);
    EXPECT_EQ(back.sensor[1].roll, 10.0f);
    EXPECT_EQ(back.controller.button[0], 0xff);
    EXPECT_EQ(back.controller.valuator[0], -1.0f);
}

TEST(NetPacket, BuildingRefusesFieldsPastTheLimit)
{
    PacketWriter w;
    std::vector<uint8_t> big(4000, 1);
    w.add(big.data(), big.size());
    testing::internal::CaptureStderr();
    // 4000 + 200 passes the writer's limit, so the whole field is left out and one message is
    // printed. The single byte after it still fits, which gives 4001.
    w.add(big.data(), 200); // dropped whole
    w.addByte(7);           // still fits
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VURE ERROR (ZOZONetPacketAdd): Packet overflow\n");
    EXPECT_EQ(w.size(), 4001u);
}

// Every malformed packet is refused whole with one underflow message;
// counts above 32 are read past and never stored.
TEST(NetPacket, MalformedPacketsAreRefusedWhole)
{
    const ZOZONETID id{1, 2};
    struct Case {
        const char *what;
        Bytes bytes;
        ParseResult result;
        bool underflow;
    } cases[] = {
        {"empty", {}, ParseResult::Malformed, true},
        {"shorter than its header", Bytes(5, 0), ParseResult::Malformed, true},
        {"id only", Bytes(8, 0), ParseResult::Malformed, true},
        {"more sensors than bytes", statePacket(id, 3, 2), ParseResult::Malformed, true},
        {"valuators cut short",
         [&] {
             // Removing the last valuator byte leaves a packet that is complete except for its
             // very end.
             Bytes b = statePacket(id, 1, 1);
             b.pop_back();
             return b;
         }(),
         ParseResult::Malformed, true},
        {"255 sensors, all present", statePacket(id, 255, 255), ParseResult::State, false},
        {"exit", statePacket(id, 0, 0, 0, 0, kExitPacket), ParseResult::Exit, false},
        {"unknown type", statePacket(id, 0, 0, 0, 0, 9), ParseResult::Unknown, false},
    };
    for (const Case &c : cases) {
        LibPacket p;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseLibPacket(c.bytes.data(), c.bytes.size(), &p), c.result) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.underflow ? "VURE ERROR (ZOZONetPacketGet): Packet underflow\n" : "")
            << c.what;
        // A 255-sensor packet parses whole but stores only 32 sensors. sensor[31].x == 31 shows
        // the first 32 are kept in their order.
        if (c.result == ParseResult::State) {
            ZOZO_USER_ST u{};
            applyStatePacket(p, &u);
            EXPECT_EQ(u.num_sensors, 32u) << c.what;
            EXPECT_EQ(u.sensor[31].x, 31.0f) << c.what;
        }
    }
}

// ------------------------------------------------------------- framing

TEST(NetFraming, StatePacketsAreCutFromAStreamInAnyPieces)
{
    Bytes stream = statePacket({1, 1}, 2, 2);
    Bytes exit = statePacket({2, 2}, 0, 0, 0, 0, kExitPacket);
    // Only the id and the type byte remain, 9 bytes, which the framer must accept as a whole exit
    // packet.
    exit.resize(9);
    const size_t first = stream.size();
    stream.insert(stream.end(), exit.begin(), exit.end());
    // Piece sizes of 1, 7, 9 and the whole stream cut across every field boundary. The result must
    // not depend on where the reads split.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{9}, stream.size()}) {
        StreamFramer f(Framing::State, kMaxLibPacket);
        std::vector<size_t> sizes;
        for (size_t at = 0; at < stream.size(); at += piece) {
            f.push(stream.data() + at, std::min(piece, stream.size() - at));
            // One push can complete several packets, so the loop drains them all before the next
            // push.
            while (f.next() == StreamFramer::Cut::Packet)
                sizes.push_back(f.packetSize());
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{first, 9})) << "pieces of " << piece;
        // Nothing may be left over after the second packet.
        EXPECT_EQ(f.buffered(), 0u);
    }
}

TEST(NetFraming, LengthPrefixedPacketsKeepTheirBoundaries)
{
    Bytes queue;
    // b is exactly 8 bytes long, a minimal packet, and both are fed one byte at a time.
    const std::string a = "12345678hello", b = "12345678";
    appendLengthPrefixed(&queue, reinterpret_cast<const uint8_t *>(a.data()), a.size());
    appendLengthPrefixed(&queue, reinterpret_cast<const uint8_t *>(b.data()), b.size());
    StreamFramer f(Framing::LengthPrefixed, 64);
    std::vector<std::string> got;
    for (uint8_t byte : queue) {
        f.push(&byte, 1);
        while (f.next() == StreamFramer::Cut::Packet)
            got.emplace_back(reinterpret_cast<const char *>(f.packet()), f.packetSize());
    }
    EXPECT_EQ(got, (std::vector<std::string>{a, b}));
}

TEST(NetFraming, OversizedPacketsAreSkippedAndTheStreamGoesOn)
{
    Bytes queue;
    Bytes big(100, 'x'), small(10, 'y');
    appendLengthPrefixed(&queue, big.data(), big.size());
    appendLengthPrefixed(&queue, small.data(), small.size());
    StreamFramer f(Framing::LengthPrefixed, 50);
    f.push(queue.data(), 30); // the big one arrives in two pieces
    // The 100-byte length is known once the prefix is read, and it is over the limit of 50. The
    // framer reports it once, then needs more bytes for the rest of the body it is skipping.
    EXPECT_EQ(f.next(), StreamFramer::Cut::Oversized);
    EXPECT_EQ(f.announced(), 100u);
    EXPECT_EQ(f.next(), StreamFramer::Cut::NeedMore);
    f.push(queue.data() + 30, queue.size() - 30);
    // The small packet comes out intact, so the big one's body was skipped and not read as packet
    // data.
    ASSERT_EQ(f.next(), StreamFramer::Cut::Packet);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.packet()), f.packetSize()),
              std::string(10, 'y'));
}

TEST(NetFraming, UnknownTypeCannotBeFollowedAndIsDropped)
{
    // Type 7 has no known length, so the framer cannot find the next boundary and throws away
    // everything it buffered.
    Bytes bad = statePacket({1, 1}, 0, 0, 0, 0, 7);
    StreamFramer f(Framing::State, kMaxLibPacket);
    f.push(bad.data(), bad.size());
    EXPECT_EQ(f.next(), StreamFramer::Cut::Corrupt);
    EXPECT_EQ(f.buffered(), 0u);
}

// ------------------------------------------------------------- user table

// A table of `max` users in plain memory, with callbacks that record.
struct TableFixture {
    // `records` owns the storage and `pointers` is the array the table indexes. Neither vector is
    // resized later, so the pointers stay valid.
    explicit TableFixture(unsigned max) : records(max), pointers(max)
    {
        for (unsigned i = 0; i < max; i++)
            pointers[i] = &records[i];
        pointers[0]->id = local;
        // The table gets the address of `count` and updates it directly; the tests read that
        // value.
        table = std::make_unique<UserTable>(pointers.data(), &count, max, &lock);
    }
    static void added(void *u, void *self, void *, void *, void *)
    {
        // The second argument is the `this` placed in the NetCallback and the first is the
        // affected record; only its pid is recorded.
        static_cast<TableFixture *>(self)->adds.push_back(static_cast<ZOZO_USER_ST *>(u)->id.pid);
    }
    static void deleted(void *u, void *self, void *, void *, void *)
    {
        static_cast<TableFixture *>(self)->deletes.push_back(
            static_cast<ZOZO_USER_ST *>(u)->id.pid);
    }
    NetCallback onAdd() { return {added, this}; }
    NetCallback onDelete() { return {deleted, this}; }
    void receive(const Bytes &b, double now)
    {
        // Passing the local id lets the table recognise its own packets when they come back.
        table->handleLibPacket(b.data(), b.size(), local, now, onAdd());
    }

    ZOZONETID local{7, 7};
    std::vector<ZOZO_USER_ST> records;
    std::vector<ZOZO_USER_ST *> pointers;
    unsigned count = 1;
    std::mutex lock;
    std::unique_ptr<UserTable> table;
    std::vector<uint32_t> adds, deletes;
};

TEST(NetUsers, OnlyCompleteStatePacketsFromOthersAddUsers)
{
    TableFixture t(4);
    testing::internal::CaptureStderr();
    // Only the last packet is a complete state packet from another user. The others are our own,
    // an exit from an unknown user, an unknown type and a cut-short packet.
    t.receive(statePacket(t.local, 1, 1), 1.0);                    // our own, come back
    t.receive(statePacket({1, 10}, 0, 0, 0, 0, kExitPacket), 1.0); // exit of a stranger
    t.receive(statePacket({1, 11}, 0, 0, 0, 0, 9), 1.0);           // unknown type
    t.receive(statePacket({1, 12}, 3, 1), 1.0);                    // cut short
    t.receive(statePacket({1, 13}, 1, 1), 1.0);                    // the one good packet
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.adds, std::vector<uint32_t>{13});
    EXPECT_EQ(t.pointers[1]->num_sensors, 1u);
    // New users go to the first free slot, 1, and button[1] is 2 because statePacket writes
    // buttons as i + 1.
    EXPECT_EQ(t.pointers[1]->controller.button[1], 2);
    EXPECT_NE(err.find("unknown packet type 9"), std::string::npos) << err;
}

TEST(NetUsers, SilenceOfSixtySecondsRemovesAUserByTheGivenClock)
{
    TableFixture t(4);
    t.receive(statePacket({1, 20}, 1, 1), 100.0);
    t.receive(statePacket({1, 21}, 1, 1), 130.0);
    // At 159.9, user 20 (last heard at 100) has been silent 59.9 s and user 21 only 29.9 s, so
    // nobody goes.
    t.table->removeDead(159.9, t.onDelete());
    EXPECT_EQ(t.count, 3u);
    // At 160 the silence is exactly 60 s and the user is removed, so the limit includes 60 itself.
    t.table->removeDead(160.0, t.onDelete()); // user 20: exactly 60 s
    EXPECT_EQ(t.deletes, std::vector<uint32_t>{20});
    EXPECT_EQ(t.count, 2u);
    // The removed slot is filled from the end, so table order is not kept.
    EXPECT_EQ(t.pointers[1]->id.pid, 21u); // the last entry took its place
    // A time far in the future clears every remote user.
    t.table->removeDead(1e6, t.onDelete());
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.pointers[0]->id.pid, 7u); // the local user is never removed
}

TEST(NetUsers, ExitPacketRemovesTheUserAtTheNextPass)
{
    TableFixture t(4);
    t.receive(statePacket({1, 30}, 1, 1), 5.0);
    t.receive(statePacket({1, 31}, 1, 1), 5.0);
    // The exit packet only marks the user. Removal waits for removeDead, even though 5.2 is far
    // below the 60 s time-out.
    t.receive(statePacket({1, 30}, 0, 0, 0, 0, kExitPacket), 5.1);
    t.table->removeDead(5.2, t.onDelete());
    EXPECT_EQ(t.deletes, std::vector<uint32_t>{30});
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.pointers[1]->id.pid, 31u);
}

TEST(NetUsers, FullTableRefusesNewUsersWithOneWarningEach)
{
    // With max 2, the local user and user 40 fill the table.
    TableFixture t(2);
    testing::internal::CaptureStderr();
    t.receive(statePacket({1, 40}, 1, 1), 1.0);
    // Three refused packets from user 41 must give just one warning.
    for (int i = 0; i < 3; i++)
        t.receive(statePacket({1, 41}, 1, 1), 1.0 + i);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(err, "VURE WARNING (ZOZONetAddUser): Too many remote users! (max is 2)\n");
    // findOrAdd returns nullptr when the user cannot be added.
    EXPECT_EQ(t.table->findOrAdd({1, 41}, 5.0, t.onAdd()), nullptr);
}

} // namespace
