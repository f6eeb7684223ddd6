// SiteShare: one block shared by copies of voxmold at several sites, over the
// runtime's application packets.
//
// What it keeps: the carves still to be applied to the scene, the other
// copies' latest digests and tool pointers. The removed cells as this copy
// knows them (its own carves and every carve it accepted from others) are
// the process's one record of its block (BlockCells), which a cluster's
// master also passes to its nodes: SiteShare records in it what the others
// send and this copy's carves, and reads its digests and regions from it.
//
// How copies converge: every carve removes cells and never adds any, so the
// order in which carves arrive does not matter. A copy sends its own carves
// at once. Every digest period it sends a digest (count and hash of each
// region of its ledger); a copy that sees another's digest differ from its
// own in a region where it holds at least as many cells sends that region's
// removed cells whole (the region is quiet first, so carves still on their
// way are not answered). A lost carve is thus repaired within about one
// digest period, and a copy that joins late receives the block's state
// (region by region, proportional to what is carved, not to how often) as
// soon as the others see its first digest.
//
// A stealth copy (it only listens) sends no carves, digests or pointer; it
// compares the digests it hears with its own ledger and asks one copy that
// holds more for the regions it lacks (a request, at most once per region
// every repush_s), so it catches up after a late start and after lost
// messages. A copy pushes a requested region whole as it would for a digest.
//
// Pushes stop for a peer that has been silent for peer_timeout_s (it crashed,
// or its packets no longer reach this copy), and for a region of a peer
// whose digest did not change after kMaxUnanswered pushes of it (its copy
// drops what this one sends, for instance when its user table is full);
// a new digest from it starts again.
//
// Threads:
//   - the application thread: carvedHere, takeIncoming, setLocalPointer;
//   - the network thread: received, userLeft (through the runtime's
//     callbacks, which must never wait long);
//   - its own sender thread: sends carves, digests, region states and the
//     pointer through the send function (ZOZONetSend, which waits for the
//     network thread's next pass);
//   - a display thread: remotePointers.
// Everything shared is guarded by m_lock; no callback is called under it.
// The removed cells have their own lock (BlockCells), taken under m_lock,
// never the other way round.
#ifndef VOXMOLD_SITESHARE_H
#define VOXMOLD_SITESHARE_H

#include "BlockCells.h"
#include "BlockLedger.h"
#include "zozo_net.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RemotePointer {
    ZOZONETID id;
    float position_mm[3]; // block frame
    float radius_mm;
    bool shown;
    ToolShape shape;
};

class SiteShare {
  public:
    struct Options {
        // Sends one message to every other copy (ZOZONetSend when empty).
        std::function<void(const void *, int)> send;
        // Seconds on a steady clock (std::chrono::steady_clock when empty).
        std::function<double()> clock;
        // Prints one line of progress or one warning (standard output /
        // standard error when empty).
        std::function<void(const std::string &)> say, warn;
        double digest_period_s = 0.25;
        double quiet_s = 0.1;  // a region that changed this recently is not pushed
        double repush_s = 0.5; // nor one pushed this recently
        double pointer_period_s = 1.0 / 30.0;
        double pointer_refresh_s = 1.0;  // resent unchanged, for copies that missed it
        double peer_timeout_s = 3.0;     // a peer without a digest this long is forgotten
        std::size_t packet_limit = 1200; // bytes of one message
        double flush_s = 2.0;            // at most this long sending the last carves on stop
        // Test switches: drop every n-th carve message received, or every
        // n-th message of any kind (0: none).
        int drop_every_nth_carve_message = 0;
        int drop_every_nth_message = 0;
        // When false this copy only listens (stealth): it sends only
        // requests for what it lacks, through `send`.
        bool send_enabled = true;
        // This copy's id once the runtime knows it ({0, 0} before), asked by
        // the sender thread until known: requests name the copy they ask.
        // The local user's id when empty.
        std::function<ZOZONETID()> self;
        // Print a line when the block has settled after a change.
        bool report_settled = true;
    };

    struct Stats {
        long carves_sent = 0, carve_messages_sent = 0;
        long digests_sent = 0, region_messages_sent = 0, regions_sent = 0, pointer_sent = 0;
        long bytes_sent = 0;
        long carves_received = 0, carves_accepted = 0, regions_received = 0;
        long requests_sent = 0, requests_received = 0, regions_requested = 0;
        long bytes_answering_requests = 0; // region states sent for requests
        long bad_messages = 0, dropped_on_purpose = 0;
    };

    // `cells` is the process's record of its block, shared with the other
    // replication of this process if any (a cluster's master); a SiteShare
    // given none keeps its own.
    explicit SiteShare(const Options &options, std::shared_ptr<BlockCells> cells = nullptr);
    ~SiteShare();
    SiteShare(const SiteShare &) = delete;
    SiteShare &operator=(const SiteShare &) = delete;

    // Starts and stops the sender thread (application thread). Stopping
    // sends the carves still queued first (bounded by flush_s); the carves
    // accepted but not yet taken stay for takeIncoming.
    void start();
    void stop();

    // Application thread. A carve this copy made, recorded in the block's
    // cells and sent to the others when it removed cells this copy did not
    // know removed: so it must be told here before anything else of this
    // process records it.
    void carvedHere(const CarveCell &carve);
    // Carves from other copies that this copy has not applied yet, in the
    // order they came.
    std::vector<CarveCell> takeIncoming();
    bool hasIncoming() const { return m_incoming_waiting.load(std::memory_order_acquire); }
    // Where this copy's tool is (block frame); sent when it changes.
    void setLocalPointer(const float position_mm[3], float radius_mm, bool shown,
                         ToolShape shape = ToolShape::Sphere);

    // Network thread: one application packet's data from copy `from`.
    void received(const ZOZONETID &from, const void *data, std::size_t length);
    // Network thread: copy `id` left.
    void userLeft(const ZOZONETID &id);

    // Any thread.
    std::vector<RemotePointer> remotePointers() const;
    int removedCells() const;
    std::uint64_t blockHash() const;
    Stats stats() const;
    // The block hash of a ledger (what the settled line prints).
    static std::uint64_t hashOf(const BlockLedger &ledger);
    // The push decision for one region: true when a copy whose digest of it
    // is `theirs` may lack cells this copy holds (`mine`) and sending them
    // falls to this copy. A copy with more cells than ours pushes its own
    // when it sees our digest; with as many but other ones, both push.
    static bool shouldPush(const RegionDigest &mine, const RegionDigest &theirs);
    // Pushes of one region that a peer's unchanged digest may ignore before
    // this copy stops pushing it to that peer.
    static constexpr int kMaxUnanswered = 8;

  private:
    struct Peer {
        ZOZONETID id{0, 0};
        std::array<RegionDigest, BlockLedger::kRegions> digests{};
        bool known = false;
        double heard_at = 0; // its last digest
        // Per region: its digest when this copy last pushed the region for
        // it, and how many pushes since found it unchanged.
        std::array<RegionDigest, BlockLedger::kRegions> pushed_against{};
        std::array<std::uint8_t, BlockLedger::kRegions> unanswered{};
    };
    void run();
    void sendAll(const std::vector<std::vector<std::uint8_t>> &messages);
    void sendOne(const std::vector<std::uint8_t> &message);
    void flushOutgoing(std::unique_lock<std::mutex> &lk); // lk holds m_lock
    // Under m_lock: regions to push now; marks them pushed. *requested
    // counts those pushed for a request.
    std::vector<int> regionsToPush(const BlockLedger &ledger, double now,
                                   std::vector<int> *requested);
    void forgetSilentPeers(double now); // under m_lock
    // Under m_lock, stealth: the request messages to send now.
    std::vector<std::vector<std::uint8_t>> requestsToSend(const BlockLedger &ledger, double now);
    // Under m_lock: the regions the block's cells changed in since the last
    // look changed at `now`.
    void markChanged(double now);
    void warnBad(const ZOZONETID &from, const std::string &why);
    double now() const;

    Options m_options;

    // The block's removed cells: written by the application thread
    // (carvedHere) and the network thread (received), read by the sender
    // thread; guarded by their own lock (see BlockCells). m_reader is this
    // object's look at which regions changed, set at construction.
    const std::shared_ptr<BlockCells> m_cells;
    const BlockCells::Reader m_reader;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<CarveCell> m_outgoing; // local carves not yet sent
    std::vector<CarveCell> m_incoming; // accepted carves not yet applied here
    std::atomic<bool> m_incoming_waiting{false};
    std::map<std::uint64_t, Peer> m_peers;
    std::map<std::uint64_t, RemotePointer> m_pointers;
    std::array<double, BlockLedger::kRegions> m_changed_at{};
    std::array<double, BlockLedger::kRegions> m_pushed_at{};
    std::uint64_t m_requested = 0; // regions another copy asked this one for
    // Stealth: since when each region has lagged a peer's, and when it was
    // last asked for.
    std::array<double, BlockLedger::kRegions> m_lagging_since{};
    std::array<double, BlockLedger::kRegions> m_asked_at{};
    ZOZONETID m_self{0, 0};       // set once by the sender thread
    bool m_digest_heard = false;  // a digest arrived since the last look
    bool m_request_heard = false; // a request for this copy, likewise
    float m_pointer[3] = {0, 0, 0};
    float m_pointer_radius = 0;
    ToolShape m_pointer_shape = ToolShape::Sphere;
    bool m_pointer_shown = false;
    bool m_pointer_dirty = false;
    Stats m_stats;
    bool m_stopping = false;
    std::thread m_sender;

    int m_carve_messages_received = 0; // network thread only
    int m_messages_received = 0;       // network thread only
};

#endif
