// One read or write on a peer's socket, done the way every transport does
// it: try first (the data or the room is there almost always, and a wait
// costs a system call), repeat an interrupted call, and when the call would
// block wait for the socket until the deadline or the node's exit. Reads on
// the frame's path wait in the receive call itself (peerRead).
#ifndef ZOZO_DISTRIB_PEER_IO_H
#define ZOZO_DISTRIB_PEER_IO_H

#include <cerrno>
#include <sys/types.h>

#include "distrib/peer.h"

namespace zozo::distrib {

enum class Io {
    Done,       // the call went through; `bytes` is what it returned (0 included)
    WouldBlock, // tryOnce only: nothing now
    Woken,      // the node is exiting
    TimedOut,   // nothing within the deadline; `error` is the last "not now"
    Failed,     // the call failed; `error` says why
};

struct IoResult {
    Io status = Io::Done;
    ssize_t bytes = 0;
    int error = 0;
};

inline bool notNow(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One try of attempt(), a non-blocking call that returns bytes or -1 with
// errno. An interrupted call is repeated; `busy` says which errors mean "not
// now" rather than failure.
template <class Attempt> IoResult tryOnce(Attempt attempt, bool (*busy)(int) = notNow)
{
    for (;;) {
        const ssize_t n = attempt();
        if (n >= 0)
            return IoResult{Io::Done, n, 0};
        const int e = errno;
        if (e == EINTR)
            continue;
        return IoResult{busy(e) ? Io::WouldBlock : Io::Failed, 0, e};
    }
}

// How to wait between tries.
struct IoWait {
    short events;      // POLLIN or POLLOUT
    Deadline deadline; // when the peer counts as silent
    // Above zero: try again after at most this long even when the socket
    // shows nothing (a full device queue, ENOBUFS, is not something poll
    // reports).
    double retrySeconds = 0;
    bool (*busy)(int) = notNow;
};

// Tries, and while the answer is "not now" waits for the socket and tries
// again, until the call goes through or fails, the deadline passes or the
// node exits.
template <class Attempt> IoResult peerIo(int fd, const IoWait &how, Attempt attempt)
{
    for (;;) {
        IoResult r = tryOnce(attempt, how.busy);
        if (r.status != Io::WouldBlock)
            return r;
        if (how.deadline.passed())
            return IoResult{Io::TimedOut, 0, r.error};
        Deadline until = how.deadline;
        if (how.retrySeconds > 0) {
            const Deadline retry = Deadline::after(how.retrySeconds);
            if (!until.bounded || retry.at < until.at)
                until = retry;
        }
        const Wait w = waitFor(fd, how.events, until);
        if (w == Wait::Woken)
            return IoResult{Io::Woken, 0, 0};
        if (w == Wait::TimedOut && how.deadline.passed())
            return IoResult{Io::TimedOut, 0, r.error};
    }
}

// A read that waits in the receive call itself where it may (see
// mayBlockInCall; the socket has its receive slice): `blocking` is the same
// call as `attempt` without MSG_DONTWAIT. Between slices it looks at the
// deadline and the node's exit; where it may not block, it is peerIo.
template <class Attempt, class Blocking>
IoResult peerRead(int fd, const IoWait &how, Attempt attempt, Blocking blocking)
{
    while (mayBlockInCall(how.deadline)) {
        IoResult r = tryOnce(blocking, how.busy);
        if (r.status == Io::Done && r.bytes > 0)
            dataArrived(); // a slave's deadlines on its master move on (as waitFor does)
        if (r.status != Io::WouldBlock)
            return r;
        if (wokenForExit())
            return IoResult{Io::Woken, 0, 0};
        if (how.deadline.passed())
            return IoResult{Io::TimedOut, 0, r.error};
    }
    return peerIo(fd, how, attempt);
}

} // namespace zozo::distrib

#endif
