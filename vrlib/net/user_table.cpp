// The networked users' table; see user_table.h.
#include "net/user_table.h"

#include "zozo_core.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zozo::net {

namespace {

// A table-full warning is given once per refused copy: its packets keep
// coming every update interval and would fill the log. The memory is bounded.
constexpr size_t kRefusedMemory = 256;

// Runs a user callback with only the user and the callback's own argument; the three remaining
// slots are always null. An unset callback does nothing.
void call(const NetCallback &cb, ZOZO_USER_ST *user)
{
    if (cb.fn)
        cb.fn(user, cb.arg, nullptr, nullptr, nullptr);
}

} // namespace

// Scans the first count() slots in order, including slot 0, and returns the first match or null.
// The caller must already hold `m_lock`.
ZOZO_USER_ST *UserTable::findLocked(const ZOZONETID &id) const
{
    const unsigned n = count();
    for (unsigned i = 0; i < n; i++)
        if (sameId(m_users[i]->id, id))
            return m_users[i];
    return nullptr;
}

ZOZO_USER_ST *UserTable::find(const ZOZONETID &id) const
{
    std::lock_guard<std::mutex> hold(*m_lock);
    return findLocked(id);
}

// Remembers an id the first time it is refused and returns false for it, so the caller warns once.
// Once 256 ids are held, no new id is stored, and further new ids get false on every call.
bool UserTable::refusedBefore(const ZOZONETID &id)
{
    for (const ZOZONETID &r : m_refused)
        if (sameId(r, id))
            return true;
    if (m_refused.size() < kRefusedMemory)
        m_refused.push_back(id);
    return false;
}

// Lookup and insertion happen under one lock, so two adds of the same id cannot both take a slot.
// The slot's record already exists in `m_users`; only the fields that describe the user are reset.
ZOZO_USER_ST *UserTable::findOrAdd(const ZOZONETID &id, double now, const NetCallback &added)
{
    ZOZO_USER_ST *user = nullptr;
    {
        std::lock_guard<std::mutex> hold(*m_lock);
        if ((user = findLocked(id)) != nullptr)
            return user;
        const unsigned n = count();
        if (n < m_max) {
            user = m_users[n];
            user->app_data = nullptr;
            user->num_sensors = 0;
            user->controller.num_buttons = 0;
            user->controller.num_valuators = 0;
            user->id = id;
            // A user first heard through application data has not sent a
            // state packet yet; its silence is counted from now.
            user->timestamp = static_cast<float>(now);
            // The count is raised only after the record is filled. A reader that loads the count
            // with acquire ordering therefore never sees a slot that is still half-written.
            __atomic_store_n(m_count, n + 1, __ATOMIC_RELEASE);
        }
    }
    if (!user) {
        if (!refusedBefore(id))
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZONetAddUser): Too many remote users! (max is %u)\n",
                        m_max);
        return nullptr;
    }
    // The add-user callback runs after the lock is released. It may therefore call `find`, which
    // takes the lock again.
    call(added, user);
    return user;
}

// Packets are handled in this order. Malformed packets and our own echoes are dropped. Unknown
// types only feed the rate-limited warning. An exit packet only marks a known user. A state packet
// may add its sender and then updates it.
void UserTable::handleLibPacket(const uint8_t *bytes, size_t length, const ZOZONETID &local,
                                double now, const NetCallback &added)
{
    LibPacket packet;
    const ParseResult kind = parseLibPacket(bytes, length, &packet);
    if (kind == ParseResult::Malformed || sameId(packet.id, local))
        return;
    if (kind == ParseResult::Unknown) {
        long unsaid = 0;
        switch (m_unknownType.note(&unsaid)) {
        case RepeatedWarning::InFull:
            ZOZOFPrintf(
                stderr, "VURE WARNING (ZOZONetProcessPacket): unknown packet type %d ignored%s\n",
                packet.type, m_unknownType.lastInFull() ? " (more of these are only counted)" : "");
            break;
        case RepeatedWarning::Count:
            ZOZOFPrintf(stderr,
                        "VURE WARNING (ZOZONetProcessPacket): %ld more packets of unknown types "
                        "ignored\n",
                        unsaid);
            break;
        case RepeatedWarning::Nothing: break;
        }
        return;
    }
    if (kind == ParseResult::Exit) {
        std::lock_guard<std::mutex> hold(*m_lock);
        if (ZOZO_USER_ST *user = findLocked(packet.id))
            user->timestamp = kExitTimestamp; // the next dead-user pass removes it
        return;
    }
    ZOZO_USER_ST *user = findOrAdd(packet.id, now, added);
    if (!user)
        return;
    // `findOrAdd` released the lock, so it is taken again before the record is written.
    std::lock_guard<std::mutex> hold(*m_lock);
    user->timestamp = static_cast<float>(now);
    applyStatePacket(packet, user);
}

// Starts at index 1, so slot 0 is never removed. A removed user is swapped with the last one and
// `i` stays put, so the moved entry is checked too. For example, with [L,A,B,C] and B dead, the
// table becomes [L,A,C,B], the count becomes 3, and C is checked at index 2.
void UserTable::removeDead(double now, const NetCallback &deleted)
{
    unsigned i = 1;
    while (i < count()) {
        ZOZO_USER_ST *user = m_users[i];
        float stamp;
        {
            std::lock_guard<std::mutex> hold(*m_lock);
            stamp = user->timestamp;
        }
        if (now - stamp < kUserTimeout) {
            i++;
            continue;
        }
        // The delete-user callback runs without the lock and before the slot is swapped away, so
        // the user is still in place while it runs.
        call(deleted, user);
        std::lock_guard<std::mutex> hold(*m_lock);
        const unsigned last = count() - 1;
        if (i != last)
            std::swap(m_users[i], m_users[last]);
        __atomic_store_n(m_count, last, __ATOMIC_RELEASE);
        // A copy that left makes room: it may be warned about again later.
        m_refused.clear();
    }
}

} // namespace zozo::net
