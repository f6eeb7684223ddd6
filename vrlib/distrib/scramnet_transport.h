// The Scramnet transport: each channel is one segment of the replicated
// block (id 256 + slot), through which data moves in pieces of 512 bytes
// handed over by flag words.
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
} // namespace zozo::distrib

#endif
