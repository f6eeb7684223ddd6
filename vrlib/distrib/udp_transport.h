// The UDP transport: one datagram socket per channel. The master binds base
// port + slot and learns each slave's address from the node id the slave
// sends it; a slave talks only to the master's address.
#ifndef ZOZO_DISTRIB_UDP_TRANSPORT_H
#define ZOZO_DISTRIB_UDP_TRANSPORT_H

#include "distrib/distrib.h"

extern "C" {
int ZOZODistribUDPInit(_ZOZOdistribdata *d, int library);
int ZOZODistribUDPOpen(_ZOZOdistribdata *d, int channel);
void ZOZODistribUDPClose(_ZOZOdistribdata *d, int channel);
int ZOZODistribUDPWriteToSlaves(_ZOZOdistribdata *d, int channel, const void *data, int length);
int ZOZODistribUDPWriteToMaster(_ZOZOdistribdata *d, int channel, const void *data, int length);
int ZOZODistribUDPRead(_ZOZOdistribdata *d, int channel, int node, void *buffer, int length);
}

#endif
