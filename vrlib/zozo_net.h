/* Networked users: copies of a program at several sites share their users
 * (head, wands, buttons, valuators) and the application's own data packets
 * over multicast, a TCP relay or a UDP relay. Entry 0 of the user table is
 * always the local user; the others are remote copies heard from. */
#ifndef ZOZO_NET_H
#define ZOZO_NET_H

#include "zozo_core.h"
#include "zozo_records.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A copy's identity: the IPv4 address of its master node's host (network
 * byte order, as the resolver gives it) and the master's process id. Two ids
 * are the same copy only when both words are equal. */
typedef struct {
    uint32_t addr;
    uint32_t pid;
} ZOZONETID;

/* One networked user, in the network arena.
 * Remote users (entries 1..): written by the network thread only, under the
 * user lock (ZOZONetLockUsers). The local user (entry 0): written by the
 * display thread that publishes the sensors, under the same lock.
 * Readers that want a record whole take the lock; a reader without it may see
 * a record while a packet is being applied. */
struct ZOZO_USER_ST {
    ZOZONETID id;
    float timestamp; /* local runtime time of the last state packet (remote) or update (local) */
    uint32_t num_sensors;
    ZOZO_SENSOR_ST sensor[ZOZO_MAX_SENSORS]; /* x, y, z, azim, elev, roll; navigated world frame */
    ZOZO_CONTROLLER_ST controller;
    void *app_data; /* the application's; the runtime only clears it when a user is added */
};

/* The user table and the number of entries in use; null and 0 while there is
 * no table (before ZOZOConfigure, after the network has stopped). */
ZOZO_USER_ST **ZOZONetUserTable(void);
unsigned int ZOZONetNumUsers(void);
#define ZOZOUser (ZOZONetUserTable())
#define ZOZONumUsers (ZOZONetNumUsers())

/* Held while the network thread applies a packet or removes a user and while
 * the local user is updated. Never call ZOZONetSend while holding it. */
void ZOZONetLockUsers(void);
void ZOZONetUnlockUsers(void);

/* Application data: sent to every other copy; received through the ring
 * (ZOZONetReceive) or the application-data callback. */
void ZOZONetSend(void *data, int size);
int ZOZONetReceive(void *buffer, int size, ZOZO_USER_ST **user);
/* As ZOZONetSend, but sent in stealth mode too: a copy that only listens
 * asks the others for what it missed. The local user's state is still never
 * broadcast; the copies asked see the sender as a user without sensors. */
void ZOZONetSendRequest(void *data, int size);
ZOZO_USER_ST *ZOZONetFindUser(ZOZONETID id);

/* Whether this copy talks to the others: 1 once the network thread has
 * opened its transport (joined the group, connected to or registered with
 * the relay), -1 once that failed or the thread has stopped, 0 before (or
 * without networking). Any thread. */
int ZOZONetTransportState(void);

/* Callbacks, run by the network thread (also reachable through
 * ZOZOAddCallback with the ZOZO_NET..._CALLBACK kinds):
 *   add-user:    fn(user, arg, 0, 0, 0) when a remote user first appears;
 *   delete-user: fn(user, arg, 0, 0, 0) before a user leaves the table;
 *   app-data:    fn(user, data, (void *)(intptr_t)length, arg, 0) instead of the ring. */
void ZOZONetAddAddUserCallback(ZOZOCALLBACK fn, void *arg);
void ZOZONetAddDeleteUserCallback(ZOZOCALLBACK fn, void *arg);
void ZOZONetAddAppDataCallback(ZOZOCALLBACK fn, void *arg);

#ifdef __cplusplus
}
#endif

#endif
