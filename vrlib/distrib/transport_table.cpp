// The transport table: one row per transport, each transport in a file pair
// of its own. The search stops at the row whose id is 0.
#include "distrib/distrib.h"
#include "distrib/scramnet_transport.h"
#include "distrib/tcp_transport.h"
#include "distrib/udp_transport.h"

const ZOZODistribProtocol ZOZODistribProtocolTable[] = {
    {ZOZO_DIST_SCRAMNET, ZOZODistribScramnetInit, ZOZODistribScramnetOpen, ZOZODistribScramnetClose,
     ZOZODistribScramnetWriteToSlaves, ZOZODistribScramnetWriteToMaster, ZOZODistribScramnetRead},
    {ZOZO_DIST_TCP, ZOZODistribTCPInit, ZOZODistribTCPOpen, ZOZODistribTCPClose,
     ZOZODistribTCPWriteToSlaves, ZOZODistribTCPWriteToMaster, ZOZODistribTCPRead},
    {ZOZO_DIST_UDP, ZOZODistribUDPInit, ZOZODistribUDPOpen, ZOZODistribUDPClose,
     ZOZODistribUDPWriteToSlaves, ZOZODistribUDPWriteToMaster, ZOZODistribUDPRead},
    {ZOZO_NULL, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ZOZODistribProtocol *ZOZODistribFindProtocol(ZOZOID id)
{
    if (id == ZOZO_NULL)
        return nullptr;
    for (const ZOZODistribProtocol *row = ZOZODistribProtocolTable; row->id != ZOZO_NULL; row++)
        if (row->id == id)
            return row;
    return nullptr;
}

static_assert(sizeof ZOZODistribProtocolTable / sizeof ZOZODistribProtocolTable[0] ==
                  zozo::distrib::kTransportRows + 1,
              "one transport state per row of the table");
