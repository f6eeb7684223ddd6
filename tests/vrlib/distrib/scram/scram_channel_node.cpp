// One node of a small Scramnet cluster that drives an application channel
// (0) directly, to show what the transport does with sizes around its
// pieces (512 bytes, or more with a wide area), with reads that take a write
// in several parts, with
// slaves writing to the master, and with a slave that writes back the moment
// its read returns (the hand-over that could lose a slave's request).
//
//   scram_channel_node <rounds of the write-back exercise>
//   scram_channel_node idle      the master writes 4 bytes after 1.5 s, a slave
//                                answers 1 byte 1.5 s after it read them;
//                                each node prints "idle-cpu <ms>", the CPU
//                                time its thread spent in that wait
//   scram_channel_node words     (UDP) 4-byte messages that equal
//                                node ids, read into larger buffers: the
//                                master sends each slave id, a slave prints
//                                "word <value> <bytes>" for each and sends its
//                                own id back; the master prints
//                                "from-word <value> <bytes>" for each
//
// The configuration comes from ZOZO_TEST_DEFAULTS. The master prints
// "piece <bytes>" (the channel's largest piece), "write <size> pieces=<n>"
// per write, "from <node> ok" per slave message
// and "echo ok"; a slave prints "got <size> ok|bad" and "echo done".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "core/runtime.h"
#include "distrib/scramnet_transport.h"
#include "test_defaults.h"
#include "zozo_ogl.h"

namespace {

const int kSizes[] = {1, 511, 512, 513, 1024, 1025, 4000, 40000};
// Longer than a slave's ring and than what goes in with its length in one
// hand-over; the master reads it in two parts from whichever slave comes.
constexpr int kSlaveMessage = 3000;
constexpr int kFirstPart = 1000;

unsigned char patternByte(int size, int i) { return static_cast<unsigned char>(i * 13 + size); }

void master(int slaves, int rounds)
{
    printf("piece %d\n", zozo::distrib::scramnetPieceBytes(0));
    for (int size : kSizes) {
        std::vector<unsigned char> data(static_cast<size_t>(size));
        for (int i = 0; i < size; i++)
            data[static_cast<size_t>(i)] = patternByte(size, i);
        long before = zozo::distrib::scramnetPiecesSent();
        ZOZODistribWrite(0, data.data(), size);
        printf("write %d pieces=%ld\n", size, zozo::distrib::scramnetPiecesSent() - before);
    }
    // Whichever slave comes first: every message whole (the second read stays
    // with the slave the first began), every slave once.
    std::vector<int> seen(static_cast<size_t>(slaves) + 1, 0);
    for (int n = 0; n < slaves; n++) {
        unsigned char message[kSlaveMessage];
        int got = ZOZODistribRead(0, message, kFirstPart);
        got += ZOZODistribRead(0, message + kFirstPart, kSlaveMessage - kFirstPart);
        int from = message[0];
        bool ok = got == kSlaveMessage && from >= 1 && from <= slaves;
        for (int i = 1; ok && i < kSlaveMessage; i++)
            ok = message[i] == static_cast<unsigned char>(from + i);
        if (ok)
            seen[static_cast<size_t>(from)]++;
        printf("from %d %s\n", from, ok ? "ok" : "bad");
    }
    // Write, then every slave answers at once.
    bool ok = true;
    for (int r = 0; r < rounds && ok; r++) {
        unsigned int word = static_cast<unsigned>(r);
        ZOZODistribWrite(0, &word, sizeof word);
        for (int n = 0; n < slaves && ok; n++) {
            unsigned char answer = 0;
            ok = ZOZODistribRead(0, &answer, 1) == 1 && answer == static_cast<unsigned char>(r);
        }
    }
    printf("echo %s\n", ok ? "ok" : "bad");
}

void slave(int me, int rounds)
{
    for (int size : kSizes) {
        std::vector<unsigned char> data(static_cast<size_t>(size));
        // The 1024-byte write is taken in three reads that end inside pieces
        // (and, with a wide area, cross from the segment's data area into
        // it); the 40000-byte one in reads that cross whole pieces.
        int got = 0;
        if (size == 1024)
            for (int part : {100, 700, 224})
                got += ZOZODistribRead(0, data.data() + got, part);
        else if (size == 40000)
            while (got < size)
                got += ZOZODistribRead(0, data.data() + got, std::min(7001, size - got));
        else
            got = ZOZODistribRead(0, data.data(), size);
        bool ok = got == size;
        for (int i = 0; ok && i < size; i++)
            ok = data[static_cast<size_t>(i)] == patternByte(size, i);
        printf("got %d %s\n", size, ok ? "ok" : "bad");
    }
    unsigned char message[kSlaveMessage];
    message[0] = static_cast<unsigned char>(me);
    for (int i = 1; i < kSlaveMessage; i++)
        message[i] = static_cast<unsigned char>(me + i);
    ZOZODistribWrite(0, message, kSlaveMessage);
    for (int r = 0; r < rounds; r++) {
        unsigned int word = 0;
        if (ZOZODistribRead(0, &word, sizeof word) != sizeof word)
            break;
        unsigned char answer = static_cast<unsigned char>(word);
        ZOZODistribWrite(0, &answer, 1);
    }
    printf("echo done\n");
}

double threadCpuMillis()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A wait for data that comes only after 1.5 s: the waiting side sleeps.
void idle(bool master, int slaves)
{
    if (master) {
        usleep(1500000);
        unsigned int word = 7;
        ZOZODistribWrite(0, &word, sizeof word);
        // The answers are due now, but come only after 1.5 s.
        const double before = threadCpuMillis();
        for (int n = 0; n < slaves; n++) {
            unsigned char answer = 0;
            ZOZODistribRead(0, &answer, 1);
        }
        printf("idle-cpu %.1f\n", threadCpuMillis() - before);
        return;
    }
    unsigned int word = 0;
    const double before = threadCpuMillis();
    ZOZODistribRead(0, &word, sizeof word);
    printf("idle-cpu %.1f\n", threadCpuMillis() - before);
    usleep(1500000);
    unsigned char answer = 1;
    ZOZODistribWrite(0, &answer, 1);
}

void words_master(int slaves)
{
    for (int32_t id = 1; id <= slaves; id++)
        ZOZODistribWrite(0, &id, sizeof id);
    for (int n = 0; n < slaves; n++) {
        int32_t word[2] = {0, 0};
        int got = ZOZODistribRead(0, word, sizeof word);
        printf("from-word %d %d\n", word[0], got);
    }
}

void words_slave(int slaves, int me)
{
    for (int n = 0; n < slaves; n++) {
        int32_t word[2] = {0, 0};
        int got = ZOZODistribRead(0, word, sizeof word);
        printf("word %d %d\n", word[0], got);
    }
    int32_t id = me;
    ZOZODistribWrite(0, &id, sizeof id);
}

} // namespace

int main(int argc, char **argv)
{
    const bool words = argc > 1 && std::strcmp(argv[1], "words") == 0;
    const bool idling = argc > 1 && std::strcmp(argv[1], "idle") == 0;
    const int rounds = argc > 1 && !words ? atoi(argv[1]) : 100;
    ZOZOConfigure(nullptr, nullptr, zozotest::testDefaultLines());
    ZOZODistribInit(ZOZOptr);
    if (!ZOZODistribOpenConnection(0))
        return 3;
    if (idling)
        idle(ZOZODistribMaster(), ZOZODistribNumNodes() - 1);
    else if (words && ZOZODistribMaster())
        words_master(ZOZODistribNumNodes() - 1);
    else if (words)
        words_slave(ZOZODistribNumNodes() - 1, ZOZOConfig->DistribID);
    else if (ZOZODistribMaster())
        master(ZOZODistribNumNodes() - 1, rounds);
    else
        slave(ZOZOConfig->DistribID, rounds);
    fflush(stdout);
    ZOZODistribExit(ZOZOptr);
    ZOZODistribCleanup();
    ZOZOScramClose(ZOZOptr);
    fflush(nullptr);
    _exit(0);
}
