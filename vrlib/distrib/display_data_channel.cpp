// Channel -3 on both ends.
//
// On the master, every writer of the channel holds its sequence lock for a
// whole message: display-data passes (any thread), the display data sent at
// start-up and the shutdown message (application thread), and the frame
// exchange, which holds it from filling the frame record until every slave
// has answered the frame barrier. A pass is therefore made ready on the
// master either before a frame record is filled, and then every slave has
// received it before it receives that record, or after every slave has
// answered that record's barrier. Each node switches display data in when it
// fills or receives a frame record, so every node switches a pass in at the
// same frame.
#include "distrib/display_data_channel.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <vector>

#include "core/displaydata.h"
#include "distrib/distrib.h"
#include "distrib/peer.h"
#include "distrib/sockets.h"

namespace zozo::distrib {

namespace {

constexpr double kExitGraceSeconds = 10.0;

bool paced_channel(_ZOZOdistribdata *d)
{
    const ZOZODistribProtocol *t = d ? d->channelTransport[slotOf(-3)].load() : nullptr;
    return t && t->id == ZOZO_DIST_UDP;
}

class ChannelLink : public DisplayDataLink {
  public:
    bool paced() const override { return paced_channel(record()); }
    int readHeader(void *buffer, int length) override
    {
        // The master passes display data when its application does: the
        // wait for the next message has no deadline (a master that dies is
        // still seen at once, or by the frame exchange).
        UnboundedWaits idle;
        return readFrom(-3, kMasterNode, buffer, length);
    }
    int read(void *buffer, int length) override
    {
        return readFrom(-3, kMasterNode, buffer, length);
    }
    bool acknowledge() override
    {
        unsigned char ack = kDisplayAckByte;
        return writeAll(-3, &ack, 1) != 0;
    }
};

// The node's own display-data objects. The receiving thread is the only
// writer of an object's `write` buffer and index on a slave (passes are
// refused there), so it reads them without the object's lock.
class RuntimeStore : public DisplayDataStore {
  public:
    void *receiveBuffer(int id, int *capacity) override
    {
        _ZOZOdisplaydata *record = ZOZOHashDisplayData(ZOZOptr, id);
        if (!record)
            return nullptr;
        *capacity = record->size;
        return record->buffers[record->slots.write];
    }
    void received(int id, int size) override
    {
        if (_ZOZOdisplaydata *record = ZOZOHashDisplayData(ZOZOptr, id))
            ZOZORotateDisplayData(record, size);
    }
};

// The master has ended the run; this node's display threads follow it and
// its application normally ends too (it sees the same input as the
// master's). One that does not (it waits for a frame that no longer comes,
// or was never told) must not keep the node alive: after a grace, the node
// ends with the master. The node's exit wakes this wait at once.
void end_with_the_master()
{
    if (!pauseFor(kExitGraceSeconds))
        return;
    ZOZOFPrintf(stderr,
                "VURE WARNING: the master node ended the run %.0f s ago and this node's "
                "application has not exited; ending this node\n",
                kExitGraceSeconds);
    endNodeWithStatus(0);
}

void *administration(void *)
{
    bool master_ended = false;
    ZOZOSetUniqueIndex(ZOZO_DISTRIB_INDEX);
    ZOZOSetProcessType(ZOZO_DISTRIB_PROCESS);
    ZOZOFPrintf(stderr, "VURE distribution admin process started: PID=%d TID=%lu\n",
                ZOZOProcessID(), static_cast<unsigned long>(ZOZOThreadID()));
    if (ZOZODistribOpenConnection(-3)) {
        ChannelLink link;
        RuntimeStore store;
        bool running = true;
        while (running) {
            std::string why;
            switch (receiveMessage(link, store, &why)) {
            case Message::DisplayData: break;
            case Message::Discarded:
                ZOZOFPrintf(stderr,
                            "VURE WARNING (ZOZODistribAdminThread): %s; read and "
                            "discarded\n",
                            why.c_str());
                break;
            case Message::Shutdown:
                beginShutdown();
                ZOZOSetQuit(1);
                running = false;
                master_ended = true;
                break;
            case Message::Ended:
                ZOZOSetQuit(1);
                running = false;
                break;
            case Message::ProtocolError:
                peerFailed("ZOZODistribAdminThread", -3, kMasterNode, "protocol error: " + why);
                running = false; // shutting down: the master's last words do not matter
                break;
            }
        }
    }
    ZOZOFPrintf(stderr, "VURE distribution admin process exiting\n");
    if (master_ended)
        end_with_the_master();
    return nullptr;
}

// Reads one acknowledgement byte from every slave, in node-id order.
bool collect_acknowledgements(int channel, const char *function)
{
    return collect(channel, kDisplayAckByte, function);
}

// The data, window by window (see display_data_channel.h).
bool send_windows(const void *data, int size)
{
    const bool paced = paced_channel(record());
    const char *bytes = static_cast<const char *>(data);
    for (int at = 0; at < size; at += kPassWindowBytes) {
        const int n = size - at < kPassWindowBytes ? size - at : kPassWindowBytes;
        if (!writeAll(-3, bytes + at, n))
            return false;
        if (paced && at + n < size && !collect_acknowledgements(-3, "ZOZOPassDisplayData"))
            return false;
    }
    return true;
}

void send_message(const ZOZODistribHeader &header, const void *data)
{
    if (!writeAll(-3, &header, sizeof header))
        return;
    if (header.type != kDisplayDataMessage)
        return;
    if (!collect_acknowledgements(-3, "ZOZOPassDisplayData"))
        return;
    if (header.size > 0 && !send_windows(data, static_cast<int>(header.size)))
        return;
    collect_acknowledgements(-3, "ZOZOPassDisplayData");
}

bool sends_display_data(_ZOZOdistribdata *d)
{
    return d && d->master() && d->numNodes > 1 && d->appTransport &&
           d->channelTransport[slotOf(-3)].load() != nullptr;
}

void send_ready_version(_ZOZOdisplaydata *record, void *)
{
    ZOZOipcSetLock(ZOZOptr, record->lock);
    bool passed = record->slots.fresh != 0;
    void *buffer = record->buffers[record->slots.ready];
    int size = record->readySize;
    ZOZOipcUnsetLock(ZOZOptr, record->lock);
    if (passed)
        send_message(ZOZODistribHeader{kDisplayDataMessage, static_cast<uint32_t>(record->id),
                                       static_cast<uint32_t>(size)},
                     buffer);
}

} // namespace

Message receiveMessage(DisplayDataLink &link, DisplayDataStore &store, std::string *why)
{
    unsigned char raw[sizeof(ZOZODistribHeader)];
    int n = link.readHeader(raw, sizeof raw);
    if (n <= 0)
        return Message::Ended;
    ZOZODistribHeader header;
    if (!ZOZODistribReadHeader(raw, static_cast<size_t>(n), &header, why))
        return Message::ProtocolError;
    if (header.type == kShutdownMessage)
        return Message::Shutdown;
    if (!link.acknowledge())
        return Message::Ended;
    const int id = static_cast<int32_t>(header.id);
    const int size = static_cast<int>(header.size); // the reader allows no more than INT_MAX
    int capacity = 0;
    char *target = static_cast<char *>(store.receiveBuffer(id, &capacity));
    const bool keep = target && size <= capacity;
    std::vector<char> discard(keep ? 0 : static_cast<size_t>(kPassWindowBytes));
    const bool paced = link.paced();
    for (int got = 0; got < size;) {
        // Never past the window's end: the master writes each window on its
        // own (Scramnet hands a write over whole to one read).
        const int window_end = size - got > kPassWindowBytes - got % kPassWindowBytes
                                   ? got - got % kPassWindowBytes + kPassWindowBytes
                                   : size;
        const int want = window_end - got;
        void *into = keep ? target + got : discard.data() + got % kPassWindowBytes;
        int r = link.read(into, want);
        if (r <= 0)
            return Message::Ended;
        got += r > want ? want : r;
        if (paced && got == window_end && got < size && !link.acknowledge())
            return Message::Ended;
    }
    // Ready before the acknowledgement: once the master has every slave's
    // second byte it may send the next frame record, and this node must
    // switch the pass in at that frame too.
    if (keep)
        store.received(id, size);
    if (!link.acknowledge())
        return Message::Ended;
    if (keep)
        return Message::DisplayData;
    *why = target ? "display data " + std::to_string(id) + " of " + std::to_string(size) +
                        " bytes is larger than this node's object (" + std::to_string(capacity) +
                        " bytes)"
                  : "display data " + std::to_string(id) + " does not exist on this node";
    return Message::Discarded;
}

bool startAdministration(_ZOZOdistribdata *d)
{
    if (pthread_create(&d->adminThread, nullptr, administration, nullptr) != 0)
        return false;
    d->adminRunning = true;
    return true;
}

void stopAdministration(_ZOZOdistribdata *d)
{
    if (!d->adminRunning)
        return;
    wakeAll();
    pthread_join(d->adminThread, nullptr);
    d->adminRunning = false;
}

void sendExistingDisplayData()
{
    _ZOZOdistribdata *d = record();
    if (!sends_display_data(d))
        return;
    std::lock_guard<std::mutex> sequence(d->channel(-3).sequence);
    ZOZOForEachDisplayData(send_ready_version, nullptr);
}

void sendShutdown()
{
    _ZOZOdistribdata *d = record();
    if (!sends_display_data(d))
        return;
    std::lock_guard<std::mutex> sequence(d->channel(-3).sequence);
    send_message(ZOZODistribHeader{kShutdownMessage, 0, 0}, nullptr);
}

} // namespace zozo::distrib

using namespace zozo::distrib;

extern "C" {

int ZOZODistribLockDisplayData(void)
{
    _ZOZOdistribdata *d = record();
    if (!sends_display_data(d))
        return 0;
    d->channel(-3).sequence.lock();
    return 1;
}

void ZOZODistribUnlockDisplayData(void)
{
    if (_ZOZOdistribdata *d = record())
        d->channel(-3).sequence.unlock();
}

void ZOZODistribSendDisplayData(int id, const void *data, int size)
{
    if (size < 0)
        size = 0;
    send_message(ZOZODistribHeader{kDisplayDataMessage, static_cast<uint32_t>(id),
                                   static_cast<uint32_t>(size)},
                 data);
}

} // extern "C"
