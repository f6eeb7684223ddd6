// The application's side of the network: sending and receiving application
// data, finding users, registering the three callbacks.
#include "net/net_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace zozo::net;

namespace {

// Writes one callback and its argument through a pair of member pointers, under callbackLock, so
// the network thread, copying under the same lock, never sees a function with another's argument.
void setCallback(const char *name, ZOZOCALLBACK _ZOZOnetdata::*fn, void *_ZOZOnetdata::*arg,
                 ZOZOCALLBACK f, void *a)
{
    if (!ZOZOptr) {
        ZOZOFPrintf(stderr, "VURE ERROR (%s): called before ZOZOConfigure\n", name);
        return;
    }
    Use use;
    // A null network record means the arena was made with networking off, so registration is
    // dropped without a message.
    if (!use || !ZOZOptr->net)
        return; // networking is off
    Control &c = control();
    std::lock_guard<std::mutex> hold(c.callbackLock);
    ZOZOptr->net->*fn = f;
    ZOZOptr->net->*arg = a;
}

// ZOZONetSend and ZOZONetSendRequest: the same path, but only a request may
// leave a copy in stealth mode.
void sendData(void *data, int size, bool request)
{
    if (!ZOZOSync || !ZOZOSync->Initted) {
        ZOZOFPrintf(stderr, "VURE WARNING: %s called before ZOZOInit\n",
                    request ? "ZOZONetSendRequest" : "ZOZONetSend");
        return;
    }
    if (ZOZOConfig->Network == ZOZO_NULL)
        return;
    // A size of 0 with null data passes and is sent as an empty packet behind the id.
    if (size < 0 || (size > 0 && !data)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONetSend): no data to send (size %d)\n", size);
        return;
    }
    // A negative update interval is stealth mode, where only ZOZONetSendRequest gets through.
    if (ZOZOConfig->NetworkUpdateInterval < 0.0f && !request) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZONetSend called in stealth mode; ignored\n");
        return;
    }
    // A sender use is counted in sendersInside, so teardown can release it from the semaphore wait
    // instead of leaving it blocked.
    Use use(true);
    if (!use || !ZOZOptr->net)
        return;
    _ZOZOnetdata *net = ZOZOptr->net;
    if (!__atomic_load_n(&net->running, __ATOMIC_ACQUIRE))
        return;
    // Data beyond the buffer is cut: with bufferSize 1024, a 1500-byte send goes out as its first
    // 1024 bytes.
    if (size > net->bufferSize) {
        ZOZOFPrintf(stderr,
                    "VURE WARNING (ZOZONetSend): data larger than buffer size; sending only %d "
                    "bytes\n",
                    net->bufferSize);
        size = net->bufferSize;
    }
    // The network thread sends directly, since the semaphore it would wait on is one that only
    // this thread lets senders through.
    if (onNetworkThread()) {
        sendAppPacket(net, data, size);
        return;
    }
    // Knock, wait for the network thread to let this sender in, fill the
    // outgoing buffer, and tell it the data is there.
    control().announcedSenders++;
    wakeNetworkThread();
    ZOZOipcPSema(ZOZOptr, net->sendRequestSema);
    // The data goes after the id bytes at the front of outBuffer; the network thread reads
    // outBuffer and outLength only after sendReadySema is posted.
    if (size > 0)
        std::memcpy(net->outBuffer + kIdBytes, data, static_cast<size_t>(size));
    net->outLength = size;
    ZOZOipcVSema(ZOZOptr, net->sendReadySema);
}

} // namespace

extern "C" {

void ZOZONetSend(void *data, int size) { sendData(data, size, false); }

void ZOZONetSendRequest(void *data, int size) { sendData(data, size, true); }

int ZOZONetReceive(void *buffer, int size, ZOZO_USER_ST **user)
{
    if (!ZOZOSync || !ZOZOSync->Initted) {
        ZOZOFPrintf(stderr, "VURE WARNING: ZOZONetReceive called before ZOZOInit\n");
        return 0;
    }
    Use use;
    if (!use || !ZOZOptr->net)
        return 0;
    _ZOZOnetdata *net = ZOZOptr->net;
    Control &c = control();
    std::lock_guard<std::mutex> readers(c.readerLock);
    // readerLock lets one reader at a time take and free the slot at readIndex.
    const int slot = net->readIndex;
    const int length = __atomic_load_n(&net->ringLength[slot], __ATOMIC_ACQUIRE);
    if (length == 0)
        return 0;
    const unsigned char *packet = net->ringBuffer[slot];
    ZOZONETID id;
    std::memcpy(&id, packet, kIdBytes);
    int copied = 0;
    // Packets carrying the local id are dropped without copying, but their slot is still freed, so
    // the call returns 0.
    if (!sameId(id, c.localId)) {
        // A buffer smaller than the packet gets its first bytes: size 100 against length 300
        // copies 100 and the other 200 are lost.
        copied = std::clamp(size, 0, length);
        if (buffer && copied > 0)
            std::memcpy(buffer, packet + kIdBytes, static_cast<size_t>(copied));
        else
            copied = 0;
        // user is left untouched for a dropped local packet.
        if (user)
            *user = c.table ? c.table->find(id) : nullptr;
    }
    __atomic_store_n(&net->ringLength[slot], 0, __ATOMIC_RELEASE);
    // The index wraps: with four slots, slot 3 is followed by slot 0.
    net->readIndex = (slot + 1) % net->numBuffers;
    return copied;
}

ZOZO_USER_ST *ZOZONetFindUser(ZOZONETID id)
{
    Use use;
    if (!use || !control().table)
        return nullptr;
    return control().table->find(id);
}

void ZOZONetAddAddUserCallback(ZOZOCALLBACK fn, void *arg)
{
    setCallback("ZOZONetAddAddUserCallback", &_ZOZOnetdata::addUserFn, &_ZOZOnetdata::addUserArg,
                fn, arg);
}

void ZOZONetAddDeleteUserCallback(ZOZOCALLBACK fn, void *arg)
{
    setCallback("ZOZONetAddDeleteUserCallback", &_ZOZOnetdata::deleteUserFn,
                &_ZOZOnetdata::deleteUserArg, fn, arg);
}

void ZOZONetAddAppDataCallback(ZOZOCALLBACK fn, void *arg)
{
    setCallback("ZOZONetAddAppDataCallback", &_ZOZOnetdata::appDataFn, &_ZOZOnetdata::appDataArg,
                fn, arg);
}

void ZOZONetAddCallback(ZOZOID type, ZOZOCALLBACK fn, void *data)
{
    // Any other type is ignored without a message.
    switch (type) {
    case ZOZO_NETADDUSER_CALLBACK: ZOZONetAddAddUserCallback(fn, data); break;
    case ZOZO_NETDELETEUSER_CALLBACK: ZOZONetAddDeleteUserCallback(fn, data); break;
    case ZOZO_NETAPPDATA_CALLBACK: ZOZONetAddAppDataCallback(fn, data); break;
    default: break;
    }
}

} // extern "C"
