// One runtime per process over the simulated Scramnet block, driven by the
// steps on its command line, so that tests can run several at once and
// compare what each saw. The configuration comes from ZOZO_TEST_DEFAULTS;
// files named by `touch` and `await` live in ZOZO_TEST_SYNC_DIR, which the
// processes of one test share.
//
// Steps (each one argument, fields separated by ':'):
//   alloc:ID:SIZE        ZOZOScramAlloc; prints "alloc ID offset=O created=C"
//   spare:ID:MOST:LEAST:SHARE:KEEP   a segment from memory to spare (granule 64);
//                        prints "spare ID offset=O size=S" or "spare ID none"
//   fill:ID:SIZE:BYTE    the segment's bytes all set to BYTE
//   check:ID:SIZE:BYTE   prints "check ID ok" or "check ID bad"
//   malloc:SIZE          ZOZOScramnetMalloc; prints "malloc SIZE offset=O" or "malloc SIZE none"
//   free:OFFSET          ZOZOScramnetFree of the memory at OFFSET
//   count:ID:N:THREADS   THREADS threads each add 1 to a counter N times under
//                        ZOZOScramSetLock on the segment's first word
//   read:ID              prints "read ID value=V" (the counter)
//   registers            prints "registers lock=0xR2 node=N" after a lock
//   ids:THREADS          prints "ids distinct" when every thread's ZOZOScramID differs
//   lock / unlock        the header lock
//   die                  ends the process by SIGKILL
//   touch:NAME / await:NAME   a file in the sync dir: make it / wait for it (30 s)
//   opened               prints "opened segment=S arena=A": whether a segment
//                        exists at the key, and the shared arena's bytes in use
//   forkhold:NAME        forks a child that keeps this process's attachments
//                        until NAME exists in the sync dir
//   recheck              the at-attach removal check again (as a channel's
//                        opening makes it)
//   end                  ZOZOScramClose and the runtime's arenas, exit 0 (also
//                        after the last step)
#include "core/ipc_internal.h"
#include "core/runtime.h"
#include "distrib/scram/scram_block.h"
#include "test_defaults.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string &step)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t colon = step.find(':', start);
        out.push_back(step.substr(start, colon - start));
        if (colon == std::string::npos)
            return out;
        start = colon + 1;
    }
}

long number(const std::vector<std::string> &f, size_t i)
{
    return i < f.size() ? strtol(f[i].c_str(), nullptr, 0) : 0;
}

std::string syncFile(const std::string &name)
{
    const char *dir = getenv("ZOZO_TEST_SYNC_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

long offsetOf(const void *p)
{
    return static_cast<const char *>(p) - static_cast<const char *>(ZOZOScramnetVMem(ZOZOptr));
}

void end()
{
    ZOZOScramClose(ZOZOptr);
    ZOZOMallocCleanup(ZOZOptr);
    ZOZOipcCleanup(ZOZOptr);
    fflush(nullptr);
    _exit(0);
}

// The lock's worth is in the counter: the increment is split into a read
// and a later write, so two holders at once would lose counts.
void countUnderLock(unsigned *word, long n)
{
    auto *counter = reinterpret_cast<volatile unsigned *>(word + 1);
    for (long i = 0; i < n; i++) {
        ZOZOScramSetLock(ZOZOptr, word);
        unsigned v = *counter;
        if (i % 64 == 0)
            std::this_thread::yield();
        *counter = v + 1;
        ZOZOScramUnsetLock(ZOZOptr, word);
    }
}

void step(const std::string &text)
{
    std::vector<std::string> f = fields(text);
    const std::string &what = f[0];
    if (what == "alloc") {
        int created = -1;
        void *p = ZOZOScramAlloc(ZOZOptr, static_cast<int>(number(f, 1)),
                                 static_cast<int>(number(f, 2)), &created);
        printf("alloc %ld offset=%ld created=%d\n", number(f, 1), offsetOf(p), created);
    } else if (what == "spare") {
        const zozo::scram::SpareRule rule{
            static_cast<uint32_t>(number(f, 2)), static_cast<uint32_t>(number(f, 3)),
            static_cast<uint32_t>(number(f, 4)), 64, static_cast<uint32_t>(number(f, 5))};
        uint32_t size = 0;
        void *p = zozo::scram::spareSegment(ZOZOptr, static_cast<int>(number(f, 1)), rule, &size);
        if (p)
            printf("spare %ld offset=%ld size=%u\n", number(f, 1), offsetOf(p), size);
        else
            printf("spare %ld none\n", number(f, 1));
    } else if (what == "fill" || what == "check") {
        auto *p = static_cast<unsigned char *>(ZOZOScramAlloc(
            ZOZOptr, static_cast<int>(number(f, 1)), static_cast<int>(number(f, 2)), nullptr));
        const auto byte = static_cast<unsigned char>(number(f, 3));
        if (what == "fill") {
            memset(p, byte, static_cast<size_t>(number(f, 2)));
        } else {
            bool ok = true;
            for (long i = 0; i < number(f, 2); i++)
                ok = ok && p[i] == byte;
            printf("check %ld %s\n", number(f, 1), ok ? "ok" : "bad");
        }
    } else if (what == "malloc") {
        void *p = ZOZOScramnetMalloc(static_cast<unsigned>(number(f, 1)));
        if (p)
            printf("malloc %ld offset=%ld\n", number(f, 1), offsetOf(p));
        else
            printf("malloc %ld none\n", number(f, 1));
    } else if (what == "free") {
        ZOZOScramnetFree(static_cast<char *>(ZOZOScramnetVMem(ZOZOptr)) + number(f, 1));
    } else if (what == "count") {
        auto *word = static_cast<unsigned *>(
            ZOZOScramAlloc(ZOZOptr, static_cast<int>(number(f, 1)), 8, nullptr));
        std::vector<std::thread> threads;
        for (long t = 0; t < number(f, 3); t++)
            threads.emplace_back(countUnderLock, word, number(f, 2));
        for (auto &t : threads)
            t.join();
        printf("count done\n");
    } else if (what == "read") {
        auto *word = static_cast<unsigned *>(
            ZOZOScramAlloc(ZOZOptr, static_cast<int>(number(f, 1)), 8, nullptr));
        ZOZOScramSetLock(ZOZOptr, word);
        printf("read %ld value=%u\n", number(f, 1), word[1]);
        ZOZOScramUnsetLock(ZOZOptr, word);
    } else if (what == "registers") {
        ZOZOScramLock(ZOZOptr);
        ZOZOScramUnlock(ZOZOptr);
        unsigned short *r = ZOZOScramnetRegisters(ZOZOptr);
        printf("registers lock=0x%04x node=%d\n", r[2], r[3] >> 8);
    } else if (what == "ids") {
        // Ids are unique among the threads alive together: each thread keeps
        // its id until all have taken theirs.
        std::vector<unsigned> ids(static_cast<size_t>(number(f, 1)) + 1);
        ids[0] = ZOZOScramID(ZOZOptr);
        std::atomic<size_t> taken{1};
        std::vector<std::thread> threads;
        for (size_t t = 1; t < ids.size(); t++)
            threads.emplace_back([&ids, &taken, t] {
                ids[t] = ZOZOScramID(ZOZOptr);
                taken++;
                while (taken.load() < ids.size())
                    std::this_thread::yield();
            });
        for (auto &t : threads)
            t.join();
        std::set<unsigned> distinct(ids.begin(), ids.end());
        bool ok = distinct.size() == ids.size() && !distinct.count(0);
        printf("ids %s\n", ok ? "distinct" : "repeated");
    } else if (what == "lock") {
        ZOZOScramLock(ZOZOptr);
    } else if (what == "unlock") {
        ZOZOScramUnlock(ZOZOptr);
    } else if (what == "die") {
        fflush(nullptr);
        raise(SIGKILL);
    } else if (what == "touch") {
        FILE *file = fopen(syncFile(f[1]).c_str(), "w");
        if (file)
            fclose(file);
    } else if (what == "await") {
        struct stat st;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stat(syncFile(f[1]).c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                fprintf(stderr, "scram_child: %s never came\n", f[1].c_str());
                _exit(3);
            }
            usleep(2000);
        }
    } else if (what == "opened") {
        bool segment = shmget(static_cast<key_t>(ZOZOConfig->SimScramKey), 0, 0) >= 0;
        printf("opened segment=%d arena=%ld\n", segment ? 1 : 0,
               static_cast<long>(ZOZOptr->ipc->next - ZOZOptr->ipc->base));
    } else if (what == "forkhold") {
        fflush(nullptr);
        const std::string name = syncFile(f[1]);
        if (fork() == 0) {
            struct stat st;
            for (int i = 0; i < 15000 && stat(name.c_str(), &st) != 0; i++)
                usleep(2000);
            _exit(0);
        }
    } else if (what == "recheck") {
        zozo::scram::markRemovedWhenAllAttached(zozo::scram::record(ZOZOptr));
    } else if (what == "end") {
        end();
    } else {
        fprintf(stderr, "scram_child: unknown step %s\n", text.c_str());
        _exit(2);
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const char *size = getenv("ZOZO_TEST_SCRAMNET_ARENASIZE");
    if (size)
        ZOZOSetOption(ZOZO_SCRAMNET_ARENASIZE, atoi(size));
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    for (int i = 1; i < argc; i++)
        step(argv[i]);
    end();
}
