// A cluster of two nodes (master and slave over TCP, no windows) with
// networking on, and one copy at another site on the same multicast group,
// all in a network namespace this test makes. The site must see the whole
// display as one user carrying the master's data; every node of the cluster
// keeps that same user as its local one, whether the slave runs a network
// thread of its own (ZOZO_DIST_NETWORKSLAVE) or its display thread takes the
// id from the master; a killed master ends the slave with the usual message;
// nothing waits for a peer that is gone. Logs: see net_child.cpp.
#include "net_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using nettest::asReceived;
using nettest::idOf;
using nettest::linesStarting;
using nettest::Process;

namespace {

const std::string kNetwork = "walls *;networkupdateinterval 0.05;networkport 7400;"
                             "networkappport 7401;network mcast;networkaddress 239.77.0.1;"
                             "networkttl 1";
const std::string kNoTracker = "trackertype none;controllertype none";
const char *kNetworkSlaveOption = "47=1"; // ZOZO_DIST_NETWORKSLAVE
const double kSeconds = 60.0;             // any one wait; a healthy run takes a few

std::string clusterLines(int id)
{
    return "distribution tcp;appdistribution tcp;distribnodes 2;distribtcpmaster 127.0.0.1;"
           "distribtcpport 7600;distribid " +
           std::to_string(id);
}

bool enterNetwork(std::string *why)
{
    static bool tried = false, ok = false;
    static std::string reason;
    if (!tried) {
        tried = true;
        ok = nettest::enterPrivateNetwork(&reason);
    }
    *why = reason;
    return ok;
}

#define NETWORK_OR_SKIP()                                                                          \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!enterNetwork(&why))                                                                   \
            GTEST_SKIP() << "no private network: " << why;                                         \
    } while (0)

#define TRACKER(name)                                                                              \
    Tracker name;                                                                                  \
    ASSERT_TRUE(name.ok()) << "the tracker daemon did not start: " << name.failure()

// The cluster's tracker: a tracker daemon stand-in publishing one recorded
// frame (head, wand, three buttons, five valuators) for as long as it runs,
// at keys of this test process alone. The master reads it; the slaves get
// it through the frame records.
class Tracker {
  public:
    Tracker() : m_key(0x6e000000 | (getpid() & 0xffff) << 4 | (s_serial++ & 0xf) << 1)
    {
        m_dir.write("pose", "3.5 5.25 -2 30 -10 5   0.75 4 -3.5 -45 20 -15   1 7 257   "
                            "-1 1 0.5 0.25 -0.75\n");
        m_daemon = std::make_unique<Process>(
            std::vector<std::string>{TRACKERD, "-k", std::to_string(m_key), "-c",
                                     std::to_string(m_key + 1), "-n", "2", "-b", "3", "-v", "5",
                                     "-r", "100", "-1", "-f", m_dir.file("pose")},
            std::map<std::string, std::string>{});
        for (int i = 0;
             i < 1000 && m_daemon->err().find("trackerd: publishing") == std::string::npos; i++)
            usleep(10000);
    }
    ~Tracker()
    {
        m_daemon->kill(SIGTERM); // it removes its segments
        m_daemon->wait(10.0);
    }
    bool ok() const { return m_daemon->err().find("trackerd: publishing") != std::string::npos; }
    std::string failure() const { return m_daemon->err(); }
    std::string lines() const
    {
        return "trackertype daemon;controllertype daemon;trackerdaemonkey " +
               std::to_string(m_key) + ";controllerdaemonkey " + std::to_string(m_key + 1);
    }

  private:
    static int s_serial;
    int m_key;
    zozotest::TempDir m_dir;
    std::unique_ptr<Process> m_daemon;
};
int Tracker::s_serial = 0;

std::unique_ptr<Process> node(int id, const std::string &lines, int users,
                              const std::string &options)
{
    std::map<std::string, std::string> env{{"ZOZO_TEST_DEFAULTS", lines + ";" + clusterLines(id)},
                                           {"NET_OPTIONS", options}};
    return std::make_unique<Process>(
        std::vector<std::string>{NET_CHILD, "node", std::to_string(id), std::to_string(users)},
        env);
}

std::unique_ptr<Process> site()
{
    return std::make_unique<Process>(
        std::vector<std::string>{NET_CHILD, "site", "5", "2"},
        std::map<std::string, std::string>{{"ZOZO_TEST_DEFAULTS", kNetwork + ";" + kNoTracker}});
}

std::string both(const Process &p) { return p.out() + p.err(); }

std::string onlyLine(const Process &p, const std::string &prefix)
{
    auto lines = linesStarting(p.out(), prefix);
    EXPECT_EQ(lines.size(), 1u) << prefix << "\n" << both(p);
    return lines.empty() ? "" : lines[0];
}

void expectEndedWith(Process &p, int status, const char *who)
{
    ASSERT_TRUE(p.wait(kSeconds)) << who << " hung\n" << both(p);
    EXPECT_EQ(p.exitCode(), status) << who << "\n" << both(p);
    EXPECT_EQ(p.err().find("Sanitizer"), std::string::npos) << p.err();
}

enum class End { ApplicationsExitSlaveFirst, MasterKilled };

struct ClusterCase {
    const char *name;
    bool networkSlave;
    End end;
};

class NetCluster : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(NetCluster, SiteSeesOneUserWithTheMastersDataAndEveryNodeKeepsIt)
{
    NETWORK_OR_SKIP();
    const ClusterCase c = GetParam();
    TRACKER(tracker);
    const std::string lines = kNetwork + ";" + tracker.lines();
    auto other = site();
    auto master = node(0, lines, 2, "");
    // Without a network thread of its own the slave hears nobody: its table
    // holds only the local user.
    auto slave = node(1, lines, c.networkSlave ? 2 : 1, c.networkSlave ? kNetworkSlaveOption : "");

    ASSERT_TRUE(master->waitForOutput("LOGGED", kSeconds)) << both(*master) << both(*slave);
    ASSERT_TRUE(slave->waitForOutput("LOGGED", kSeconds)) << both(*slave) << both(*master);
    other->touch("log");
    ASSERT_TRUE(other->waitForOutput("LOGGED", kSeconds)) << both(*other);

    // One user for the whole display: the master's record, as it travels.
    const std::string masterLocal = onlyLine(*master, "LOCAL ");
    const std::string siteLocal = onlyLine(*other, "LOCAL ");
    const std::string seen = onlyLine(*other, "USER ");
    ASSERT_FALSE(masterLocal.empty() || seen.empty()) << both(*other);
    EXPECT_EQ(seen.substr(5), asReceived(masterLocal)) << both(*other);
    const std::string cluster = idOf(masterLocal);
    EXPECT_EQ(linesStarting(other->out(), "ADD " + cluster + " ").size(), 1u) << other->out();

    // The slave's local user is the master's: the id it was handed on -4,
    // the sensors in the master's navigated world, the master's controller
    // (which has more buttons and valuators than the slave's own).
    EXPECT_EQ(onlyLine(*slave, "LOCAL "), masterLocal);
    EXPECT_EQ(onlyLine(*master, "USER ").substr(5), asReceived(siteLocal));
    if (c.networkSlave) {
        EXPECT_NE(slave->err().find("VURE networking started"), std::string::npos) << slave->err();
        EXPECT_EQ(onlyLine(*slave, "USER ").substr(5), asReceived(siteLocal));
    } else {
        EXPECT_EQ(slave->err().find("VURE networking started"), std::string::npos) << slave->err();
        EXPECT_TRUE(linesStarting(slave->out(), "USER ").empty()) << slave->out();
    }

    if (c.end == End::ApplicationsExitSlaveFirst) {
        // The slave's application exits half a second before the master's:
        // the site keeps the user until the master says goodbye.
        slave->touch("end");
        ASSERT_TRUE(slave->waitForOutput("END", kSeconds)) << both(*slave);
        usleep(500000);
        master->touch("end");
        expectEndedWith(*master, 0, "master");
        expectEndedWith(*slave, 0, "slave");
        expectEndedWith(*other, 0, "site");
        EXPECT_EQ(linesStarting(other->out(), "ADD " + cluster + " ").size(), 1u)
            << "the user left and came back:\n"
            << other->out();
        EXPECT_EQ(linesStarting(other->out(), "DEL " + cluster + " ").size(), 1u) << other->out();
        for (const Process *p : {master.get(), slave.get()})
            EXPECT_EQ(p->err().find("ending this node"), std::string::npos) << p->err();
        return;
    }
    master->kill(SIGKILL);
    expectEndedWith(*slave, 1, "slave");
    EXPECT_NE(slave->err().find("node 0 (127.0.0.1:"), std::string::npos) << slave->err();
    EXPECT_NE(slave->err().find("ending this node\n"), std::string::npos) << slave->err();
    other->touch("end");
    expectEndedWith(*other, 0, "site");
}

INSTANTIATE_TEST_SUITE_P(
    Slaves, NetCluster,
    ::testing::Values(ClusterCase{"networkSlaveExits", true, End::ApplicationsExitSlaveFirst},
                      ClusterCase{"displayThreadMasterKilled", false, End::MasterKilled}),
    [](const ::testing::TestParamInfo<ClusterCase> &info) { return info.param.name; });

// With networking off but ZOZO_NET_UPDATELOCALDATA on, both nodes keep the
// local user up to date, and the slave's is still the master's.
TEST(NetClusterLocalOnly, UpdateLocalDataGivesTheSlaveTheMastersUser)
{
    NETWORK_OR_SKIP();
    TRACKER(tracker);
    const std::string lines = "walls *;" + tracker.lines();
    const std::string option = "56=1"; // ZOZO_NET_UPDATELOCALDATA
    auto master = node(0, lines, 1, option);
    auto slave = node(1, lines, 1, option);
    ASSERT_TRUE(master->waitForOutput("LOGGED", kSeconds)) << both(*master) << both(*slave);
    ASSERT_TRUE(slave->waitForOutput("LOGGED", kSeconds)) << both(*slave) << both(*master);
    const std::string local = onlyLine(*master, "LOCAL ");
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(onlyLine(*slave, "LOCAL "), local);
    master->touch("end");
    expectEndedWith(*master, 0, "master");
    expectEndedWith(*slave, 0, "slave");
    for (const Process *p : {master.get(), slave.get()})
        EXPECT_EQ(p->err().find("(127.0.0.1:7600)  -  retrying"), std::string::npos)
            << "channel -4 was not listened on from the start\n"
            << p->err();
}

// A slave without networking never comes for the id on -4: the master's
// network thread waits for it, and must still let the master exit.
TEST(NetClusterFaults, MasterExitsWhenNoSlaveTakesTheId)
{
    NETWORK_OR_SKIP();
    auto master = node(0, kNetwork + ";" + kNoTracker, 0, "");
    auto slave = node(1, "walls *;" + kNoTracker, 0, "");
    ASSERT_TRUE(master->waitForOutput("LOGGED", kSeconds)) << both(*master) << both(*slave);
    master->touch("end");
    expectEndedWith(*master, 0, "master");
    expectEndedWith(*slave, 0, "slave");
    EXPECT_NE(master->err().find("VURE WARNING (ZOZONetUpdateLocalData): the run ended before "
                                 "every slave node took the user id on distribution channel -4"),
              std::string::npos)
        << master->err();
}

} // namespace
