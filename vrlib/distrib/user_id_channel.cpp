// Channel -4: the networked-user id of the whole display. The master hands
// its 8 bytes to every slave once, so that all nodes of one display are one
// user to the copies at other sites. Both sides use the channel once and
// close it.
//
// The exchange runs at the start of the network thread or at the first frame
// end of the display thread, and ZOZOHalt joins both before it wakes the
// node's waits: so every wait here also ends when Quit is set, and a master
// whose slaves never come for the id (a slave without networking) still
// exits. What a slave reads is only taken when it is the whole id.
#include <cstring>

#include "distrib/distrib.h"
#include "distrib/peer.h"

using namespace zozo::distrib;

namespace {

constexpr int kIdChannel = -4;

} // namespace

extern "C" {

int ZOZODistribShareUserID(void *id, int length)
{
    _ZOZOdistribdata *d = record();
    if (!id || length <= 0)
        return ZOZO_DISTRIB_ID_NO_CHANNEL;
    QuitEndsWaits untilQuit;
    if (!ZOZODistribOpenConnection(kIdChannel))
        return ZOZO_DISTRIB_ID_ENDED;
    if (!d || !d->channelTransport[slotOf(kIdChannel)].load(std::memory_order_acquire)) {
        // Not distributed, a single node, or no application transport.
        return d && !d->master() ? ZOZO_DISTRIB_ID_NO_CHANNEL : ZOZO_DISTRIB_ID_DONE;
    }
    int result = ZOZO_DISTRIB_ID_DONE;
    if (d->master()) {
        if (!writeAll(kIdChannel, id, length))
            result = ZOZO_DISTRIB_ID_ENDED;
    } else {
        unsigned char received[64];
        const int asked = length < static_cast<int>(sizeof received) ? length : sizeof received;
        const int got = readFrom(kIdChannel, kMasterNode, received, asked);
        if (got <= 0)
            result = ZOZO_DISTRIB_ID_ENDED;
        else if (got != length)
            result = ZOZO_DISTRIB_ID_SHORT;
        else
            std::memcpy(id, received, static_cast<size_t>(got));
    }
    ZOZODistribCloseConnection(kIdChannel);
    return result;
}

} // extern "C"
