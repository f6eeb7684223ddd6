// One copy of a networked program, for the multi-copy tests: one runtime life
// per process, its configuration from ZOZO_TEST_DEFAULTS. It logs on stdout
// what it sends and what it sees, one line per fact:
//   LOCAL <record>              this copy's own user, as the runtime keeps it
//   USER <record>               a remote user as received
//   ADD|DEL <addr> <pid> <t>    the add-user / delete-user callbacks (t: network clock)
//   APP <addr> <pid> <bytes>    one application packet received
// A record is: addr pid num_sensors (x y z azim elev roll)... num_buttons
// buttons... num_valuators valuators..., floats in %a so that they compare
// exactly.
//
//   net_child <scenario> <index> <copies> [count]
// NET_OPTIONS="option=value,..." sets runtime options before ZOZOConfigure.
// users: wait for <copies> users, log them, linger, exit (NET_SEND_ONCE: send
//        one packet first).
// app:   wait for <copies> users, send <count> packets, receive (copies-1)*count.
// appcb: the same, receiving through the application-data callback.
// leave: wait for <copies> users, exit at once.
// watch: wait for <copies> users, then for one to be deleted.
// quiet: wait for <copies> users, then stop itself (SIGSTOP): silent, no exit packet.
// orphan: print READY, then send <count> times, every 10 ms, whatever happens
//        to the network (the test may kill the relay meanwhile).
// clock: wait for <copies> users and for a file "go" in the working
//        directory, move the network clock 59 s on (the user stays), then
//        61 s (it goes).
// node:  one node of a cluster (index: its DistribID). The master turns and
//        moves the world at frame 20; from frame 50 on, once it has <copies>
//        users, every node logs its table and prints LOGGED; then it runs
//        until a file "end" appears or the master ends the run.
// site:  a copy at another site: waits for <copies> users and a file "log",
//        logs its table, prints LOGGED, then runs until a file "end" appears
//        or a user is deleted (then 1.5 s more, in which a user that comes
//        back would be logged).
#include "net/net_internal.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<double> clockOffset{0.0};
std::atomic<int> deleted{0};
std::mutex printLock;
std::vector<std::string> received; // APP lines, under printLock

double shiftedClock() { return zozo::net::runtimeSeconds() + clockOffset.load(); }

void line(const std::string &text)
{
    std::lock_guard<std::mutex> hold(printLock);
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

std::string record(const ZOZO_USER_ST &u)
{
    std::string s = format("%u %u %u", u.id.addr, u.id.pid, u.num_sensors);
    for (unsigned i = 0; i < u.num_sensors && i < ZOZO_MAX_SENSORS; i++) {
        const ZOZO_SENSOR_ST &p = u.sensor[i];
        s += format(" %a %a %a %a %a %a", p.x, p.y, p.z, p.azim, p.elev, p.roll);
    }
    s += format(" %u", u.controller.num_buttons);
    for (unsigned i = 0; i < u.controller.num_buttons && i < ZOZO_MAX_BUTTONS; i++)
        s += format(" %d", u.controller.button[i]);
    s += format(" %u", u.controller.num_valuators);
    for (unsigned i = 0; i < u.controller.num_valuators && i < ZOZO_MAX_VALUATORS; i++)
        s += format(" %a", u.controller.valuator[i]);
    return s;
}

void onAdd(void *user, void *, void *, void *, void *)
{
    auto *u = static_cast<ZOZO_USER_ST *>(user);
    line(format("ADD %u %u %.3f", u->id.addr, u->id.pid, shiftedClock()));
}

void onDelete(void *user, void *, void *, void *, void *)
{
    auto *u = static_cast<ZOZO_USER_ST *>(user);
    line(format("DEL %u %u %.3f", u->id.addr, u->id.pid, shiftedClock()));
    deleted++;
}

void logApp(const ZOZO_USER_ST *u, const void *data, int length)
{
    std::string text(static_cast<const char *>(data), static_cast<size_t>(length));
    std::string entry = format("APP %u %u ", u ? u->id.addr : 0, u ? u->id.pid : 0) + text;
    line(entry);
    std::lock_guard<std::mutex> hold(printLock);
    received.push_back(entry);
}

void onAppData(void *user, void *data, void *length, void *, void *)
{
    logApp(static_cast<ZOZO_USER_ST *>(user), data,
           static_cast<int>(reinterpret_cast<intptr_t>(length)));
}

size_t receivedCount()
{
    std::lock_guard<std::mutex> hold(printLock);
    return received.size();
}

// A distinct pose and controller per copy, set before ZOZOInit (no tracker
// runs, so nothing rewrites them). A slave node of a cluster gets fewer
// buttons and valuators as well: the master's frame records replace all of
// it from the first frame on.
void setLocalInput(int index, bool slave)
{
    ZOZO_ST *z = ZOZOptr;
    for (unsigned i = 0; i < z->num_sensors; i++) {
        ZOZO_SENSOR_ST *s = z->sensor[i];
        s->x = 0.25f * index + i;
        s->y = 1.5f - 0.125f * i;
        s->z = -2.0f - index;
        s->azim = 10.0f * index + 5.0f * i;
        s->elev = 15.0f;
        s->roll = -7.5f * i;
    }
    ZOZO_CONTROLLER_ST *c = z->controller;
    c->num_buttons = 3;
    c->button[0] = 1;
    c->button[1] = index;
    c->button[2] = 0x101; // travels as its low byte
    c->num_valuators = 5;
    c->valuator[0] = -1.0f;
    c->valuator[1] = 1.0f;
    c->valuator[2] = 0.5f;
    c->valuator[3] = NAN;  // travels as 0
    c->valuator[4] = 3.0f; // clamped to 1
    if (slave) {
        c->num_buttons = 1;
        c->num_valuators = 2;
    }
}

bool waitFor(bool (*ready)(int), int arg, double seconds)
{
    for (int i = 0; i < seconds * 100; i++) {
        if (ready(arg))
            return true;
        usleep(10000);
    }
    return ready(arg);
}

bool haveUsers(int n) { return static_cast<int>(ZOZONumUsers) >= n; }
bool haveDeleted(int n) { return deleted.load() >= n; }

void logTable()
{
    ZOZONetLockUsers();
    std::vector<std::string> lines;
    ZOZO_USER_ST **users = ZOZOUser;
    unsigned n = ZOZONumUsers;
    for (unsigned i = 0; i < n; i++)
        lines.push_back((i == 0 ? "LOCAL " : "USER ") + record(*users[i]));
    ZOZONetUnlockUsers();
    for (const auto &l : lines)
        line(l);
}

[[noreturn]] void finish(const char *why)
{
    line(why);
    ZOZOExit();
    abort();
}

bool quitting() { return __atomic_load_n(&ZOZOSync->Quit, __ATOMIC_ACQUIRE) != 0; }

bool atFrame(int frame) { return ZOZOGetFrameNumber() >= frame || quitting(); }

[[noreturn]] void runClusterNode(int copies)
{
    if (ZOZODistribMaster()) {
        waitFor(atFrame, 20, 60.0);
        ZOZONavRot(30.0f, 'y');
        ZOZONavTranslate(0.5f, 0.25f, -1.0f);
    }
    waitFor(atFrame, 50, 60.0);
    if (!waitFor(haveUsers, copies, 30.0))
        line(format("TIMEOUT users=%u", ZOZONumUsers));
    logTable();
    line(format("LOGGED frame=%d", ZOZOGetFrameNumber()));
    while (!quitting() && access("end", F_OK) != 0)
        usleep(10000);
    finish("END");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: net_child scenario index copies [count]\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const int index = atoi(argv[2]);
    const int copies = atoi(argv[3]);
    const int count = argc > 4 ? atoi(argv[4]) : 5;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (const char *options = getenv("NET_OPTIONS")) {
        std::string list = options;
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(',', at);
            std::string item =
                list.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t eq = item.find('=');
            ZOZOSetOption(static_cast<ZOZOID>(atoi(item.c_str())), atoi(item.c_str() + eq + 1));
            at = end == std::string::npos ? list.size() : end + 1;
        }
    }
    ZOZONetSetClock(shiftedClock);
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    setLocalInput(index, scenario == "node" && !ZOZODistribMaster());
    ZOZOAddCallback(ZOZO_NETADDUSER_CALLBACK, onAdd, nullptr);
    ZOZOAddCallback(ZOZO_NETDELETEUSER_CALLBACK, onDelete, nullptr);
    if (scenario == "appcb")
        ZOZOAddCallback(ZOZO_NETAPPDATA_CALLBACK, onAppData, nullptr);
    ZOZOInit();

    if (scenario == "orphan") {
        line("READY");
        int sent = 0;
        for (int i = 0; i < count; i++, sent++) {
            ZOZONetSend(const_cast<char *>("x"), 1);
            usleep(10000);
        }
        line(format("SENT %d", sent));
        line(format("USERS %u", ZOZONumUsers));
        finish("END");
    }
    if (scenario == "node")
        runClusterNode(copies);
    if (!waitFor(haveUsers, copies, 20.0))
        finish(format("TIMEOUT users=%u", ZOZONumUsers).c_str());
    line("ALL");
    // Those this copy has heard may not have heard it yet (a relay learns of
    // a copy from its first packet): a few more state packets make sure.
    usleep(500000);
    if (scenario == "quiet") {
        raise(SIGSTOP); // every thread stops where it is; the test kills us
        finish("END");
    }
    if (scenario == "users") {
        if (getenv("NET_SEND_ONCE"))
            ZOZONetSend(const_cast<char *>("x"), 1);
        logTable();
        usleep(800000); // the others may not have logged this copy yet
        finish("END");
    }
    if (scenario == "leave")
        finish("END");
    if (scenario == "site") {
        for (int i = 0; i < 3000 && access("log", F_OK) != 0; i++)
            usleep(10000);
        logTable();
        line("LOGGED");
        while (deleted.load() == 0 && access("end", F_OK) != 0)
            usleep(10000);
        if (deleted.load() > 0)
            usleep(1500000);
        finish("END");
    }
    if (scenario == "watch") {
        bool gone = waitFor(haveDeleted, 1, 20.0);
        finish(gone ? "END" : "TIMEOUT delete");
    }
    if (scenario == "clock") {
        for (int i = 0; i < 2000 && access("go", F_OK) != 0; i++)
            usleep(10000);
        usleep(500000); // packets the other copy sent before it stopped are taken in
        // The clock is set from the silent user's last packet: 59 s after it,
        // then 61 s, however long the test took to get here.
        ZOZONetLockUsers();
        const double heard = ZOZONumUsers > 1 ? ZOZOUser[1]->timestamp : 0.0;
        ZOZONetUnlockUsers();
        line(format("HEARD %.3f", heard));
        clockOffset = heard + 59.0 - zozo::net::runtimeSeconds();
        usleep(300000);
        // The clock is read before the table: a copy that stalled here for
        // a second (a loaded machine) sees the user gone, and says when.
        const double elapsed = shiftedClock() - heard;
        line(format("AFTER59 users=%u deleted=%d elapsed=%.3f", ZOZONumUsers, deleted.load(),
                    elapsed));
        clockOffset = heard + 61.0 - zozo::net::runtimeSeconds();
        bool gone = waitFor(haveDeleted, 1, 10.0);
        line(format("AFTER61 users=%u deleted=%d", ZOZONumUsers, deleted.load()));
        finish(gone ? "END" : "TIMEOUT delete");
    }
    if (scenario == "app" || scenario == "appcb") {
        for (int k = 0; k < count; k++) {
            std::string text = format("copy%d#%d", index, k);
            ZOZONetSend(text.data(), static_cast<int>(text.size()));
        }
        // NET_RECEIVE_BUFFER gives a receive buffer smaller than the data.
        const char *small = getenv("NET_RECEIVE_BUFFER");
        const int size = small ? atoi(small) : 256;
        const size_t expected = static_cast<size_t>((copies - 1) * count);
        for (int i = 0; i < 2000 && receivedCount() < expected; i++) {
            char buffer[256];
            ZOZO_USER_ST *from = nullptr;
            int n;
            while ((n = ZOZONetReceive(buffer, size, &from)) > 0)
                logApp(from, buffer, n);
            usleep(10000);
        }
        line(format("RECEIVED %zu", receivedCount()));
        usleep(300000); // anything more (there should be nothing) is logged too
        char buffer[256];
        ZOZO_USER_ST *from = nullptr;
        int n;
        while ((n = ZOZONetReceive(buffer, sizeof buffer, &from)) > 0)
            logApp(from, buffer, n);
        finish("END");
    }
    fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    ZOZOExit();
}
