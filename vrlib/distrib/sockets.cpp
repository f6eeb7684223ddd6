/*
 * Keeps the master's host name and port, resolves its address or ends the node, pauses in a way
 * the node's exit can cut short, and builds error text with the failing call's system message.
 */
#include "distrib/sockets.h"

#include <cstdio>
#include <cstring>

#include "core/resolve.h"
#include "distrib/peer.h"

namespace zozo::distrib {

void MasterHost::configure(const char *host, int port)
{
    given = host != nullptr;
    name = host ? host : "";
    basePort = port;
}

sockaddr_in MasterHost::resolve(const char *function, int port) const
{
    sockaddr_in address{};
    // Stays as the reason when no host was given; resolveIPv4 can replace it with its own.
    std::string why = "no host name";
    if (given && zozo::resolveIPv4(name, port, &address, &why))
        return address;
    char headline[512];
    std::snprintf(headline, sizeof headline,
                  "VURE ERROR (%s): failed to find address of master host (\"%s\")\n", function,
                  shown());
    endNode(std::string(headline) + "gethostbyname: " + why + "\n");
}

bool pauseFor(double seconds)
{
    // With no descriptors, only the deadline or a wake for exit ends the wait, so any result but
    // Woken means the full pause passed.
    return waitFor(nullptr, 0, Deadline::after(seconds)) != Wait::Woken;
}

std::string failureText(const char *headline, const char *call, int error)
{
    std::string text = headline;
    // A null call gives the headline alone.
    if (call)
        text += std::string(call) + ": " + std::strerror(error) + "\n";
    return text;
}

} // namespace zozo::distrib
