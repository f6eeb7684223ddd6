// The simulated Scramnet block across real processes: each runs one runtime
// (scram_child) and prints offsets from the start of the replicated memory,
// which every process must agree on whatever address it mapped the block at.
// Every test gets a System V key of its own, and ends with nothing left at
// that key.
#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using zozotest::ChildOptions;
using zozotest::ChildResult;
using zozotest::runChild;
using zozotest::TempDir;

namespace {

std::string childPath() { return std::string(ZOZO_CHILD_DIR) + "/scram_child"; }

// A key no other test (of this run or another engineer's) uses.
int freshKey()
{
    static int serial = 0;
    return 0x5c000000 | (getpid() & 0xffff) << 8 | ++serial;
}

bool segmentAt(int key)
{
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long k;
        if (fields >> k && static_cast<int>(k) == key)
            return true;
    }
    return false;
}

// The processes of one test: each its own working and home directory, one
// shared directory for the files of `touch` and `await`.
struct Nodes {
    TempDir sync;
    std::vector<std::unique_ptr<TempDir>> homes;
    std::map<std::string, std::string> env; // for every node
    std::mutex homesMutex;                  // nodes may be started from several threads

    ChildOptions options(const std::string &defaults)
    {
        std::lock_guard<std::mutex> guard(homesMutex);
        homes.push_back(std::make_unique<TempDir>());
        ChildOptions o;
        o.env = env;
        o.env["HOME"] = homes.back()->path();
        o.env["ZOZO_HOME"] = homes.back()->path();
        o.env["ZOZO_TEST_DEFAULTS"] = defaults;
        o.env["ZOZO_TEST_SYNC_DIR"] = sync.path();
        o.env.erase("ZOZODEBUGCONFIG");
        o.cwd = homes.back()->path();
        o.timeout_s = 60;
        return o;
    }

    ChildResult run(const std::string &defaults, std::vector<std::string> steps)
    {
        steps.insert(steps.begin(), childPath());
        return runChild(steps, options(defaults));
    }

    // All at once, each with its own steps; results in the same order.
    std::vector<ChildResult> runTogether(const std::string &defaults,
                                         const std::vector<std::vector<std::string>> &steps)
    {
        std::vector<ChildResult> results(steps.size());
        std::vector<ChildOptions> opts;
        for (size_t i = 0; i < steps.size(); i++)
            opts.push_back(options(defaults));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < steps.size(); i++)
            threads.emplace_back([&, i] {
                std::vector<std::string> argv = steps[i];
                argv.insert(argv.begin(), childPath());
                results[i] = runChild(argv, opts[i]);
            });
        for (auto &t : threads)
            t.join();
        return results;
    }

    bool waitForFile(const std::string &name)
    {
        struct stat st;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stat((sync.path() + "/" + name).c_str(), &st) != 0)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                usleep(2000);
        return true;
    }
};

std::string keyed(int key, const std::string &more = "")
{
    return "simscramkey " + std::to_string(key) + (more.empty() ? "" : ";" + more);
}

// The value of `field=` on the line that starts with `prefix`, or "".
std::string value(const std::string &out, const std::string &prefix, const std::string &field)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(prefix + " ", 0) == 0) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(field + "=(\\S+)")))
                return m[1];
        }
    return "";
}

std::vector<std::string> lines(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

void expectClean(const ChildResult &r, const char *who)
{
    EXPECT_EQ(r.exit_code, 0) << who << "\n" << r.err;
    EXPECT_FALSE(r.timed_out) << who;
    EXPECT_EQ(r.err.find("VURE ERROR"), std::string::npos) << who << "\n" << r.err;
    EXPECT_EQ(r.err.find("VURE WARNING"), std::string::npos) << who << "\n" << r.err;
}

// Segments taken only from memory to spare (a Scramnet channel's wide area)
// never crowd out the application's own: a share of the free memory, none
// when the share is too small or when the table is nearly full, the same
// segment when asked again.
TEST(ScramBlock, SpareSegmentsLeaveRoomForTheApplication)
{
    struct SpareCase {
        const char *name;
        const char *defaults;
        std::vector<std::string> steps;
        std::vector<std::string> expected; // "spare" lines and "alloc" lines of ids below 200
    };
    const std::string rule = ":65536:2048:8:4";
    auto fill = [](int count) {
        std::vector<std::string> s;
        for (int id = 200; id < 200 + count; id++)
            s.push_back("alloc:" + std::to_string(id) + ":4");
        return s;
    };
    std::vector<std::string> nearlyFull = fill(27);
    nearlyFull.push_back("spare:100" + rule);
    nearlyFull.push_back("alloc:28:4");
    nearlyFull.push_back("spare:101" + rule);
    const std::vector<SpareCase> cases = {
        {"an eighth of the free memory, the same segment again, the application's next",
         "%k;scramnet y",
         {"alloc:1:4", "spare:2" + rule, "spare:2" + rule, "alloc:3:4"},
         {"alloc 1 offset=400 created=1", "spare 2 offset=404 size=16320",
          "spare 2 offset=404 size=16320", "alloc 3 offset=16724 created=1"}},
        {"at most the rule's largest size",
         "%k;scramnet y;scramnetmemsize 0x300000",
         {"spare:2" + rule},
         {"spare 2 offset=400 size=65536"}},
        {"an eighth too small",
         "%k;scramnet y;scramnetmemsize 4096",
         {"spare:2" + rule, "alloc:3:3000"},
         {"spare 2 none", "alloc 3 offset=400 created=1"}},
        {"five free table entries, then three",
         "%k;scramnet y",
         nearlyFull,
         {"spare 100 offset=508 size=16320", "alloc 28 offset=16828 created=1", "spare 101 none"}},
    };
    for (const SpareCase &c : cases) {
        Nodes nodes;
        const int key = freshKey();
        std::string defaults = std::regex_replace(c.defaults, std::regex("%k"), keyed(key));
        ChildResult r = nodes.run(defaults, c.steps);
        expectClean(r, c.name);
        std::vector<std::string> seen;
        for (const std::string &line : lines(r.out, ""))
            if (line.rfind("spare ", 0) == 0 ||
                (line.rfind("alloc ", 0) == 0 && std::stoi(line.substr(6)) < 200))
                seen.push_back(line);
        EXPECT_EQ(seen, c.expected) << c.name << "\n" << r.out;
        EXPECT_FALSE(segmentAt(key)) << c.name;
    }
}

TEST(ScramBlock, TwoProcessesFindTheSameSegmentsAtTheSameOffsets)
{
    Nodes nodes;
    nodes.env["ZOZO_TEST_SCRAMNET_ARENASIZE"] = "4096";
    const int key = freshKey();
    auto r = nodes.runTogether(keyed(key, "scramnet y;distribnodes 2"),
                               {{"alloc:7:100", "fill:7:100:171", "malloc:100", "malloc:40",
                                 "malloc:8", "touch:a", "await:b"},
                                {"await:a", "alloc:7:100", "alloc:7:48", "check:7:100:171",
                                 "malloc:100", "malloc:40", "malloc:8", "touch:b"}});
    expectClean(r[0], "first");
    expectClean(r[1], "second");

    // The allocator's segment (id 4) came first, made by the first process.
    EXPECT_EQ(value(r[0].out, "alloc 7", "offset"), std::to_string(400 + 4096));
    EXPECT_EQ(value(r[0].out, "alloc 7", "created"), "1");
    const auto second = lines(r[1].out, "alloc 7");
    ASSERT_EQ(second.size(), 2u) << r[1].out;
    for (const std::string &line : second)
        EXPECT_EQ(line, "alloc 7 offset=4496 created=0");
    EXPECT_NE(r[1].out.find("check 7 ok"), std::string::npos) << r[1].out;
    // Each node keeps its own allocator; the same calls give the same offsets.
    EXPECT_EQ(lines(r[0].out, "malloc"), lines(r[1].out, "malloc"));
    EXPECT_EQ(lines(r[0].out, "malloc"),
              (std::vector<std::string>{"malloc 100 offset=400", "malloc 40 offset=500",
                                        "malloc 8 offset=540"}));
    EXPECT_FALSE(segmentAt(key));
}

// A cluster's block is marked for removal once every node has attached. The
// kernel's count of attachments also counts a forked child's inherited one
// (and a mapping split in two): a node of two with such a child must not
// pass for the whole cluster, or the block would go before the other node
// came, and that node would make a block of its own and wait there alone.
TEST(ScramBlock, AForkedChildDoesNotCountAsANodeOfTheCluster)
{
    Nodes nodes;
    const int key = freshKey();
    ChildResult r = nodes.run(keyed(key, "scramnet y;distribnodes 2"),
                              {"alloc:7:16", "forkhold:gone", "recheck", "opened", "touch:gone"});
    expectClean(r, "node");
    EXPECT_NE(r.out.find("opened segment=1"), std::string::npos) << r.out;
    EXPECT_FALSE(segmentAt(key)) << "the creator removes it as it ends";
}

// Programs of one machine without a cluster share the block by key too: the
// second finds the first's segments by id and its data.
TEST(ScramBlock, TwoProgramsWithoutAClusterShareTheBlockByKey)
{
    Nodes nodes;
    nodes.env["ZOZO_TEST_SCRAMNET_ARENASIZE"] = "4096";
    const int key = freshKey();
    auto r =
        nodes.runTogether(keyed(key), {{"alloc:7:100", "fill:7:100:171", "touch:a", "await:b"},
                                       {"await:a", "alloc:7:100", "check:7:100:171", "touch:b"}});
    expectClean(r[0], "first");
    expectClean(r[1], "second");
    EXPECT_EQ(value(r[0].out, "alloc 7", "created"), "1") << r[0].out;
    EXPECT_EQ(value(r[1].out, "alloc 7", "created"), "0") << r[1].out;
    EXPECT_EQ(value(r[1].out, "alloc 7", "offset"), value(r[0].out, "alloc 7", "offset"));
    EXPECT_NE(r[1].out.find("check 7 ok"), std::string::npos) << r[1].out;
    EXPECT_FALSE(segmentAt(key));
}

// A thread that holds the header lock allocates without waiting on itself
// (the wait would end the process after the timeout).
TEST(ScramBlock, TheHolderOfTheHeaderLockMayAllocate)
{
    Nodes nodes;
    nodes.env["ZOZO_DISTRIB_TIMEOUT"] = "3";
    const int key = freshKey();
    ChildResult r = nodes.run(keyed(key, "scramnet y"),
                              {"lock", "alloc:9:64", "alloc:9:32", "unlock", "alloc:9:64"});
    expectClean(r, "holder");
    EXPECT_EQ(lines(r.out, "alloc 9"), (std::vector<std::string>{"alloc 9 offset=400 created=1",
                                                                 "alloc 9 offset=400 created=0",
                                                                 "alloc 9 offset=400 created=0"}))
        << r.out;
}

TEST(ScramBlock, ThreeProcessesOfFourThreadsShareOneLock)
{
    Nodes nodes;
    const int key = freshKey();
    const int perThread = 1500;
    std::vector<std::vector<std::string>> steps;
    for (int n = 0; n < 3; n++) {
        const std::string me = std::to_string(n);
        steps.push_back({"alloc:9:8", "touch:ready" + me, "await:ready0", "await:ready1",
                         "await:ready2", "count:9:" + std::to_string(perThread) + ":4",
                         "touch:done" + me, "await:done0", "await:done1", "await:done2", "read:9"});
    }
    auto r = nodes.runTogether(keyed(key, "scramnet y;distribnodes 3"), steps);
    for (const ChildResult &one : r) {
        expectClean(one, "counter");
        EXPECT_EQ(value(one.out, "read 9", "value"), std::to_string(3 * 4 * perThread)) << one.out;
    }
    EXPECT_FALSE(segmentAt(key));
}

TEST(ScramBlock, EveryThreadHasItsOwnLockIdAndRegistersShowTheLock)
{
    Nodes nodes;
    const int key = freshKey();
    ChildResult r = nodes.run(keyed(key, "distribution scramnet;distribnodes 4;distribid 3"),
                              {"ids:12", "registers"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("ids distinct"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("registers lock=0x8040 node=3"), std::string::npos) << r.out;
    EXPECT_FALSE(segmentAt(key));
}

TEST(ScramBlock, BlockIsOpenedOnlyWhenSomethingUsesIt)
{
    const int key = freshKey();
    {
        Nodes nodes;
        ChildResult r = nodes.run(keyed(key, "distribnodes 2"), {"opened", "alloc:7:16", "opened"});
        expectClean(r, "keyed");
        auto seen = lines(r.out, "opened");
        ASSERT_EQ(seen.size(), 2u) << r.out;
        EXPECT_EQ(value(seen[0], "opened", "segment"), "0");
        EXPECT_EQ(value(seen[1], "opened", "segment"), "1");
        EXPECT_FALSE(segmentAt(key));
    }
    {
        // Key 0: the block comes from the runtime arena, which is only
        // carved for it once it is used.
        Nodes nodes;
        ChildResult r = nodes.run("", {"opened", "alloc:7:16", "opened"});
        expectClean(r, "arena");
        auto seen = lines(r.out, "opened");
        ASSERT_EQ(seen.size(), 2u) << r.out;
        long before = std::stol(value(seen[0], "opened", "arena"));
        long after = std::stol(value(seen[1], "opened", "arena"));
        EXPECT_GE(after - before, 16 + 0x20000);
        EXPECT_LE(after - before, 16 + 0x20000 + 8); // aligned to 8
    }
}

struct FatalCase {
    const char *name;
    std::string defaults; // "%k" stands for the key line
    std::vector<std::string> steps;
    std::vector<std::string> messages;
};

TEST(ScramBlock, AllocationErrorsEndTheRuntimeWithAMessage)
{
    const std::vector<FatalCase> cases = {
        {"existing segment too small",
         "%k;scramnet y",
         {"alloc:7:100", "alloc:7:101"},
         {"VURE ERROR (ZOZOScramAlloc): Memory segment already allocated for ID 7 is too small\n"}},
        {"full table",
         "%k;scramnet y",
         [] {
             std::vector<std::string> s;
             for (int id = 1; id <= 33; id++)
                 s.push_back("alloc:" + std::to_string(id) + ":4");
             return s;
         }(),
         {"VURE ERROR (ZOZOScramAlloc): Could not allocate space for segment ID 33\n"}},
        {"full memory",
         "%k;scramnet y;scramnetmemsize 1024",
         {"alloc:1:600", "alloc:2:28"},
         {"VURE ERROR (ZOZOScramAlloc): Not enough memory for ID 2\n"}},
        {"negative size",
         "%k",
         {"alloc:3:-8"},
         {"VURE ERROR (ZOZOScramAlloc): Invalid size -8 for ID 3\n"}},
        {"key 0 shared by several nodes",
         "scramnet y;distribnodes 2",
         {"alloc:1:4"},
         {"VURE ERROR (ZOZOScramInit): simscramkey 0 keeps the Scramnet block inside one "
          "process, so 2 nodes cannot share it",
          "VURE ERROR (ZOZOScramAlloc): Scramnet not initialized\n"}},
        {"memory smaller than its header",
         "%k;scramnet y;scramnetmemsize 256",
         {"alloc:1:4"},
         {"VURE ERROR (ZOZOScramInit): scramnetmemsize 256 is outside 400 ..",
          "VURE ERROR (ZOZOScramAlloc): Scramnet not initialized\n"}},
    };
    for (const FatalCase &c : cases) {
        Nodes nodes;
        const int key = freshKey();
        std::string defaults = std::regex_replace(c.defaults, std::regex("%k"), keyed(key));
        ChildResult r = nodes.run(defaults, c.steps);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        size_t at = 0;
        for (const std::string &m : c.messages) {
            size_t found = r.err.find(m, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": missing \"" << m << "\" in\n"
                                                << r.err;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_FALSE(segmentAt(key)) << c.name;
    }
}

// What a segment left at the key holds before the runtime starts.
struct Leftover {
    const char *name;
    size_t bytes;
    std::function<void(unsigned char *memory)> fill; // memory after the registers
    const char *warning;                             // null: none expected
};

TEST(ScramBlock, SegmentLeftAtTheKeyIsCheckedAndStartedAfresh)
{
    const size_t full = 16 + 0x20000;
    const std::vector<Leftover> cases = {
        {"zero", full, [](unsigned char *) {}, nullptr},
        {"garbage", full, [](unsigned char *m) { memset(m, 0xa5, 0x20000); },
         "the Scramnet header (key %k) is damaged"},
        {"table of processes that ended", full,
         [](unsigned char *m) {
             auto *w = reinterpret_cast<uint32_t *>(m);
             w[0] = 0;                         // lock free
             w[1] = 3;                         // three attachers, none attached now
             w[2] = 32;                        // capacity
             w[3] = 800;                       // next free
             w[4] = 7, w[5] = 400, w[6] = 400; // id 7 at 400, 400 bytes
         },
         "the Scramnet block at key %k was left behind by processes that have ended"},
        {"lock held by a process that ended", full,
         [](unsigned char *m) {
             auto *w = reinterpret_cast<uint32_t *>(m);
             w[0] = 0x7ffffe01; // an owner id whose process cannot exist
             w[1] = 1, w[2] = 32, w[3] = 400;
         },
         "which has ended; taking it over"},
    };
    for (const Leftover &c : cases) {
        Nodes nodes;
        const int key = freshKey();
        int id = shmget(key, c.bytes, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(id, 0) << c.name;
        auto *base = static_cast<unsigned char *>(shmat(id, nullptr, 0));
        ASSERT_NE(base, reinterpret_cast<unsigned char *>(-1));
        c.fill(base + 16);
        shmdt(base);

        ChildResult r = nodes.run(keyed(key, "scramnet y;distribnodes 2"), {"alloc:7:100"});
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find("alloc 7 offset=400 created=1"), std::string::npos) << c.name << "\n"
                                                                                 << r.out << r.err;
        if (c.warning) {
            std::string w = std::regex_replace(c.warning, std::regex("%k"), std::to_string(key));
            EXPECT_NE(r.err.find(w), std::string::npos) << c.name << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err.find("VURE WARNING"), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_FALSE(segmentAt(key)) << c.name; // the last one out removed it
        if (segmentAt(key))
            shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
    }
}

// Processes that attach one key at the same moment never reset each other's
// table: whether a process starts a fresh table is judged under the header
// lock, from what is attached then. The test plays a program that has made
// the table (one member, segment 7 holding its data) and holds the header
// lock while eight processes attach at once; it lets go once all are
// attached. Each must join the table: a judgement from a count taken before
// the lock would let the first to attach (alone then) reset it. Segment 7,
// and whatever each process allocated and wrote, survives in all of them.
// A process that found itself alone for a whole lock-wait slice takes the
// lock over (a holder not attached cannot release it) and rightly starts
// afresh; on a machine that slow the round is run again.
TEST(ScramBlock, ProcessesAttachingAtOnceNeverResetEachOthersTable)
{
    constexpr int kProcesses = 8;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; round++) {
        Nodes nodes;
        const int key = freshKey();
        const int shm = shmget(key, 16 + 0x20000, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(shm, 0);
        auto header = [shm](const std::function<void(uint32_t *)> &use) {
            auto *base = static_cast<unsigned char *>(shmat(shm, nullptr, 0));
            ASSERT_NE(base, reinterpret_cast<unsigned char *>(-1));
            use(reinterpret_cast<uint32_t *>(base + 16));
            shmdt(base);
        };
        header([](uint32_t *w) {
            w[1] = 1, w[2] = 32, w[3] = 464; // one member; the next free offset
            w[4] = 7, w[5] = 400, w[6] = 64; // segment 7 at 400, 64 bytes
            memset(reinterpret_cast<unsigned char *>(w) + 400, 99, 64);
            // The header lock, ours: owner ids are the process id above
            // 9 bits of thread slot.
            __atomic_store_n(&w[0], static_cast<uint32_t>(getpid()) << 9 | 1, __ATOMIC_RELEASE);
        });

        std::vector<std::vector<std::string>> steps(kProcesses);
        for (int i = 0; i < kProcesses; i++) {
            const std::string own = std::to_string(20 + i) + ":64";
            steps[i] = {"await:go",
                        "alloc:" + own,
                        "fill:" + own + ":" + std::to_string(i + 1),
                        "touch:ready" + std::to_string(i),
                        "await:check",
                        "alloc:7:64",
                        "check:7:64:99"};
            for (int j = 0; j < kProcesses; j++) {
                const std::string other = std::to_string(20 + j) + ":64";
                steps[i].push_back("alloc:" + other);
                steps[i].push_back("check:" + other + ":" + std::to_string(j + 1));
            }
            steps[i].push_back("touch:checked" + std::to_string(i));
            steps[i].push_back("await:end");
        }
        std::vector<ChildResult> r;
        std::thread running([&] { r = nodes.runTogether(keyed(key), steps); });
        std::ofstream(nodes.sync.path() + "/go").put('x');
        // Everybody attached (and waits for the lock), or the wait's limit.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        shmid_ds ds{};
        while (shmctl(shm, IPC_STAT, &ds) == 0 && ds.shm_nattch < kProcesses &&
               std::chrono::steady_clock::now() < limit)
            usleep(1000);
        EXPECT_EQ(static_cast<int>(ds.shm_nattch), kProcesses);
        header([](uint32_t *w) { __atomic_store_n(&w[0], 0u, __ATOMIC_RELEASE); });
        bool ready = true;
        for (int i = 0; i < kProcesses; i++)
            ready = nodes.waitForFile("ready" + std::to_string(i)) && ready;
        EXPECT_TRUE(ready);
        uint32_t members = 0;
        header([&members](uint32_t *w) { members = __atomic_load_n(&w[1], __ATOMIC_ACQUIRE); });
        std::ofstream(nodes.sync.path() + "/check").put('x');
        for (int i = 0; i < kProcesses; i++)
            nodes.waitForFile("checked" + std::to_string(i));
        std::ofstream(nodes.sync.path() + "/end").put('x');
        running.join();
        shmctl(shm, IPC_RMID, nullptr); // it has a member that never leaves

        bool taken_over = false;
        for (const ChildResult &c : r)
            taken_over = taken_over || c.err.find("taking it over") != std::string::npos;
        if (taken_over && round + 1 < kRounds)
            continue;
        if (taken_over)
            GTEST_SKIP() << "in every round a process was alone at the block for a whole "
                            "lock-wait slice (the machine is too busy for this test)";
        // Every process, and not the table's maker, which is not attached:
        // the last to judge counts it out.
        EXPECT_EQ(members, static_cast<uint32_t>(kProcesses));
        for (int i = 0; i < kProcesses; i++) {
            const std::string who = "process " + std::to_string(i) + "\n" + r[i].out + r[i].err;
            EXPECT_EQ(r[i].exit_code, 0) << who;
            EXPECT_EQ(r[i].err.find("VURE ERROR"), std::string::npos) << who;
            EXPECT_EQ(value(r[i].out, "alloc " + std::to_string(20 + i), "created"), "1") << who;
            EXPECT_EQ(value(r[i].out, "alloc 7", "created"), "0") << who;
            EXPECT_NE(r[i].out.find("check 7 ok"), std::string::npos) << who;
            for (int j = 0; j < kProcesses; j++)
                EXPECT_NE(r[i].out.find("check " + std::to_string(20 + j) + " ok"),
                          std::string::npos)
                    << who;
        }
        return;
    }
}

TEST(ScramBlock, SegmentTooSmallAtTheKeyIsRefused)
{
    Nodes nodes;
    const int key = freshKey();
    int id = shmget(key, 1024, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    ChildResult r = nodes.run(keyed(key, "scramnet y"), {"alloc:7:4"});
    shmctl(id, IPC_RMID, nullptr);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("VURE ERROR (ZOZOSimScramOpen): shmget failed (key: " +
                         std::to_string(key) + "  size: " + std::to_string(16 + 0x20000) + ")\n"),
              std::string::npos)
        << r.err;
}

TEST(ScramBlock, HolderKilledWithTheLockLosesIt)
{
    Nodes nodes;
    const int key = freshKey();
    const std::string defaults = keyed(key, "scramnet y;distribnodes 2");
    ChildResult first = nodes.run(defaults, {"alloc:7:4", "lock", "die"});
    EXPECT_EQ(first.signal, SIGKILL);
    ASSERT_TRUE(segmentAt(key)); // not every node had attached: it stays until the next run

    ChildResult second = nodes.run(defaults, {"alloc:7:4"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.err.find("held by process " + std::to_string(first.pid) +
                              ", which has ended; taking it over"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.out.find("alloc 7 offset=400 created=1"), std::string::npos) << second.out;
    EXPECT_FALSE(segmentAt(key));
}

TEST(ScramBlock, LiveHolderPastThePeerTimeoutEndsTheWaiter)
{
    Nodes nodes;
    nodes.env["ZOZO_DISTRIB_TIMEOUT"] = "1";
    const int key = freshKey();
    const std::string defaults = keyed(key, "scramnet y;distribnodes 2");
    ChildResult holder;
    std::thread holding([&] {
        holder = nodes.run(defaults, {"lock", "touch:locked", "await:release", "unlock"});
    });
    ASSERT_TRUE(nodes.waitForFile("locked"));
    auto start = std::chrono::steady_clock::now();
    ChildResult waiter = nodes.run(defaults, {"alloc:7:4"});
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(nodes.sync.path() + "/release").put('x');
    holding.join();

    EXPECT_EQ(waiter.exit_code, 1) << waiter.err;
    EXPECT_GE(waited, 1.0);
    EXPECT_NE(waiter.err.find("VURE ERROR (ZOZOSimScramOpen): Scramnet lock at offset 0 held by "
                              "process " +
                              std::to_string(holder.pid) + " for more than 1.0 s; giving up\n"),
              std::string::npos)
        << waiter.err;
    EXPECT_EQ(holder.exit_code, 0) << holder.err;
    EXPECT_FALSE(segmentAt(key));
}

struct MallocCase {
    const char *name;
    const char *arenaSize; // ZOZO_SCRAMNET_ARENASIZE; null: not set
    std::vector<std::string> steps;
    std::vector<std::string> expected; // the "malloc" lines, in order
};

// The allocator's segment (id 4) is the block's first, at offset 400.
TEST(ScramMalloc, FirstFitSplitAndMerge)
{
    const std::vector<MallocCase> cases = {
        {"packed from the start",
         "1024",
         {"malloc:100", "malloc:100", "malloc:1"},
         {"malloc 100 offset=400", "malloc 100 offset=500", "malloc 1 offset=600"}},
        {"split leaves more than 16 bytes",
         "1024",
         {"malloc:1000", "malloc:24", "malloc:4"},
         {"malloc 1000 offset=400", "malloc 24 offset=1400", "malloc 4 none"}},
        {"16 bytes or fewer stay with the block",
         "1024",
         {"malloc:1008", "malloc:4"},
         {"malloc 1008 offset=400", "malloc 4 none"}},
        {"freed between free neighbours: one block again",
         "1024",
         {"malloc:100", "malloc:100", "malloc:100", "free:400", "free:600", "free:500",
          "malloc:1024"},
         {"malloc 100 offset=400", "malloc 100 offset=500", "malloc 100 offset=600",
          "malloc 1024 offset=400"}},
        {"freed in address order and backwards",
         "1024",
         {"malloc:512", "malloc:512", "free:912", "free:400", "malloc:1024"},
         {"malloc 512 offset=400", "malloc 512 offset=912", "malloc 1024 offset=400"}},
        {"first fit reuses a freed hole",
         "1024",
         {"malloc:100", "malloc:200", "free:400", "malloc:50"},
         {"malloc 100 offset=400", "malloc 200 offset=500", "malloc 50 offset=400"}},
        {"addresses it did not hand out are ignored",
         "1024",
         {"malloc:100", "free:404", "free:0", "free:2000", "malloc:1024", "malloc:900"},
         {"malloc 100 offset=400", "malloc 1024 none", "malloc 900 offset=500"}},
        {"size rounded up to 4",
         "1022",
         {"malloc:1", "malloc:1017", "malloc:1"},
         {"malloc 1 offset=400", "malloc 1017 offset=404", "malloc 1 none"}},
        {"larger than the arena",
         "64",
         {"malloc:65", "malloc:64"},
         {"malloc 65 none", "malloc 64 offset=400"}},
    };
    for (const MallocCase &c : cases) {
        Nodes nodes;
        if (c.arenaSize)
            nodes.env["ZOZO_TEST_SCRAMNET_ARENASIZE"] = c.arenaSize;
        ChildResult r = nodes.run("", c.steps);
        expectClean(r, c.name);
        EXPECT_EQ(lines(r.out, "malloc"), c.expected) << c.name;
    }
}

TEST(ScramMalloc, WithoutTheArenaMallocSaysSo)
{
    Nodes nodes;
    ChildResult r = nodes.run("", {"malloc:8", "free:400"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(lines(r.out, "malloc"), std::vector<std::string>{"malloc 8 none"});
    EXPECT_NE(r.err.find("VURE ERROR (ZOZOScramnetMalloc): Scramnet malloc arena has not been "
                         "created\n"),
              std::string::npos)
        << r.err;
}

} // namespace
