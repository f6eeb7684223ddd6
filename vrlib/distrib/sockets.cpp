#include "distrib/sockets.h"

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "distrib/peer.h"

namespace zozo::distrib {

bool resolveIPv4(const std::string &host, int port, sockaddr_in *out, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (error)
            *error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        if (found)
            freeaddrinfo(found);
        return false;
    }
    *out = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    out->sin_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(found);
    return true;
}

bool pauseFor(double seconds)
{
    return waitFor(nullptr, 0, Deadline::after(seconds)) != Wait::Woken;
}

std::string failureText(const char *headline, const char *call, int error)
{
    std::string text = headline;
    if (call)
        text += std::string(call) + ": " + std::strerror(error) + "\n";
    return text;
}

} // namespace zozo::distrib
