/*
 * Resolves a host name to the first IPv4 address getaddrinfo returns and sets the caller's port on
 * it, reporting any failure as text.
 */
#include "core/resolve.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace zozo {

bool resolveIPv4(const std::string &host, int port, sockaddr_in *out, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (error)
            *error = rc == EAI_SYSTEM ? std::strerror(errno)
                     : rc == 0        ? "no IPv4 address"
                                      : gai_strerror(rc);
        if (found)
            freeaddrinfo(found);
        return false;
    }
    *out = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    // The lookup passes no service, so the copied address has no port; htons stores the host-order
    // port, for example 80, in network order.
    out->sin_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(found);
    return true;
}

} // namespace zozo
