// Socket helpers the transports share: name resolution and a pause that the
// node's exit can cut short.
#ifndef ZOZO_DISTRIB_SOCKETS_H
#define ZOZO_DISTRIB_SOCKETS_H

#include <netinet/in.h>
#include <string>

namespace zozo::distrib {

// IPv4 address of host at port, through the thread-safe resolver; false with
// the resolver's reason in *error.
bool resolveIPv4(const std::string &host, int port, sockaddr_in *out, std::string *error);

// Sleeps, unless the node is woken for its exit first (then false).
bool pauseFor(double seconds);

// "VURE ERROR (function): text\n" followed by perror-style "call: error\n".
std::string failureText(const char *headline, const char *call, int error);

} // namespace zozo::distrib

#endif
