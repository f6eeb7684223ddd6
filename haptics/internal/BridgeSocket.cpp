/*
 * Chooses where the bridge socket lives and enforces the checks on who may use it. The default
 * path goes in $XDG_RUNTIME_DIR when isPrivateDirectory accepts it, otherwise in a per-uid
 * directory that prepareSocketDirectory creates and checks. A listener calls claimSocketPath
 * before binding to remove only its own stale socket. Either end calls peerUserId on a connected
 * descriptor to compare the peer's uid with its own.
 */
#include "haptics/internal/BridgeSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace voxhaptics {

namespace {

const char kRuntimeSocketName[] = "voxmold-haptic.sock";
const char kOwnSocketName[] = "haptic.sock";

// A TMPDIR value that is not absolute is ignored. For example, uid 1000 with no TMPDIR gives
// "/tmp/voxmold-1000".
std::string ownDirectory()
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return base + "/voxmold-" + std::to_string(geteuid());
}

// For example, "sock" gives ".", "/sock" gives "/", and "/a/b.sock" gives "/a".
std::string parentOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string octal(mode_t mode)
{
    char buf[8];
    // Only the permission and special bits are shown, for example "0755".
    std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
    return buf;
}

} // namespace

bool isPrivateDirectory(const std::string &dir, std::string &why)
{
    struct stat st;
    // lstat does not follow a symlink, so a link to a directory fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = dir + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
              std::to_string(geteuid()) + ")";
        return false;
    }
    // Any group or other bit, even read-only or execute-only, makes the directory non-private.
    if ((st.st_mode & 077) != 0) {
        why = dir + " has mode " + octal(st.st_mode) + ": other users may enter it";
        return false;
    }
    return true;
}

std::string defaultBridgeSocketPath()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string why;
    if (runtime && runtime[0] == '/' && isPrivateDirectory(runtime, why))
        return std::string(runtime) + "/" + kRuntimeSocketName;
    return ownDirectory() + "/" + kOwnSocketName;
}

bool prepareSocketDirectory(const std::string &socket_path, std::string &why)
{
    why.clear();
    const std::string dir = parentOf(socket_path);
    // Only the per-uid fallback directory is created and checked; any other parent directory is
    // returned as is.
    if (dir != ownDirectory())
        return true; // the runtime directory, or a place the user chose
    // EEXIST is accepted, but the existing entry still has to pass the privacy check, because it
    // may belong to another user or not be a directory.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    return isPrivateDirectory(dir, why);
}

bool claimSocketPath(const std::string &socket_path, std::string &why)
{
    struct stat st;
    if (::lstat(socket_path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        why = socket_path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = socket_path + " exists and is not a socket; left alone";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = socket_path + " is a socket of user " + std::to_string(st.st_uid) + "; left alone";
        return false;
    }
    sockaddr_un addr{};
    if (socket_path.size() >= sizeof addr.sun_path) {
        why = socket_path + ": path too long for a socket";
        return false;
    }
    // Stale only if nobody answers: a listener of any socket type counts.
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int answered = ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    const int error = errno;
    ::close(probe);
    // Only ECONNREFUSED shows that the socket is stale. A successful connect, a listener of
    // another socket type or any other error all leave the path alone.
    if (answered == 0 || error != ECONNREFUSED) {
        why = socket_path + " is in use (another driver listens on it); left alone";
        return false;
    }
    // ENOENT is accepted, since the socket may have been removed between the probe and the unlink.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        why = "cannot remove the stale socket " + socket_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool peerUserId(int fd, uid_t &uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // A short reply from getsockopt is treated as failure, so uid is never filled from a partial
    // struct.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    uid = cred.uid;
    return true;
}

} // namespace voxhaptics
