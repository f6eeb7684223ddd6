// Socket helpers the transports share: where the master is, and a pause that
// the node's exit can cut short.
#ifndef ZOZO_DISTRIB_SOCKETS_H
#define ZOZO_DISTRIB_SOCKETS_H

#include <netinet/in.h>
#include <string>

namespace zozo::distrib {

// Where a transport's slave finds its master: the host named in the
// configuration (a private copy; none when it was not given) and the base
// port.
struct MasterHost {
    std::string name;
    bool given = false;
    int basePort = 0;

    // From the configuration's host name (may be null) and base port.
    void configure(const char *host, int port);
    // The master's address at `port`. A name that does not resolve ends the
    // node: "VURE ERROR (<function>): failed to find address of master host".
    sockaddr_in resolve(const char *function, int port) const;
    // The name for messages: "(null)" when none was given.
    const char *shown() const { return given ? name.c_str() : "(null)"; }
};

// Sleeps, unless the node is woken for its exit first (then false).
bool pauseFor(double seconds);

// "VURE ERROR (function): text\n" followed by perror-style "call: error\n".
std::string failureText(const char *headline, const char *call, int error);

} // namespace zozo::distrib

#endif
