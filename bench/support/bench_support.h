// Small pieces the benchmark programs share: header-only, so each program
// stays one source file.
#ifndef ZOZO_BENCH_SUPPORT_H
#define ZOZO_BENCH_SUPPORT_H

#include <algorithm>
#include <string>
#include <vector>

namespace zozobench {

// The sample below which a share p of the samples lies (0 without samples).
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The tracker daemon stand-in of this build tree, found from the path of a
// benchmark two levels below the tree's top (bench/<area>/<program>).
inline std::string trackerd_path(const char *self)
{
    std::string dir = self;
    dir = dir.substr(0, dir.rfind('/') + 1);
    return dir + "../../tools/trackerd/trackerd";
}

} // namespace zozobench

#endif
