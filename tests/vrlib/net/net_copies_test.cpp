// Several copies of a networked program, each a process of its own, talking
// through multicast, the TCP relay and the UDP relay, in network namespaces
// this test makes (nothing leaves the machine). Each case reads the copies'
// logs (see net_child.cpp) and compares them.
#include "net/packet.h"
#include "net_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using nettest::asReceived;
using nettest::hexFloat;
using nettest::idOf;
using nettest::linesStarting;
using nettest::Process;
using nettest::Site;
using nettest::words;

namespace {

enum class Via { Mcast, Tcp, Udp };

std::string name(Via v) { return v == Via::Mcast ? "mcast" : v == Via::Tcp ? "tcp" : "udp"; }

constexpr int kPort = 7400;
const char *kCommon = "walls *;trackertype none;controllertype none;networkupdateinterval 0.05;"
                      "networkport 7400;networkappport 7401";

// The network of one test: the test's own namespace, the relay where the
// transport has one, and a site per copy for UDP.
class Network {
  public:
    Network(Via via, int copies) : m_via(via)
    {
        static bool entered = false;
        static std::string why;
        static bool ok = false;
        if (!entered) {
            entered = true;
            ok = nettest::enterPrivateNetwork(&why);
        }
        if (!ok) {
            m_skip = why;
            return;
        }
        if (via == Via::Udp) {
            for (int i = 0; i < copies; i++) {
                m_sites.push_back(std::make_unique<Site>(s_nextSite++));
                if (!m_sites.back()->ok()) {
                    m_skip = "cannot make a namespace joined by a veth pair for each copy";
                    return;
                }
            }
        }
        if (via != Via::Mcast) {
            m_relay = std::make_unique<Process>(
                std::vector<std::string>{NET_RELAY, name(via), std::to_string(kPort)},
                std::map<std::string, std::string>{});
            if (!m_relay->waitForOutput("netrelay: relaying", 20.0))
                m_relayFailed = "relay did not start: " + m_relay->err();
        }
    }

    const std::string &skipReason() const { return m_skip; }
    const std::string &relayFailure() const { return m_relayFailed; }

    // Starts copy i with the scenario; extra configuration lines go last.
    std::unique_ptr<Process> start(int i, const std::string &scenario, int copies,
                                   const std::string &extra = "",
                                   std::map<std::string, std::string> env = {})
    {
        std::string lines = std::string(kCommon) + ";" + transportLines(i);
        if (!extra.empty())
            lines += ";" + extra;
        env["ZOZO_TEST_DEFAULTS"] = lines;
        return std::make_unique<Process>(
            std::vector<std::string>{NET_CHILD, scenario, std::to_string(i),
                                     std::to_string(copies)},
            env, m_via == Via::Udp ? m_sites[static_cast<size_t>(i)].get() : nullptr);
    }

  private:
    std::string transportLines(int i) const
    {
        switch (m_via) {
        case Via::Mcast: return "network mcast;networkaddress 239.77.0.1;networkttl 1";
        case Via::Tcp: return "network tcp;networktcpserver 127.0.0.1";
        case Via::Udp:
            return "network udp;networkudphost " + m_sites[static_cast<size_t>(i)]->relayAddress();
        }
        return "";
    }

    static int s_nextSite;
    Via m_via;
    std::string m_skip, m_relayFailed;
    std::vector<std::unique_ptr<Site>> m_sites;
    std::unique_ptr<Process> m_relay;
};
int Network::s_nextSite = 1;

#define NETWORK_OR_SKIP(net)                                                                       \
    if (!(net).skipReason().empty())                                                               \
        GTEST_SKIP() << "no private network: " << (net).skipReason();                              \
    ASSERT_TRUE((net).relayFailure().empty()) << (net).relayFailure()

// Every copy ends by itself within the deadline, with status 0 and no
// sanitizer report.
void expectClean(std::vector<std::unique_ptr<Process>> &copies, bool malformedSent = false)
{
    const double seconds = 60.0;
    for (size_t i = 0; i < copies.size(); i++) {
        Process &p = *copies[i];
        ASSERT_TRUE(p.wait(seconds)) << "copy " << i << " hung\n" << p.out() << p.err();
        EXPECT_EQ(p.exitCode(), 0) << "copy " << i << "\n" << p.out() << p.err();
        EXPECT_EQ(p.err().find("Sanitizer"), std::string::npos) << p.err();
        if (!malformedSent) {
            EXPECT_EQ(p.err().find("underflow"), std::string::npos) << p.err();
        }
    }
}

class Copies : public ::testing::TestWithParam<Via> {};

void checkUsers(Via via, int n)
{
    Network net(via, n);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    for (int i = 0; i < n; i++)
        copies.push_back(net.start(i, "users", n));
    expectClean(copies);

    std::map<std::string, std::string> sent; // id -> record as it should arrive
    for (auto &c : copies) {
        auto local = linesStarting(c->out(), "LOCAL ");
        ASSERT_EQ(local.size(), 1u) << c->out() << c->err();
        sent[idOf(local[0])] = asReceived(local[0]);
    }
    ASSERT_EQ(sent.size(), static_cast<size_t>(n)) << "two copies share an id";
    for (auto &c : copies) {
        auto users = linesStarting(c->out(), "USER ");
        ASSERT_EQ(users.size(), static_cast<size_t>(n - 1)) << c->out();
        for (const auto &u : users) {
            const std::string id = idOf(u);
            ASSERT_TRUE(sent.count(id)) << u;
            EXPECT_EQ(u.substr(5), sent[id]);
            // The controller's extremes: -1 travels as 0 and comes back as -1,
            // 1 travels as 255 and comes back as 1.
            std::vector<std::string> w = words(u);
            auto tail = std::vector<std::string>(w.end() - 5, w.end());
            EXPECT_EQ(tail[0], hexFloat(-1.0f)) << u;
            EXPECT_EQ(tail[1], hexFloat(1.0f)) << u;
            EXPECT_EQ(tail[4], hexFloat(1.0f)) << "3.0 is clamped to 1: " << u;
        }
        EXPECT_EQ(linesStarting(c->out(), "ADD ").size(), static_cast<size_t>(n - 1)) << c->out();
    }
}

// Two copies on one host share the multicast ports (the sockets take address
// reuse; without it the second copy's bind fails).
TEST_P(Copies, TwoCopiesSeeEachOthersUserAsLogged) { checkUsers(GetParam(), 2); }

TEST_P(Copies, ThreeCopiesSeeEachOthersUsersAsLogged) { checkUsers(GetParam(), 3); }

// Application packets reach every other copy exactly once and never the
// sender, through the ring (one copy with a buffer smaller than the data)
// and through the application-data callback.
TEST_P(Copies, ApplicationPacketsArriveOnceAtEveryOtherCopy)
{
    const int n = 3, count = 5;
    Network net(GetParam(), n);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    copies.push_back(net.start(0, "app", n));
    copies.push_back(net.start(1, "appcb", n));
    copies.push_back(net.start(2, "app", n, "", {{"NET_RECEIVE_BUFFER", "4"}}));
    expectClean(copies);

    for (int i = 0; i < n; i++) {
        const std::string out = copies[static_cast<size_t>(i)]->out();
        auto apps = linesStarting(out, "APP ");
        EXPECT_EQ(apps.size(), static_cast<size_t>((n - 1) * count)) << out;
        std::multiset<std::string> texts;
        for (const auto &a : apps)
            texts.insert(words(a).back());
        if (i == 2) {
            // Only the buffer's four bytes are copied, and every slot is freed.
            EXPECT_EQ(texts.count("copy"), static_cast<size_t>((n - 1) * count)) << out;
            continue;
        }
        for (int from = 0; from < n; from++)
            for (int k = 0; k < count; k++) {
                const std::string text = "copy" + std::to_string(from) + "#" + std::to_string(k);
                EXPECT_EQ(texts.count(text), from == i ? 0u : 1u)
                    << "copy " << i << " text " << text << "\n"
                    << out;
            }
    }
}

// A copy that exits says so: the other copy's delete-user callback comes at
// its next pass, long before 60 s of silence could have removed it.
TEST_P(Copies, ExitPacketDeletesTheUserAtOnce)
{
    Network net(GetParam(), 2);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    copies.push_back(net.start(0, "watch", 2));
    copies.push_back(net.start(1, "leave", 2));
    expectClean(copies);
    auto dels = linesStarting(copies[0]->out(), "DEL ");
    ASSERT_EQ(dels.size(), 1u) << copies[0]->out() << copies[0]->err();
    EXPECT_LT(std::stod(words(dels[0]).back()), 60.0) << dels[0];
}

// A copy that falls silent (stopped, no exit packet) stays 59 s by the
// other copy's clock and is gone at 60; the clock is moved, not waited for.
TEST_P(Copies, SilentUserIsRemovedAfterSixtySeconds)
{
    Network net(GetParam(), 2);
    NETWORK_OR_SKIP(net);
    auto silent = net.start(1, "quiet", 2);
    std::vector<std::unique_ptr<Process>> copies;
    copies.push_back(net.start(0, "clock", 2));
    ASSERT_TRUE(silent->waitForOutput("ALL", 30.0)) << silent->out() << silent->err();
    for (int i = 0; i < 500 && !silent->stopped(); i++)
        usleep(10000);
    ASSERT_TRUE(silent->stopped());
    copies[0]->touch("go");
    expectClean(copies);
    const std::string out = copies[0]->out();
    ASSERT_FALSE(linesStarting(out, "AFTER61 ").empty()) << out << copies[0]->err();
    const double heard = std::stod(words(linesStarting(out, "HEARD ")[0]).back());
    // Still there 59 s on. The copy reports how long after the last packet
    // it looked: a copy that stalled past 60 s cannot tell, and the delete
    // below still shows it came no sooner than 60 s.
    const std::vector<std::string> at59 = words(linesStarting(out, "AFTER59 ")[0]);
    ASSERT_EQ(at59.size(), 4u) << out;
    if (std::stod(at59[3].substr(std::string("elapsed=").size())) < 60.0) {
        EXPECT_EQ(at59[1] + " " + at59[2], "users=2 deleted=0") << out;
    }
    EXPECT_EQ(linesStarting(out, "AFTER61 ")[0], "AFTER61 users=1 deleted=1") << out;
    const auto dels = linesStarting(out, "DEL ");
    ASSERT_EQ(dels.size(), 1u) << out;
    const double silence = std::stod(words(dels[0]).back()) - heard;
    EXPECT_GE(silence, 60.0 - 2e-3) << "removed after " << silence << " s of silence\n" << out;
    silent->kill(SIGKILL);
    EXPECT_TRUE(silent->wait(10.0));
}

// With room for two users, the third copy is refused with one warning and
// its packets are dropped; the others see everyone.
TEST_P(Copies, ThirdCopyBeyondMaxUsersIsRefusedWithAWarning)
{
    Network net(GetParam(), 3);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    copies.push_back(net.start(0, "users", 2, "networkmaxusers 2"));
    copies.push_back(net.start(1, "users", 3));
    copies.push_back(net.start(2, "users", 3));
    expectClean(copies);
    const std::string err = copies[0]->err();
    const std::string warning =
        "VURE WARNING (ZOZONetAddUser): Too many remote users! (max is 2)\n";
    size_t first = err.find(warning);
    ASSERT_NE(first, std::string::npos) << err << copies[0]->out();
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << "warned more than once:\n" << err;
    EXPECT_EQ(linesStarting(copies[0]->out(), "USER ").size(), 1u) << copies[0]->out();
}

INSTANTIATE_TEST_SUITE_P(Transports, Copies, ::testing::Values(Via::Mcast, Via::Tcp, Via::Udp),
                         [](const ::testing::TestParamInfo<Via> &info) {
                             return name(info.param);
                         });

} // namespace

namespace {

std::string childEnd(const Process &p) { return p.out() + p.err(); }

void expectInOrderText(const std::string &text, const std::vector<std::string> &parts)
{
    size_t at = 0;
    for (const auto &part : parts) {
        size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << part << "\" in:\n" << text;
        at = found + part.size();
    }
}

// Malformed packets from a script change nothing but their messages: no
// user, no crash; the one good packet's 40 entries are kept as 32.
TEST(NetMalformed, PacketsFromAScriptAreRefusedWhole)
{
    Network net(Via::Mcast, 1);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    copies.push_back(net.start(0, "users", 2));
    for (int i = 0; i < 1000 && copies[0]->err().find("networking started") == std::string::npos;
         i++)
        usleep(10000);
    usleep(200000); // the group is joined right after the greeting
    Process script({"/usr/bin/env", "python3", std::string(NET_SCRIPTS) + "/malformed_packets.py",
                    "239.77.0.1", "7400", "7401"},
                   {});
    ASSERT_TRUE(script.wait(30.0));
    EXPECT_EQ(script.exitCode(), 0) << script.out() << script.err();
    expectClean(copies, true);
    const std::string out = copies[0]->out(), err = copies[0]->err();
    auto users = linesStarting(out, "USER ");
    ASSERT_EQ(users.size(), 1u) << out << err;
    std::vector<std::string> w = words(users[0]);
    EXPECT_EQ(w[1] + " " + w[2], std::to_string(0x0A000001) + " 4242");
    EXPECT_EQ(w[3], "32") << "sensors kept";
    EXPECT_EQ(w[4 + 32 * 6], "32") << "buttons kept";
    EXPECT_EQ(w[4 + 32 * 6 + 1 + 32], "32") << "valuators kept";
    EXPECT_NE(err.find("VURE ERROR (ZOZONetPacketGet): Packet underflow\n"), std::string::npos);
    EXPECT_NE(err.find("unknown packet type 9 ignored"), std::string::npos) << err;
    // 51 packets of unknown types: five warnings, the rest counted.
    size_t unknown = 0;
    for (size_t at = err.find("unknown packet type"); at != std::string::npos;
         at = err.find("unknown packet type", at + 1))
        unknown++;
    EXPECT_EQ(unknown, 5u) << err;
    EXPECT_NE(err.find("unknown packet type 10 ignored (more of these are only counted)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ZOZONetMcastReceive): a packet longer than the 4096-byte buffer"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("a packet longer than the 4104-byte buffer"), std::string::npos) << err;
    EXPECT_EQ(linesStarting(out, "ADD ").size(), 1u) << out;
}

// Configurations that cannot work are refused before anything is made.
TEST(NetConfiguration, MalformedValuesAreRefusedWithAMessage)
{
    struct Case {
        const char *lines;
        const char *options;
        const char *message;
    } cases[] = {
        {"networkmaxusers 0", "", "NetworkMaxUsers must be at least 1 (it is 0)"},
        {"network mcast;networkaddress 239.77.0.1;networkport 7400", "55=0",
         "ZOZO_NET_NUMBUFFERS must be at least 1 (it is 0)"},
        {"network mcast;networkaddress 239.77.0.1;networkport 7400", "54=65500",
         "ZOZO_NET_BUFFERSIZE must be between 1 and 65499 (it is 65500)"},
        {"network udp;networkudphost 127.0.0.1;networkport 70000", "",
         "NetworkPort must be between 1 and 65535 (it is 70000)"},
        // The application port follows the library port when not given.
        {"network udp;networkudphost 127.0.0.1;networkport 65535", "",
         "NetworkAppPort must be between 1 and 65535 (it is 65536)"},
    };
    for (const Case &c : cases) {
        std::map<std::string, std::string> env{
            {"ZOZO_TEST_DEFAULTS",
             std::string("walls *;trackertype none;controllertype none;") + c.lines},
            {"NET_OPTIONS", c.options}};
        Process p({NET_CHILD, "users", "0", "0"}, env);
        ASSERT_TRUE(p.wait(30.0)) << c.lines;
        EXPECT_EQ(p.exitCode(), 1) << c.lines << "\n" << childEnd(p);
        EXPECT_NE(p.err().find(std::string("VURE ERROR (ZOZONetInitData): ") + c.message),
                  std::string::npos)
            << childEnd(p);
    }
}

// A transport that cannot start says why; the program goes on without
// networking and ends normally.
TEST(NetConfiguration, TransportThatCannotStartLeavesTheProgramRunning)
{
    Network net(Via::Mcast, 1);
    NETWORK_OR_SKIP(net);
    struct Case {
        const char *lines;
        const char *message;
    } cases[] = {
        {"network mcast", "VURE ERROR (ZOZONetMcastInit): NetworkAddr was not specified in "
                          "configuration\n"},
        {"network mcast;networkaddress 10.1.2.3", "is not a multicast group"},
        {"network mcast;networkaddress 239.77.0.1;networkport 65535;networkappport 65535",
         "VURE ERROR (ZOZONetMcastInit): lib port & app port are the same\n\tthe app port "
         "cannot move past 65535: give networkappport a port of its own\n"},
        {"network tcp", "VURE ERROR (ZOZONetTCPInit): NetworkTCPServer was not specified in "
                        "configuration\n"},
        {"network tcp;networktcpserver 127.0.0.1", "VURE ERROR (ZOZONetTCPInit): failed to connect "
                                                   "to 127.0.0.1:7400\n"},
        {"network udp", "VURE ERROR (ZOZONetUDPInit): NetworkUDPHost was not specified in "
                        "configuration\n"},
        {"network udp;networkudphost no.such.host.invalid",
         "ERROR: failed to get address for \"no.such.host.invalid\"\n"},
    };
    for (const Case &c : cases) {
        std::map<std::string, std::string> env{
            {"ZOZO_TEST_DEFAULTS", std::string(kCommon) + ";" + c.lines}};
        Process p({NET_CHILD, "orphan", "0", "0", "20"}, env);
        ASSERT_TRUE(p.wait(60.0)) << c.lines << "\n" << childEnd(p);
        EXPECT_EQ(p.exitCode(), 0) << c.lines << "\n" << childEnd(p);
        EXPECT_NE(p.err().find(c.message), std::string::npos) << c.lines << "\n" << p.err();
        EXPECT_NE(p.out().find("SENT 20"), std::string::npos) << p.out();
    }
}

// A copy in stealth mode (negative update interval) only listens: it hears
// the other copy, is never heard, and its sends are refused with a warning.
// Equal state and application ports move the application port up by one.
TEST(NetMcast, StealthCopyListensAndEqualPortsMoveTheAppPort)
{
    Network net(Via::Mcast, 2);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    const std::string mcast =
        std::string(kCommon) + ";network mcast;networkaddress 239.77.0.1;networkappport 7400";
    copies.push_back(std::make_unique<Process>(
        std::vector<std::string>{NET_CHILD, "orphan", "0", "0", "400"},
        std::map<std::string, std::string>{{"ZOZO_TEST_DEFAULTS", mcast}}));
    copies.push_back(std::make_unique<Process>(
        std::vector<std::string>{NET_CHILD, "users", "1", "2"},
        std::map<std::string, std::string>{
            {"ZOZO_TEST_DEFAULTS", mcast + ";networkupdateinterval -1"}, {"NET_SEND_ONCE", "1"}}));
    expectClean(copies);
    for (auto &c : copies)
        expectInOrderText(c->err(), {"VURE ERROR (ZOZONetMcastInit): lib port & app port are the "
                                     "same\n\tChanging app port to 7401\n"});
    EXPECT_NE(copies[0]->out().find("USERS 1\n"), std::string::npos) << copies[0]->out();
    EXPECT_EQ(linesStarting(copies[1]->out(), "USER ").size(), 1u) << copies[1]->out();
    EXPECT_NE(copies[1]->err().find("VURE WARNING: ZOZONetSend called in stealth mode; ignored\n"),
              std::string::npos)
        << copies[1]->err();
    EXPECT_EQ(copies[0]->err().find("stealth"), std::string::npos);
}

// Counts the state packets (type 1) sent to the multicast group at the
// library port during `seconds`, per sending copy.
std::map<std::string, int> countStatePackets(double seconds)
{
    std::map<std::string, int> counts;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return counts;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kPort);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ip_mreq group{};
    group.imr_multiaddr.s_addr = inet_addr("239.77.0.1");
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        unsigned char packet[4096];
        const ssize_t got = recv(fd, packet, sizeof packet, 0);
        if (got >= 9 && packet[8] == 1) {
            std::uint32_t id[2];
            std::memcpy(id, packet, sizeof id);
            counts[std::to_string(id[0]) + " " + std::to_string(id[1])]++;
        }
    }
    close(fd);
    return counts;
}

// With an update interval of 0 every pass broadcasts, and a state packet
// that arrives ends a pass's rest early: the broadcasts must still be a rest
// (10 ms) apart, or two copies answer each other's packets as fast as they
// come. Measured at the group: per copy, at most one a pass.
TEST(NetMcast, IntervalZeroBroadcastsAtMostOncePerPass)
{
    Network net(Via::Mcast, 2);
    NETWORK_OR_SKIP(net);
    std::vector<std::unique_ptr<Process>> copies;
    const std::string lines = std::string(kCommon) +
                              ";network mcast;networkaddress 239.77.0.1;networkttl 1;"
                              "networkupdateinterval 0";
    // 400 sends 10 ms apart: some 4 s or more of running.
    for (int i = 0; i < 2; i++)
        copies.push_back(std::make_unique<Process>(
            std::vector<std::string>{NET_CHILD, "orphan", std::to_string(i), "0", "400"},
            std::map<std::string, std::string>{{"ZOZO_TEST_DEFAULTS", lines}}));
    for (auto &c : copies)
        ASSERT_TRUE(c->waitForOutput("READY", 30.0)) << childEnd(*c);
    const double seconds = 2.0;
    const std::map<std::string, int> counts = countStatePackets(seconds);
    expectClean(copies);
    ASSERT_EQ(counts.size(), 2u) << "state packets from " << counts.size() << " copies";
    for (const auto &c : counts) {
        const double rate = c.second / seconds;
        std::printf("copy %s: %.0f state packets a second at interval 0\n", c.first.c_str(), rate);
        EXPECT_LE(rate, 110.0) << c.first;
        EXPECT_GE(rate, 5.0) << c.first;
    }
}

// The TCP relay goes away while the application keeps sending: the copy
// reports the closed connection, no send blocks, and the program ends.
TEST(NetTcp, SendsReturnAfterTheRelayIsGone)
{
    Network net(Via::Tcp, 1);
    NETWORK_OR_SKIP(net);
    Process relay({NET_RELAY, "tcp", "7500"}, {});
    ASSERT_TRUE(relay.waitForOutput("netrelay: relaying", 20.0)) << relay.err();
    std::map<std::string, std::string> env{
        {"ZOZO_TEST_DEFAULTS", std::string(kCommon) +
                                   ";network tcp;networktcpserver 127.0.0.1;networkport 7500;"
                                   "networkappport 7501"}};
    Process copy({NET_CHILD, "orphan", "0", "0", "300"}, env);
    ASSERT_TRUE(copy.waitForOutput("READY", 30.0)) << childEnd(copy);
    usleep(300000);
    relay.kill(SIGKILL);
    ASSERT_TRUE(copy.wait(60.0)) << "a send or the exit hung\n" << childEnd(copy);
    EXPECT_EQ(copy.exitCode(), 0) << childEnd(copy);
    EXPECT_NE(copy.out().find("SENT 300"), std::string::npos) << copy.out();
    EXPECT_NE(copy.err().find("VURE ERROR (ZOZONetTCPReceive): the server 127.0.0.1:750"),
              std::string::npos)
        << copy.err();
}

} // namespace
