/*
 * Splits ZOZO_TEST_DEFAULTS on ';' into static strings on the first call that finds it set, then
 * returns the same null-terminated pointer array on every later call.
 */
#include "test_defaults.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace zozotest {

char **testDefaultLines()
{
    static std::vector<std::string> lines;
    static std::vector<char *> pointers;
    const char *env = getenv("ZOZO_TEST_DEFAULTS");
    if (!env)
        return nullptr;
    if (pointers.empty()) {
        std::string all = env;
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(';', start);
            if (end == std::string::npos)
                end = all.size();
            // Empty pieces are skipped: "a;;b;" gives "a" and "b".
            if (end > start)
                lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        for (std::string &line : lines)
            pointers.push_back(&line[0]);
        pointers.push_back(nullptr);
    }
    return pointers.data();
}

} // namespace zozotest
