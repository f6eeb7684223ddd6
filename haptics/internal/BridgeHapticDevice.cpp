/*
 * Connects to an outside haptic driver over a non-blocking Unix SOCK_SEQPACKET socket, reads its
 * stylus state records and sends force records back, using the record format of BridgeProtocol and
 * the peer check of BridgeSocket. The constructor makes the first connection attempt and reports
 * its outcome on the given stream. After that, read() on the tick thread retries every 500th tick
 * while disconnected and drains up to 64 records per tick. writeForce() sends only while a
 * connection is held. The connection state lives in fd_, and the uid of the last refused driver
 * lives in refused_uid_.
 */
#include "haptics/internal/BridgeHapticDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "haptics/internal/BridgeProtocol.h"
#include "haptics/internal/BridgeSocket.h"

namespace voxhaptics {

namespace {
// Counted in calls to read() made while no connection is held.
constexpr std::uint64_t kReconnectEveryTicks = 500;
// A driver sending faster than we tick must not keep a tick reading forever;
// what is left waits for the next tick.
constexpr int kMaxRecordsPerTick = 64;
} // namespace

BridgeHapticDevice::BridgeHapticDevice(std::string socket_path, std::ostream &errors)
    : socket_path_(std::move(socket_path))
{
    // With the path cleared, every later connectNow() returns kNobody at once, so the device stays
    // disconnected.
    if (socket_path_.size() >= sizeof(sockaddr_un::sun_path)) {
        errors << "ERROR: (bridge device) socket path too long: " << socket_path_ << "\n";
        socket_path_.clear();
        return;
    }
    switch (connectNow()) {
    case Attempt::kConnected: break;
    case Attempt::kNobody:
        errors << "WARNING: (bridge device) no driver listening on " << socket_path_
               << " yet; forces stay off until one answers\n";
        break;
    case Attempt::kRefused:
        errors << "ERROR: (bridge device) the driver on " << socket_path_ << " runs as user "
               << refused_uid_.load() << ", not as this user (" << geteuid()
               << "); refused, forces stay off\n";
        break;
    }
}

BridgeHapticDevice::~BridgeHapticDevice()
{
    // Swapping in -1 first means no later load of fd_ can see a descriptor that is already closed.
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

BridgeHapticDevice::Attempt BridgeHapticDevice::connectNow() noexcept
{
    if (socket_path_.empty())
        return Attempt::kNobody;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Attempt::kNobody;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL; the length check in the constructor leaves room
    // for it.
    std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return Attempt::kNobody;
    }
    uid_t peer = 0;
    // A peer with an unknown uid is treated like no driver, so refused_uid_ is left unchanged and
    // nothing is reported.
    if (!peerUserId(fd, peer)) { // no way to tell who it is: not used
        ::close(fd);
        return Attempt::kNobody;
    }
    if (peer != geteuid()) {
        ::close(fd);
        refused_uid_.store(long(peer));
        return Attempt::kRefused;
    }
    // A successful connection clears any earlier refusal, so a refusal later in this run is
    // reported again even if it comes from the same uid.
    refused_uid_.store(-1);
    fd_.store(fd);
    return Attempt::kConnected;
}

void BridgeHapticDevice::reportRefusalFromTick() noexcept
{
    // From the servo thread: one formatted write, no stream, no allocation.
    char line[sizeof(sockaddr_un::sun_path) + 160];
    const int n = std::snprintf(line, sizeof line,
                                "ERROR: (bridge device) the driver on %s runs as user %ld, not as "
                                "this user (%ld); refused, forces stay off\n",
                                socket_path_.c_str(), refused_uid_.load(), long(geteuid()));
    // snprintf returns the length it would have written, so the write is capped to what fits
    // before the NUL.
    if (n > 0)
        (void)!::write(STDERR_FILENO, line, std::min(std::size_t(n), sizeof line - 1));
}

bool BridgeHapticDevice::read(StylusSample &out) noexcept
{
    int fd = fd_.load();
    if (fd < 0) {
        if (++ticks_since_attempt_ >= kReconnectEveryTicks) {
            ticks_since_attempt_ = 0;
            const long refused_before = refused_uid_.load();
            // Only a refusal from a uid other than the last refused one is reported. For example,
            // if the constructor refused uid 1001, each retry that meets 1001 again stays silent.
            if (connectNow() == Attempt::kRefused && refused_uid_.load() != refused_before)
                reportRefusalFromTick();
        }
        return false;
    }
    bool fresh = false;
    // The extra byte lets an oversized record be detected: SOCK_SEQPACKET truncates it to 129
    // bytes, n then exceeds kBridgeRecordMax, and the record is counted as rejected.
    char buf[kBridgeRecordMax + 1];
    for (int records = 0; records < kMaxRecordsPerTick; ++records) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        // A return of 0 means the driver closed its end; any other error is handled the same way.
        if (n <= 0) {
            // Driver gone: drop the connection and try again later.
            fd_.store(-1);
            ::close(fd);
            break;
        }
        std::uint64_t seq = 0;
        StylusSample s;
        if (std::size_t(n) <= kBridgeRecordMax &&
            parseBridgeState(buf, std::size_t(n), seq, s.position_mm, s.button)) {
            // When several valid records arrive in one tick, the last one wins; seq is parsed but
            // not compared.
            out = s;
            fresh = true;
        } else {
            rejected_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return fresh;
}

void BridgeHapticDevice::writeForce(const Vec3 &force_n) noexcept
{
    const int fd = fd_.load();
    if (fd < 0)
        return;
    char buf[kBridgeRecordMax];
    const int len = formatBridgeForce(buf, sizeof(buf), ++force_seq_, force_n);
    // A len of cap or more means snprintf truncated the record, so nothing is sent.
    if (len > 0 && std::size_t(len) < sizeof(buf))
        ::send(fd, buf, std::size_t(len), MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace voxhaptics
