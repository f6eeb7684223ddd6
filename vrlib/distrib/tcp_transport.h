// The TCP transport: on each channel the master keeps one connection per
// slave, filed under the node id the slave announces when it connects to
// base port + slot.
#ifndef ZOZO_DISTRIB_TCP_TRANSPORT_H
#define ZOZO_DISTRIB_TCP_TRANSPORT_H

#include "distrib/distrib.h"

extern "C" {
int ZOZODistribTCPInit(_ZOZOdistribdata *d, int library);
int ZOZODistribTCPOpen(_ZOZOdistribdata *d, int channel);
void ZOZODistribTCPClose(_ZOZOdistribdata *d, int channel);
int ZOZODistribTCPWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data, int length);
int ZOZODistribTCPWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data, int length);
int ZOZODistribTCPRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length);
}

#endif
