// The Scramnet transport: each channel is one segment of the replicated
// block (id 256 + slot), through which data moves in pieces handed over by
// flag words: 512 bytes, or more when the block had memory to spare for the
// channel's wide area.
#ifndef ZOZO_DISTRIB_SCRAMNET_TRANSPORT_H
#define ZOZO_DISTRIB_SCRAMNET_TRANSPORT_H

#include "distrib/distrib.h"

extern "C" {
int ZOZODistribScramnetInit(_ZOZOdistribdata *d, int library);
int ZOZODistribScramnetOpen(_ZOZOdistribdata *d, int channel);
void ZOZODistribScramnetClose(_ZOZOdistribdata *d, int channel);
int ZOZODistribScramnetWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data,
                                     int length);
int ZOZODistribScramnetWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data,
                                     int length);
int ZOZODistribScramnetRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length);
}

namespace zozo::distrib {
// Pieces this process has written to the block (any channel), for tests.
long scramnetPiecesSent();
// The largest piece of an opened Scramnet channel, 0 for any other channel.
int scramnetPieceBytes(int channel);
} // namespace zozo::distrib

#endif
