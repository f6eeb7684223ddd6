#pragma once
#include <string>
#include <sys/types.h>

namespace voxhaptics {

// Where the bridge's socket is and who may use it. The driver's socket moves
// the user's stylus, so it lives where only that user can reach it, and both
// ends check that the process at the other end runs as the same user.

// The default socket: "voxmold-haptic.sock" in $XDG_RUNTIME_DIR when that is
// a directory of this user that nobody else may enter, else "haptic.sock" in
// a directory of our own, "voxmold-<uid>" (mode 0700) under $TMPDIR or /tmp.
std::string defaultBridgeSocketPath();

// True when `dir` is a directory (not a link to one) owned by this user with
// no access for anyone else; otherwise false and `why` says what is wrong.
bool isPrivateDirectory(const std::string &dir, std::string &why);

// Makes the directory that holds `socket_path` if it is missing (mode 0700,
// only the last component) and checks that it is private when it is the
// default place; a path the user named is left to the user (`why` empty).
// False, with `why`, when the default place is not private.
bool prepareSocketDirectory(const std::string &socket_path, std::string &why);

// Makes `socket_path` free for a new listening socket. Only our own stale
// socket (a socket of this user with nobody listening) is removed; anything
// else there (a file, a directory, a link, another user's socket, a socket
// somebody listens on) is left alone, and the answer is false with `why`.
bool claimSocketPath(const std::string &socket_path, std::string &why);

// The user id of the process at the other end of a connected Unix socket.
bool peerUserId(int fd, uid_t &uid);

} // namespace voxhaptics
