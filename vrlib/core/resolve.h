// Host name resolution for the runtime's sockets (distribution and network
// layers alike): IPv4 only, through the thread-safe resolver.
#ifndef ZOZO_CORE_RESOLVE_H
#define ZOZO_CORE_RESOLVE_H

#include <netinet/in.h>
#include <string>

namespace zozo {

// The first IPv4 address of host, with port (host order) filled in; false
// with the resolver's reason in *error (when error is not null).
bool resolveIPv4(const std::string &host, int port, sockaddr_in *out, std::string *error = nullptr);

} // namespace zozo

#endif
