// The table of networked users as the network thread keeps it: finding and
// adding users, applying received state and exit packets, and removing users
// silent for 60 seconds. Time comes in as an argument, so the 60-second rule
// is tested with any clock.
#ifndef ZOZO_NET_USER_TABLE_H
#define ZOZO_NET_USER_TABLE_H

#include "net/packet.h"
#include "net/repeated_warning.h"
#include "zozo_net.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zozo::net {

constexpr double kUserTimeout = 60.0; // seconds of silence before a user is removed
constexpr float kExitTimestamp = -120.0f;

struct NetCallback {
    ZOZOCALLBACK fn = nullptr;
    void *arg = nullptr;
};

// Where the table lives and the lock that guards it.
// Written by: the network thread (remote entries, swaps, the count beyond 1)
// and the local-user start (the count's first 1), all under `lock`.
// Read by: any thread; the count is an atomic word, records under `lock`.
class UserTable {
  public:
    UserTable(ZOZO_USER_ST **users, unsigned *count, unsigned max, std::mutex *lock)
        : m_users(users), m_count(count), m_max(max), m_lock(lock)
    {
    }

    unsigned count() const { return __atomic_load_n(m_count, __ATOMIC_ACQUIRE); }
    ZOZO_USER_ST *find(const ZOZONETID &id) const; // takes the lock

    // The user with this id, added (with the add-user callback, run without
    // the lock) when it is new and there is room; null when the table is full.
    ZOZO_USER_ST *findOrAdd(const ZOZONETID &id, double now, const NetCallback &added);

    // One packet of the library channel. Packets from `local` and malformed
    // ones change nothing; exit and unknown-type packets never add a user.
    void handleLibPacket(const uint8_t *bytes, size_t length, const ZOZONETID &local, double now,
                         const NetCallback &added);

    // Removes every remote user whose last state packet is `kUserTimeout` or
    // more before `now`, calling the delete-user callback before each leaves.
    void removeDead(double now, const NetCallback &deleted);

  private:
    ZOZO_USER_ST *findLocked(const ZOZONETID &id) const;
    bool refusedBefore(const ZOZONETID &id);

    ZOZO_USER_ST **m_users;
    unsigned *m_count;
    unsigned m_max;
    std::mutex *m_lock;
    std::vector<ZOZONETID> m_refused; // ids already warned about; network thread only
    RepeatedWarning m_unknownType;    // network thread only
};

} // namespace zozo::net

#endif
