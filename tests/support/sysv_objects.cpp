#include "sysv_objects.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace zozotest {

namespace {
// Process ids come round again (32 768 of them on a stock host): a segment
// some earlier run left on the machine may name a creator whose id a child
// of this test has now. Only segments made since this test began count.
const long kTestBegan = static_cast<long>(std::time(nullptr)) - 1;
} // namespace

std::set<int> segmentsCreatedBy(pid_t pid)
{
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, shmid, perms, size, cpid, lpid, nattch, uid, gid, cuid, cgid, atime, dtime, ctime;
        if (fields >> key >> shmid >> perms >> size >> cpid >> lpid >> nattch >> uid >> gid >>
                cuid >> cgid >> atime >> dtime >> ctime &&
            cpid == pid && ctime >= kTestBegan)
            ids.insert(static_cast<int>(shmid));
    }
    return ids;
}

std::set<int> semaphoreSets()
{
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/sem");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, semid;
        if (fields >> key >> semid)
            ids.insert(static_cast<int>(semid));
    }
    return ids;
}

} // namespace zozotest
