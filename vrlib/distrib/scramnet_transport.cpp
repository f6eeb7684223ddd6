// The Scramnet transport of the distributed display.
//
// Each channel is one segment of the block (id 256 + slot, 776 bytes): a
// data-ready flag and an acknowledgement per node id, the byte count of the
// current piece, a more-pieces-follow word and 512 bytes of data. The nodes
// open the channel through its flags. The master then takes a wide area for
// the channel from memory the block has to spare (a segment of its own)
// before it releases the slaves, which look it up after, so every node of
// the channel agrees on how its data moves: with room enough, through rings
// in the wide area, one the master writes and one per slave
// (scramnet_rings.cpp); otherwise in pieces through the segment
// (scramnet_pieces.cpp), which go on into a wide area too small for rings.
#include "distrib/scramnet_transport.h"

#include <cstring>
#include <unistd.h>

#include "distrib/scram/scram_block.h"
#include "distrib/scram/scram_lock.h"
#include "distrib/scramnet_channel.h"

using namespace zozo::distrib;
using namespace zozo::distrib::scramnet;
namespace scram = zozo::scram;

namespace {

constexpr int kNodeTableSegmentId = 255;
// A channel's wide area: segment ids kWideSegmentBase + slot. The master
// takes it at opening from memory the block has to spare (an eighth of it,
// so that the application's own segments still fit); channels -2 and -4
// carry a few words once and get none. Up to 512 KB, because a ring that
// holds a good part of a large display-data pass lets the master copy in
// while the slaves copy out (measured, 1 MB passes in a 3 MB block: 64 KB
// rings gave 3 100 to 4 200 MB/s per slave with one slave and 1 000 to 1 260
// with three; rings of about 380 KB, 4 300 and 1 800 to 2 400).
constexpr int kWideSegmentBase = 512;
const scram::SpareRule kWideRule{512 * 1024, 2048, 8, 64, 4};
// Opening: a waiting slave counts its alive byte up at this pace.
constexpr unsigned kOpeningLookMicros = 10000;

unsigned char aliveByte(ChannelSegment *s, int node)
{
    return __atomic_load_n(&s->data[node], __ATOMIC_RELAXED);
}

LocalChannel &local(_ZOZOdistribdata *d, int channel)
{
    return channelState<LocalChannel>(d, channel);
}

void nameNodes(_ZOZOdistribdata *d, int channel)
{
    _ZOZOdistribchannel &ch = d->channel(channel);
    const int key = ZOZOConfig ? ZOZOConfig->SimScramKey : 0;
    for (int node = 0; node < d->numNodes; node++)
        if (node != d->nodeID)
            ch.peerName[node] = "simscramkey " + std::to_string(key) + ", process " +
                                std::to_string(static_cast<int>(pidOf(node)));
}

bool wantsWideArea(int channel) { return channel != -2 && channel != -4; }

// The master clears the rings before the slaves look at them; a slave
// checks that they were planned for the cluster it was configured for.
bool takeWideArea(_ZOZOdistribdata *d, int channel, LocalChannel &lc, uint8_t *memory,
                  uint32_t bytes)
{
    scram::RingPlan plan;
    if (memory && scram::planRings(bytes, d->numNodes, &plan)) {
        lc.rings = scram::ChannelRings(memory, plan);
        if (d->master()) {
            lc.rings.clear();
        } else if (lc.rings.plannedNodes() != static_cast<uint32_t>(d->numNodes)) {
            peerFailed("ZOZODistribScramnetOpen", channel, kMasterNode,
                       "it opened the channel for " + std::to_string(lc.rings.plannedNodes()) +
                           " nodes, but this node's configuration names " +
                           std::to_string(d->numNodes) + " (distribnodes)");
            return false;
        }
        return true;
    }
    lc.wide = memory;
    lc.wideBytes = memory ? static_cast<int>(bytes) : 0;
    return true;
}

int openMaster(_ZOZOdistribdata *d, int channel, LocalChannel &lc)
{
    ChannelSegment *s = lc.segment;
    const char *function = "ZOZODistribScramnetOpen";
    put(s->ready[0], 1);
    int waiting_for = 1;
    StartupWait report(function, [d, channel, &waiting_for] {
        return missingNodes(d->numNodes, [&](int id) { return id < waiting_for; }) +
               " to open channel " + std::to_string(channel) + " in the Scramnet block";
    });
    for (int node = 1; node < d->numNodes; node++) {
        // A slave is there when its alive counter moves; it may start long
        // after the master, so this wait has no deadline.
        waiting_for = node;
        report.progress();
        const unsigned char first = aliveByte(s, node);
        while (aliveByte(s, node) == first) {
            report.due();
            if (shuttingDown())
                return 0;
            if (endedNode(node, node) == node) {
                peerFailed(function, channel, node, "its process has ended");
                return 0;
            }
            ZOZOUSleep(kOpeningLookMicros);
        }
        put(s->ready[node], 0);
        if (!awaitFlag(s->ready[node], 1, nullptr, channel, node, function,
                       "did not answer the opening within ", Deadline::peer()))
            return 0;
    }
    __atomic_store_n(&s->count, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s->more, 0u, __ATOMIC_RELAXED);
    std::memset(s->data, 0, sizeof s->data);
    // The wide area is settled before the slaves go: they look it up after.
    if (wantsWideArea(channel)) {
        uint32_t bytes = 0;
        void *wide =
            scram::spareSegment(ZOZOptr, kWideSegmentBase + slotOf(channel), kWideRule, &bytes);
        takeWideArea(d, channel, lc, static_cast<uint8_t *>(wide), bytes);
    }
    for (int node = 1; node < ZOZO_DISTRIB_MAX_NODES; node++) {
        put(s->ready[node], 0);
        put(s->ack[node], 0);
    }
    put(s->ready[0], 0); // releases the slaves
    return 1;
}

int openSlave(_ZOZOdistribdata *d, int channel, LocalChannel &lc)
{
    ChannelSegment *s = lc.segment;
    const int me = d->nodeID;
    StartupWait report("ZOZODistribScramnetOpen", [channel] {
        return "the master to open channel " + std::to_string(channel) +
               " in the Scramnet block (it waits for every slave node)";
    });
    put(s->ready[me], 1);
    while (get(s->ready[me]) != 0) {
        report.due();
        if (shuttingDown())
            return 0;
        __atomic_fetch_add(&s->data[me], static_cast<unsigned char>(1), __ATOMIC_RELAXED);
        ZOZOUSleep(kOpeningLookMicros);
    }
    put(s->ready[me], 1);
    int ended = -1;
    // The master lets every slave go at once, after the last one has come.
    switch (waitUntil([&] { return get(s->ready[0]) == 0; }, &s->ready[0], Deadline::none(),
                      kMasterNode, kMasterNode, &ended)) {
    case Outcome::Ready:
        if (wantsWideArea(channel)) {
            uint32_t bytes = 0;
            void *wide =
                scram::findSegmentById(ZOZOptr, kWideSegmentBase + slotOf(channel), &bytes);
            if (!takeWideArea(d, channel, lc, static_cast<uint8_t *>(wide), bytes))
                return 0;
        }
        return 1;
    case Outcome::Ended:
        peerFailed("ZOZODistribScramnetOpen", channel, kMasterNode, "its process has ended");
        return 0;
    default: return 0;
    }
}

} // namespace

long zozo::distrib::scramnetPiecesSent() { return piecesSent(); }

int zozo::distrib::scramnetPieceBytes(int channel)
{
    _ZOZOdistribdata *d = record();
    if (!d || !validChannel(channel) || d->channelTransport[slotOf(channel)].load() == nullptr ||
        d->channelTransport[slotOf(channel)].load()->id != ZOZO_DIST_SCRAMNET)
        return 0;
    const LocalChannel &lc = local(d, channel);
    if (!lc.segment)
        return 0;
    return lc.rings.valid() ? static_cast<int>(lc.rings.capacity(0)) : lc.pieceBytes();
}

extern "C" {

int ZOZODistribScramnetInit(_ZOZOdistribdata *d, int)
{
    if (!scram::ensureOpen(ZOZOptr))
        endNode("VURE ERROR (ZOZODistribScramnetInit): the Scramnet block is not available; "
                "ending this node\n");
    static uint32_t *table = nullptr;
    if (table == nullptr)
        table = static_cast<uint32_t *>(ZOZOScramAlloc(
            ZOZOptr, kNodeTableSegmentId, ZOZO_DISTRIB_MAX_NODES * sizeof(uint32_t), nullptr));
    __atomic_store_n(&table[d->nodeID], static_cast<uint32_t>(getpid()), __ATOMIC_RELAXED);
    enterNodeTable(table);
    return 1;
}

int ZOZODistribScramnetOpen(_ZOZOdistribdata *d, int channel)
{
    const int id = scram::kChannelSegmentBase + slotOf(channel);
    auto *s = static_cast<ChannelSegment *>(
        ZOZOScramAlloc(ZOZOptr, id, static_cast<int>(sizeof(ChannelSegment)), nullptr));
    LocalChannel &lc = local(d, channel);
    lc.reset();
    lc.segment = s;
    lc.segmentId = static_cast<uint32_t>(static_cast<uint16_t>(ZOZOConfig->ScramnetPrefix)) << 16 |
                   static_cast<uint32_t>(id);
    int opened = d->master() ? openMaster(d, channel, lc) : openSlave(d, channel, lc);
    if (!opened)
        return 0;
    nameNodes(d, channel);
    // Every node is in now: nothing of the block need outlive the cluster.
    scram::markRemovedWhenAllAttached(scram::record(ZOZOptr));
    return 1;
}

void ZOZODistribScramnetClose(_ZOZOdistribdata *d, int channel) { local(d, channel).reset(); }

int ZOZODistribScramnetWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    LocalChannel &lc = local(d, channel);
    if (!lc.segment || d->numNodes < 2)
        return lc.segment != nullptr;
    return lc.path().writeToSlaves(d, lc, channel, data, length);
}

int ZOZODistribScramnetWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data, int length)
{
    LocalChannel &lc = local(d, channel);
    if (!lc.segment)
        return 0;
    return lc.path().writeToMaster(d, lc, channel, data, length);
}

int ZOZODistribScramnetRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length)
{
    LocalChannel &lc = local(d, channel);
    if (!lc.segment || length <= 0)
        return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    const int got = lc.path().read(d, lc, channel, node, out, length);
    if (lc.answersDue > 0)
        lc.answersDue--;
    return got;
}

} // extern "C"
