/* Cluster distribution: one display driven by several nodes, each running the
 * same program. Node 0 is the master: it alone reads the trackers and input
 * devices, and every frame it sends the slaves its tracking, navigation,
 * input-device state and frame time; all nodes meet at a barrier so that they
 * draw the same frame. Display data passed on the master reaches the slaves
 * whole and is switched in at the same frame number on every node.
 *
 * Channels are numbered -4 .. 31. The runtime uses -1 (frame record and frame
 * barrier), -2 (start-up and callback registrations), -3 (display data and
 * shutdown) and -4 (networked-user id); applications may use 0 .. 31. Each
 * channel is used by one thread at a time on each node. */
#ifndef ZOZO_DISTRIB_H
#define ZOZO_DISTRIB_H

#include "zozo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOZO_DISTRIB_MIN_CHANNEL (-4)
#define ZOZO_DISTRIB_MAX_CHANNEL 31
#define ZOZO_DISTRIB_NUM_CHANNELS 36 /* channel c uses slot c + 4 and port base + slot */
#define ZOZO_DISTRIB_MAX_NODES 32
#define ZOZO_DISTRIB_FRAME_BYTES 2312 /* the per-frame record, host byte order */

/* Roles. */
int ZOZODistribMaster(void);   /* 1 without distribution or on node 0 */
int ZOZODistribNumNodes(void); /* node count, 1 when not distributed */

/* Ends the whole display as Escape in the master's window does: on the
 * master, or a node alone, Escape goes down in the device table as if held
 * (the application's loop sees it at the next frame, and on a cluster every
 * slave with it); a slave asks the master for it at its next frame barrier.
 * For an application's stop signals: call it from the application's loop,
 * not from a signal handler. */
void ZOZODistribRequestStop(void);

/* Life cycle (called by ZOZOConfigure, ZOZOInit and ZOZOHalt). */
void ZOZODistribConfigure(ZOZO_ST *zozo);
void ZOZODistribInit(ZOZO_ST *zozo);
void ZOZODistribExit(ZOZO_ST *zozo);
void ZOZODistribCleanup(void);

/* Channels. Open returns 1 when the channel has no transport, else the
 * transport's result (1 on success). Write does nothing on a channel that
 * was not opened; on the master it goes to every slave, on a slave to the
 * master. Read returns the bytes read (0 on a channel that was not opened,
 * or when the node is shutting down); on the master it takes the data of
 * one slave. The barrier is passed by every node: the master reads exactly
 * one byte from each slave, in node-id order, then releases them all. */
int ZOZODistribOpenConnection(int channel);
void ZOZODistribCloseConnection(int channel);
void ZOZODistribWrite(int channel, const void *data, int length);
int ZOZODistribRead(int channel, void *buffer, int length);
void ZOZODistribBarrier(int channel);

/* The per-frame record: the master fills and sends it, slaves receive it
 * (with acknowledge set, each slave answers one byte); every node then
 * takes frame time, navigation, device state and tracking from it. */
void ZOZODistribUpdateFrameData(ZOZO_ST *zozo, int acknowledge);
void ZOZODistribSaveFrameData(ZOZO_ST *zozo);

/* How long a running node waits for a peer before it gives up with a
 * message naming the peer and ends with status 1. Default 10 s; the
 * environment variable ZOZO_DISTRIB_TIMEOUT (seconds) sets it at start-up.
 * A peer that disconnects is seen at once. Start-up waits (connecting,
 * accepting) are not bounded. */
void ZOZODistribSetTimeout(double seconds);
double ZOZODistribGetTimeout(void);

#ifdef __cplusplus
}
#endif

#endif
