#include "sysv_objects.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zozotest {

std::set<int> segmentsCreatedBy(pid_t pid)
{
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, shmid, perms, size, cpid;
        if (fields >> key >> shmid >> perms >> size >> cpid && cpid == pid)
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
