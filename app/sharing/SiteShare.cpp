/*
 * Implements SiteShare. Local carves enter through carvedHere, which records them in the shared
 * BlockCells and queues them to send. Packets from other copies enter through received on the
 * network thread; their new cells go to BlockCells and to the incoming queue that takeIncoming
 * drains. The sender thread runs run until stop: each pass reads the ledger once, builds carve,
 * pointer, digest, region-state or request messages, and sends them with m_lock released.
 * Per-region clocks (changed, pushed, lagging, asked) and each peer's last digests decide which
 * regions are pushed or asked for.
 */
#include "SiteShare.h"

#include "BlockMessage.h"
#include "Tool.h"
#include "UserKey.h"
#include "Wire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Sentinels for the per-region clocks. kLongAgo makes every `t - x` test pass from the first pass.
// kNotLagging is a separate value that requestsToSend compares by equality to mean that no gap is
// being timed.
constexpr double kLongAgo = -1e9;
constexpr double kNotLagging = -2e9;
// Cap on tracked peers and remote pointers, so packets from many ids cannot grow the maps without
// bound. Past it, new senders are ignored until an entry is erased.
constexpr std::size_t kMaxPeers = 256;
// A change this old counts as settled for the progress line.
constexpr double kSettled_s = 0.3;

// Sixteen lowercase hex digits, zero padded: 255 gives 00000000000000ff.
std::string hex(std::uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

// Fills each empty option with the runtime default, so the rest of the class calls send, clock,
// say, warn and self without checks. The reader is taken from the cells, shared or own, as the
// object is built, so markChanged sees every later change.
SiteShare::SiteShare(const Options &options, std::shared_ptr<BlockCells> cells)
    : m_options(options), m_cells(cells ? std::move(cells) : std::make_shared<BlockCells>()),
      m_reader(m_cells->addReader())
{
    if (!m_options.send)
        m_options.send = [](const void *data, int size) {
            ZOZONetSend(const_cast<void *>(data), size);
        };
    if (!m_options.clock)
        m_options.clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    if (!m_options.say)
        m_options.say = [](const std::string &line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    if (!m_options.warn)
        m_options.warn = [](const std::string &line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    if (!m_options.self)
        m_options.self = [] {
            // {0, 0} means not yet known; run keeps asking until either field is nonzero.
            ZOZONETID id{0, 0};
            ZOZONetLockUsers();
            ZOZO_USER_ST **users = ZOZONetUserTable();
            if (users && ZOZONetNumUsers() > 0 && users[0])
                id = users[0]->id;
            ZOZONetUnlockUsers();
            return id;
        };
    // A limit below blockmsg::kMinPacket is raised to it before any message is built.
    m_options.packet_limit = std::max(m_options.packet_limit, blockmsg::kMinPacket);
    // All clocks start long ago, so the first pass may push or report at once.
    m_changed_at.fill(kLongAgo);
    m_pushed_at.fill(kLongAgo);
    m_lagging_since.fill(kNotLagging);
    m_asked_at.fill(kLongAgo);
}

// Joins the sender thread before members are destroyed, so run cannot touch freed state.
SiteShare::~SiteShare() { stop(); }

double SiteShare::now() const { return m_options.clock(); }

void SiteShare::start()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A second start while the thread runs does nothing. After stop has joined it, a new thread
    // starts with m_stopping cleared.
    if (m_sender.joinable())
        return;
    m_stopping = false;
    m_sender = std::thread([this] { run(); });
}

void SiteShare::stop()
{
    {
        // Setting the flag under the lock keeps the sender's wait predicate from missing it
        // between checking and sleeping.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The join happens outside m_lock because run needs the lock until it returns, flushOutgoing
    // included.
    if (m_sender.joinable())
        m_sender.join();
}

void SiteShare::markChanged(double t)
{
    // Bit r stands for region r. Each set bit stamps that region's change time with t, which holds
    // off pushes of it for quiet_s and delays the settled line.
    const std::uint64_t changed = m_cells->takeChanged(m_reader);
    for (int r = 0; r < BlockLedger::kRegions; ++r)
        if (changed & (std::uint64_t(1) << r))
            m_changed_at[std::size_t(r)] = t;
}

void SiteShare::carvedHere(const CarveCell &carve)
{
    if (!BlockLedger::validCarve(carve))
        return;
    // The clock callback runs before m_lock is taken.
    const double t = now();
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // remove returns how many cells were newly removed. Zero means this copy already knew them
        // all, so a carve repeated in the same spot is neither queued nor sent.
        if (m_cells->remove(carve) == 0)
            return;
        markChanged(t);
        if (m_options.send_enabled) {
            // The canonical form is queued. In stealth the cells are still recorded, but nothing
            // is queued and the sender is not woken.
            m_outgoing.push_back(Tool::canonical(carve));
            wake = true;
        }
    }
    if (wake)
        m_wake.notify_all();
}

std::vector<CarveCell> SiteShare::takeIncoming()
{
    std::vector<CarveCell> out;
    std::lock_guard<std::mutex> hold(m_lock);
    // Swapping hands over the whole queue in arrival order and leaves it empty. The flag is
    // cleared under the same lock, and received sets it again under that lock for newer carves.
    out.swap(m_incoming);
    m_incoming_waiting.store(false, std::memory_order_release);
    return out;
}

void SiteShare::setLocalPointer(const float position_mm[3], float radius_mm, bool shown,
                                ToolShape shape)
{
    const float far = wire::kMaxPointerDistance_mm;
    float p[3];
    // Non-finite coordinates become 0 and the rest are clamped to plus or minus
    // kMaxPointerDistance_mm; Tool::bounded limits the radius the same way.
    for (int i = 0; i < 3; ++i)
        p[i] = std::isfinite(position_mm[i]) ? std::clamp(position_mm[i], -far, far) : 0.0f;
    const float r = Tool::bounded(radius_mm);
    std::lock_guard<std::mutex> hold(m_lock);
    // Motion below a hundredth of a millimetre is not worth a packet.
    bool moved = shown != m_pointer_shown || r != m_pointer_radius || shape != m_pointer_shape;
    for (int i = 0; i < 3; ++i)
        moved = moved || std::fabs(p[i] - m_pointer[i]) > 0.01f;
    if (!moved)
        return;
    // Only a real move updates the stored point, so slow drift adds up against the last sent
    // position until it passes 0.01 mm.
    for (int i = 0; i < 3; ++i)
        m_pointer[i] = p[i];
    m_pointer_radius = r;
    m_pointer_shape = shape;
    m_pointer_shown = shown;
    // The dirty flag lets run send at the pointer period instead of waiting for the refresh.
    m_pointer_dirty = true;
}

void SiteShare::warnBad(const ZOZONETID &from, const std::string &why)
{
    long n = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Counted under the lock, printed after it. The first ten are printed, then the 100th,
        // 200th and so on.
        n = ++m_stats.bad_messages;
    }
    // Each of the first ten, then one in a hundred: a flood of bad packets
    // must not flood the terminal as well.
    if (n <= 10 || n % 100 == 0)
        m_options.warn("WARNING: (SiteShare::received) dropped a bad block message from copy " +
                       std::to_string(from.addr) + " " + std::to_string(from.pid) + ": " + why +
                       " (" + std::to_string(n) + " dropped so far)");
}

void SiteShare::received(const ZOZONETID &from, const void *data, std::size_t length)
{
    blockmsg::Message m;
    std::string why;
    // Parsing happens before the lock. A message that does not parse is counted and warned about,
    // and changes nothing.
    if (!blockmsg::read(data, length, &m, &why)) {
        warnBad(from, why);
        return;
    }
    const double t = now();
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const int every = m_options.drop_every_nth_message;
        // Test switch: with every = 3, the 3rd, 6th, 9th and so on messages of any type are
        // dropped before their type is looked at.
        if (every > 0 && ++m_messages_received % every == 0) {
            ++m_stats.dropped_on_purpose;
            return;
        }
        switch (m.type) {
        case blockmsg::kCarves: {
            const int n = m_options.drop_every_nth_carve_message;
            if (n > 0 && ++m_carve_messages_received % n == 0) {
                ++m_stats.dropped_on_purpose;
                return;
            }
            // Every carve counts as received. Only one that removed cells this copy lacked counts
            // as accepted and is queued for the scene, so duplicates stop here.
            for (const CarveCell &c : m.carves) {
                ++m_stats.carves_received;
                if (m_cells->remove(c) == 0)
                    continue;
                ++m_stats.carves_accepted;
                m_incoming.push_back(Tool::canonical(c));
            }
            // Stamps the regions just changed (and changes recorded by another replication) so
            // they stay quiet before being pushed.
            markChanged(t);
            break;
        }
        case blockmsg::kDigest: {
            auto found = m_peers.find(userKey(from));
            if (found == m_peers.end()) {
                // A new peer past kMaxPeers is ignored without waking the sender.
                if (m_peers.size() >= kMaxPeers)
                    return;
                found = m_peers.emplace(userKey(from), Peer{}).first;
            }
            Peer &peer = found->second;
            // A digest message covers regions from first_region on; only that slice is overwritten
            // and the others keep their earlier values.
            for (std::size_t i = 0; i < m.digests.size(); ++i)
                peer.digests[std::size_t(m.first_region) + i] = m.digests[i];
            peer.id = from;
            peer.known = true;
            // heard_at feeds forgetSilentPeers. Only digests refresh it, so a peer that sends only
            // carves or pointers is forgotten after peer_timeout_s.
            peer.heard_at = t;
            m_digest_heard = true;
            wake = true;
            break;
        }
        case blockmsg::kRegionState:
            for (const auto &region : m.regions) {
                ++m_stats.regions_received;
                // Each entry is a mask of the region's removed cells; only the cubes new to this
                // copy go to the scene queue.
                for (const CarveCell &c : BlockLedger::cubesOfMask(region.first, region.second))
                    if (m_cells->remove(c) > 0)
                        m_incoming.push_back(c);
            }
            markChanged(t);
            break;
        case blockmsg::kPointer: {
            // A new pointer past kMaxPeers is dropped; a known one is updated, and its map entry
            // is created on first use.
            if (m_pointers.size() >= kMaxPeers && !m_pointers.count(userKey(from)))
                return;
            RemotePointer &p = m_pointers[userKey(from)];
            p.id = from;
            for (int i = 0; i < 3; ++i)
                p.position_mm[i] = m.position_mm[i];
            p.radius_mm = m.radius_mm;
            p.shape = m.shape;
            p.shown = m.shown;
            break;
        }
        case blockmsg::kRequest:
            // Only the copy asked answers: the others' answers would only
            // repeat it.
            if (!m_options.send_enabled || m.to.addr != m_self.addr || m.to.pid != m_self.pid)
                break;
            ++m_stats.requests_received;
            // Masks are merged. regionsToPush clears each bit when it pushes that region or finds
            // it has no removed cells.
            m_requested |= m.wanted;
            m_request_heard = true;
            wake = true;
            break;
        }
        // Set under the lock once the queue holds carves, for hasIncoming, which reads it without
        // the lock.
        if (!m_incoming.empty())
            m_incoming_waiting.store(true, std::memory_order_release);
    }
    if (wake)
        m_wake.notify_all();
}

void SiteShare::userLeft(const ZOZONETID &id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Digests and pointer both go; a peer that comes back starts fresh, with unknown digests and
    // no pushes counted.
    m_peers.erase(userKey(id));
    m_pointers.erase(userKey(id));
}

std::vector<RemotePointer> SiteShare::remotePointers() const
{
    std::vector<RemotePointer> out;
    std::lock_guard<std::mutex> hold(m_lock);
    // Copies under the lock, so the display thread gets a snapshot and draws without holding
    // m_lock.
    for (const auto &p : m_pointers)
        out.push_back(p.second);
    return out;
}

int SiteShare::removedCells() const { return m_cells->removedCount(); }

std::uint64_t SiteShare::hashOf(const BlockLedger &ledger)
{
    // Folds each region's count, then its hash, low byte first, with the FNV-1a step (xor a byte,
    // multiply by the prime). Equal digests in every region give equal values. An empty ledger
    // gives a fixed value, which run treats as already reported.
    std::uint64_t h = 14695981039346656037ull;
    for (int r = 0; r < BlockLedger::kRegions; ++r) {
        const RegionDigest d = ledger.digest(r);
        for (std::uint64_t v : {std::uint64_t(d.count), d.hash})
            for (int b = 0; b < 8; ++b) {
                h ^= (v >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
    }
    return h;
}

std::uint64_t SiteShare::blockHash() const
{
    // Needs only the cells' own lock, not m_lock.
    return m_cells->read([](const BlockLedger &ledger) { return hashOf(ledger); });
}

SiteShare::Stats SiteShare::stats() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stats;
}

bool SiteShare::shouldPush(const RegionDigest &mine, const RegionDigest &theirs)
{
    // Example: mine {5, a} against theirs {3, b} pushes; {3, b} against {5, a} does not, because
    // the other side pushes; {4, a} against {4, b} pushes from both sides.
    return mine.count > 0 && theirs != mine && mine.count >= theirs.count;
}

void SiteShare::forgetSilentPeers(double t)
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        // With the default 3 s, a peer last heard at 10.0 is erased at the first pass after 13.0,
        // which stops pushes to it.
        if (t - it->second.heard_at > m_options.peer_timeout_s)
            it = m_peers.erase(it);
        else
            ++it;
    }
}

std::vector<int> SiteShare::regionsToPush(const BlockLedger &ledger, double t,
                                          std::vector<int> *requested)
{
    std::vector<int> out;
    for (int r = 0; r < BlockLedger::kRegions; ++r) {
        const std::size_t i = std::size_t(r);
        const RegionDigest mine = ledger.digest(r);
        const std::uint64_t bit = std::uint64_t(1) << r;
        // A region this copy has not carved has nothing to give, so a request for it is dropped
        // rather than kept pending.
        if (mine.count == 0) {
            m_requested &= ~bit; // nothing to give
            continue;
        }
        const bool asked = (m_requested & bit) != 0;
        bool behind = false;
        for (const auto &peer : m_peers) {
            const Peer &p = peer.second;
            const RegionDigest theirs = p.digests[i];
            if (!p.known || !shouldPush(mine, theirs))
                continue;
            // A copy that ignored this many pushes of the region does not
            // take them in; a new digest of the region starts again.
            if (theirs == p.pushed_against[i] && p.unanswered[i] >= kMaxUnanswered)
                continue;
            behind = true;
        }
        // A region goes out only if a peer still needs it or it was asked for, and only after
        // quiet_s without change and repush_s since its last push. With the defaults, a region
        // changed at 1.00 is pushed no earlier than 1.10, then not again before 1.60.
        if ((!behind && !asked) || t - m_changed_at[i] < m_options.quiet_s ||
            t - m_pushed_at[i] < m_options.repush_s)
            continue;
        // One push serves every peer. Each peer's counter counts the pushes made while its digest
        // stayed the one last pushed against, capped at 255; a different digest resets it to 1.
        m_pushed_at[i] = t;
        for (auto &peer : m_peers) {
            Peer &p = peer.second;
            const RegionDigest theirs = p.digests[i];
            if (!p.known || !shouldPush(mine, theirs))
                continue;
            if (theirs == p.pushed_against[i]) {
                if (p.unanswered[i] < 255)
                    ++p.unanswered[i];
            } else {
                p.pushed_against[i] = theirs;
                p.unanswered[i] = 1;
            }
        }
        // The push answers the request, which is then forgotten; `requested` lets run count the
        // bytes sent in answer.
        if (asked) {
            m_requested &= ~bit;
            requested->push_back(r);
        }
        out.push_back(r);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> SiteShare::requestsToSend(const BlockLedger &ledger,
                                                                 double t)
{
    // Keyed by the peer's user key, so each peer asked gets one message with its id and a mask of
    // every region wanted from it.
    std::map<std::uint64_t, std::pair<ZOZONETID, std::uint64_t>> ask;
    long regions = 0;
    for (int r = 0; r < BlockLedger::kRegions; ++r) {
        const std::size_t i = std::size_t(r);
        const RegionDigest mine = ledger.digest(r);
        // The copy to ask: one that would push the region to us on seeing
        // our digest, the one with the most cells of it.
        const Peer *best = nullptr;
        for (const auto &peer : m_peers) {
            const Peer &p = peer.second;
            // The peer's digest is passed as `mine`, so the chosen peer is one that would push to
            // this copy. On equal counts the first peer in key order stays.
            if (p.known && shouldPush(p.digests[i], mine) &&
                (!best || p.digests[i].count > best->digests[i].count))
                best = &p;
        }
        if (!best) {
            // No peer holds more, so the lag clock resets and a later gap must again last
            // repush_s.
            m_lagging_since[i] = kNotLagging;
            continue;
        }
        if (m_lagging_since[i] == kNotLagging)
            m_lagging_since[i] = t;
        // Carves on their way close most gaps a digest shows: only a gap
        // that lasts is asked for, and not again before an answer could come.
        if (t - m_lagging_since[i] < m_options.repush_s || t - m_asked_at[i] < m_options.repush_s)
            continue;
        // With repush_s 0.5, a gap first seen at 2.0 is asked for at the first pass from 2.5 on
        // and, if still open, again from 3.0.
        m_asked_at[i] = t;
        auto &entry = ask[userKey(best->id)];
        entry.first = best->id;
        entry.second |= std::uint64_t(1) << r;
        ++regions;
    }
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto &a : ask)
        out.push_back(blockmsg::request(a.second.first, a.second.second));
    m_stats.requests_sent += long(out.size());
    m_stats.regions_requested += regions;
    return out;
}

void SiteShare::sendOne(const std::vector<std::uint8_t> &message)
{
    // The default send waits for the network thread; no caller holds m_lock here.
    m_options.send(message.data(), int(message.size()));
}

void SiteShare::sendAll(const std::vector<std::vector<std::uint8_t>> &messages)
{
    for (const auto &m : messages)
        sendOne(m);
}

void SiteShare::run()
{
    const std::size_t limit = m_options.packet_limit;
    double next_digest = now(); // the first at once: a late joiner asks by it
    double pointer_sent = kLongAgo;
    // Starts at the empty ledger's state, so nothing is printed until the block has changed.
    std::pair<int, std::uint64_t> reported{0, hashOf(BlockLedger())};
    bool self_known = false;
    // The loop holds m_lock except while sending and printing.
    std::unique_lock<std::mutex> lk(m_lock);
    while (!m_stopping) {
        double t = now();
        // Sleeps until the next digest or one pointer period, whichever comes first. Queued
        // carves, a heard digest or request, or stop end the wait early.
        const double wake_at = std::min(next_digest, t + m_options.pointer_period_s);
        auto waiting = [this] {
            return m_stopping || !m_outgoing.empty() || m_digest_heard || m_request_heard;
        };
        if (!waiting() && wake_at > t)
            m_wake.wait_for(lk, std::chrono::duration<double>(wake_at - t), waiting);
        if (m_stopping)
            break;
        t = now();

        std::vector<std::vector<std::uint8_t>> carve_messages, digest_messages, region_messages,
            request_messages;
        std::vector<std::uint8_t> pointer_message;
        long carves = 0, regions = 0, answer_bytes = 0;
        // Done first so silent peers take no part in this pass's push decisions.
        forgetSilentPeers(t);
        // Cells another replication of this process recorded count as
        // changed when this thread first sees them.
        markChanged(t);
        // The messages and the settled line read one state of the cells.
        std::string settled;
        m_cells->read([&](const BlockLedger &ledger) {
            if (m_options.send_enabled) {
                if (!m_outgoing.empty()) {
                    // Every queued carve is packed into messages of at most `limit` bytes, and the
                    // queue is emptied.
                    carve_messages = blockmsg::carves(m_outgoing, limit);
                    carves = long(m_outgoing.size());
                    m_outgoing.clear();
                }
                // A changed pointer goes at most once per pointer_period_s and an unchanged one
                // every pointer_refresh_s. With the defaults, a moving tool sends about 30 pointer
                // messages a second and a still one sends one.
                if ((m_pointer_dirty && t - pointer_sent >= m_options.pointer_period_s) ||
                    t - pointer_sent >= m_options.pointer_refresh_s) {
                    pointer_message = blockmsg::pointer(m_pointer, m_pointer_radius,
                                                        m_pointer_shown, m_pointer_shape);
                    m_pointer_dirty = false;
                    pointer_sent = t;
                }
                if (t >= next_digest) {
                    // Digests of the whole ledger, split to fit `limit`; the next set is due
                    // digest_period_s later.
                    digest_messages = blockmsg::digest(ledger, limit);
                    next_digest = t + m_options.digest_period_s;
                }
                std::vector<int> requested;
                const std::vector<int> push = regionsToPush(ledger, t, &requested);
                regions = long(push.size());
                if (!push.empty())
                    region_messages = blockmsg::regionState(ledger, push, limit);
                for (int r : requested)
                    answer_bytes += long(blockmsg::regionEntryBytes(ledger, r));
            } else {
                // Stealth: the queue is emptied, the digest time is kept one period ahead, and
                // requests take the place of pushes.
                m_outgoing.clear();
                next_digest = t + m_options.digest_period_s;
                request_messages = requestsToSend(ledger, t);
            }

            if (m_options.report_settled) {
                // Prints when the removed count or hash differs from the last line printed and no
                // region has changed for 0.3 s. Carving that stops at 5.0 prints once, at the
                // first pass from 5.3.
                const std::pair<int, std::uint64_t> state{ledger.removedCount(), hashOf(ledger)};
                double last_change = kLongAgo;
                for (double c : m_changed_at)
                    last_change = std::max(last_change, c);
                if (state != reported && t - last_change >= kSettled_s) {
                    reported = state;
                    settled = "voxmold: block settled: " + std::to_string(state.first) +
                              " cells removed, digest " + hex(state.second);
                }
            }
        });
        // Cleared only after this pass has used them. A digest or request that arrives while
        // sending sets them again, and the next wait ends at once.
        m_digest_heard = false;
        m_request_heard = false;

        long bytes = 0;
        // digests_sent and pointer_sent count passes that sent one, not messages; bytes cover
        // everything built this pass.
        for (const auto *group :
             {&carve_messages, &digest_messages, &region_messages, &request_messages})
            for (const auto &m : *group)
                bytes += long(m.size());
        bytes += long(pointer_message.size());
        m_stats.carves_sent += carves;
        m_stats.carve_messages_sent += long(carve_messages.size());
        m_stats.digests_sent += digest_messages.empty() ? 0 : 1;
        m_stats.region_messages_sent += long(region_messages.size());
        m_stats.regions_sent += regions;
        m_stats.pointer_sent += pointer_message.empty() ? 0 : 1;
        m_stats.bytes_sent += bytes;
        m_stats.bytes_answering_requests += answer_bytes;

        // Sending waits for the network thread: never under the lock.
        lk.unlock();
        // The sends go in this order: carves, the pointer, digests, pushed regions, requests.
        sendAll(carve_messages);
        if (!pointer_message.empty())
            sendOne(pointer_message);
        sendAll(digest_messages);
        sendAll(region_messages);
        sendAll(request_messages);
        if (!settled.empty())
            m_options.say(settled);
        if (!self_known) {
            // The runtime makes the local id when its network starts.
            const ZOZONETID id = m_options.self();
            // Once either field is nonzero the id is stored and `self` is not called again.
            self_known = id.addr != 0 || id.pid != 0;
            if (self_known) {
                lk.lock();
                m_self = id;
                lk.unlock();
            }
        }
        lk.lock();
    }
    // Entered with the lock held, after stop was seen.
    flushOutgoing(lk);
}

void SiteShare::flushOutgoing(std::unique_lock<std::mutex> &lk)
{
    // The carves this copy made last leave it before it stops: the others
    // would never learn them otherwise. Each send waits at most for the
    // network thread's next pass (the runtime lets waiting senders go when
    // the network stops); the deadline bounds a long queue on a slow link.
    if (!m_options.send_enabled || m_outgoing.empty())
        return;
    // The carves are packed and removed from the queue under the lock, then sent without it.
    // carves_sent counts all of them; the message and byte counts include only those actually
    // sent.
    const std::vector<std::vector<std::uint8_t>> messages =
        blockmsg::carves(m_outgoing, m_options.packet_limit);
    m_stats.carves_sent += long(m_outgoing.size());
    m_outgoing.clear();
    const double deadline = now() + m_options.flush_s;
    lk.unlock();
    long sent = 0, bytes = 0;
    for (const auto &m : messages) {
        // A send starts only while the deadline has not passed, so the last one started may end
        // after it.
        if (now() > deadline)
            break;
        sendOne(m);
        ++sent;
        bytes += long(m.size());
    }
    lk.lock();
    m_stats.carve_messages_sent += sent;
    m_stats.bytes_sent += bytes;
    if (sent < long(messages.size()))
        m_options.warn("WARNING: (SiteShare::stop) " + std::to_string(messages.size() - sent) +
                       " carve messages not sent: the network took longer than " +
                       std::to_string(m_options.flush_s) + " s");
}
