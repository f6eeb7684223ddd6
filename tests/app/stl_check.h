// What an STL file for printing must be, checked apart from the writer: a
// binary file read back byte by byte; its volume by the divergence theorem
// (signed tetrahedra from the origin, in double); every edge used once in
// each direction by exactly two triangles (closed, oriented, no edge shared
// by more); every vertex surrounded by one fan of triangles (no two sheets
// touching at a point); no degenerate or repeated triangle; stored normals
// that agree with the vertex order; the shells, as sets of triangles joined
// by edges.
#ifndef VOXMOLD_TESTS_STL_CHECK_H
#define VOXMOLD_TESTS_STL_CHECK_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace stlcheck {

using Point = std::array<float, 3>;
struct Facet {
    Point normal;
    Point v[3];
};

// Null `why` on success; the facets of a binary STL file.
inline bool readBinary(const std::string &path, std::vector<Facet> *facets, std::string *why)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    if (bytes.size() < 84) {
        *why = "shorter than the header";
        return false;
    }
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = count << 8 | bytes[std::size_t(80 + i)];
    if (bytes.size() != 84 + std::size_t(count) * 50) {
        *why = "size does not match the facet count " + std::to_string(count);
        return false;
    }
    facets->resize(count);
    for (std::uint32_t t = 0; t < count; ++t) {
        const unsigned char *r = &bytes[84 + std::size_t(t) * 50];
        float values[12];
        for (int i = 0; i < 12; ++i) {
            std::uint32_t bits = 0;
            for (int k = 3; k >= 0; --k)
                bits = bits << 8 | r[i * 4 + k];
            std::memcpy(&values[i], &bits, 4);
        }
        Facet &out = (*facets)[t];
        for (int i = 0; i < 3; ++i) {
            out.normal[std::size_t(i)] = values[i];
            for (int k = 0; k < 3; ++k)
                out.v[k][std::size_t(i)] = values[3 + 3 * k + i];
        }
    }
    return true;
}

struct Report {
    double volume = 0;
    std::size_t facets = 0;
    int shells = 0;
    std::vector<std::string> faults; // empty for a closed 2-manifold
};

inline Report check(const std::vector<Facet> &facets)
{
    Report r;
    r.facets = facets.size();
    std::map<Point, int> ids;
    auto id = [&ids](const Point &p) {
        auto it = ids.find(p);
        if (it != ids.end())
            return it->second;
        const int n = int(ids.size());
        ids.emplace(p, n);
        return n;
    };
    std::map<std::pair<int, int>, std::vector<int>> directed;
    std::set<std::array<int, 3>> seen;
    std::vector<std::array<int, 3>> tris;
    for (std::size_t t = 0; t < facets.size(); ++t) {
        const Facet &f = facets[t];
        std::array<int, 3> v = {id(f.v[0]), id(f.v[1]), id(f.v[2])};
        tris.push_back(v);
        double e1[3], e2[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = double(f.v[1][std::size_t(i)]) - f.v[0][std::size_t(i)];
            e2[i] = double(f.v[2][std::size_t(i)]) - f.v[0][std::size_t(i)];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double area2 = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(area2 > 1e-12)) {
            r.faults.push_back("degenerate facet " + std::to_string(t));
            continue;
        }
        const double dot = (n[0] * f.normal[0] + n[1] * f.normal[1] + n[2] * f.normal[2]) / area2;
        if (!(dot > 0.999))
            r.faults.push_back("stored normal of facet " + std::to_string(t) +
                               " disagrees with its vertices");
        std::array<int, 3> key = v;
        std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
        if (!seen.insert(key).second)
            r.faults.push_back("facet " + std::to_string(t) + " repeated");
        for (int k = 0; k < 3; ++k)
            directed[{v[std::size_t(k)], v[std::size_t((k + 1) % 3)]}].push_back(int(t));
        // Signed volume of the tetrahedron (origin, v0, v1, v2).
        const Point &a = f.v[0], &b = f.v[1], &c = f.v[2];
        r.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                     double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                     double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
                    6.0;
    }
    // Edges: each direction exactly once, so each edge has two triangles
    // that run it opposite ways (consistent outward orientation).
    std::vector<int> shell(facets.size());
    std::iota(shell.begin(), shell.end(), 0);
    auto find = [&shell](int i) {
        while (shell[std::size_t(i)] != i)
            i = shell[std::size_t(i)] = shell[std::size_t(shell[std::size_t(i)])];
        return i;
    };
    int edge_faults = 0;
    for (const auto &e : directed) {
        const auto back = directed.find({e.first.second, e.first.first});
        if (e.second.size() != 1 || back == directed.end() || back->second.size() != 1) {
            if (++edge_faults <= 5)
                r.faults.push_back(
                    "edge " + std::to_string(e.first.first) + "-" + std::to_string(e.first.second) +
                    " used " + std::to_string(e.second.size()) + " times this way, " +
                    std::to_string(back == directed.end() ? 0 : back->second.size()) +
                    " the other");
            continue;
        }
        shell[std::size_t(find(e.second[0]))] = find(back->second[0]);
    }
    if (edge_faults > 5)
        r.faults.push_back(std::to_string(edge_faults) + " bad edges in all");
    // Vertices: the edges opposite a vertex, one per triangle around it,
    // must chain into one cycle.
    std::map<int, std::map<int, int>> link; // vertex -> (from -> to)
    for (const auto &t : tris)
        for (int k = 0; k < 3; ++k)
            link[t[std::size_t(k)]][t[std::size_t((k + 1) % 3)]] = t[std::size_t((k + 2) % 3)];
    int vertex_faults = 0;
    for (const auto &l : link) {
        const std::map<int, int> &next = l.second;
        int steps = 0, at = next.begin()->first;
        do {
            auto it = next.find(at);
            if (it == next.end())
                break;
            at = it->second;
            ++steps;
        } while (at != next.begin()->first && steps <= int(next.size()));
        if (steps != int(next.size()) && ++vertex_faults <= 5)
            r.faults.push_back("vertex " + std::to_string(l.first) + " has " +
                               std::to_string(next.size()) + " triangles around it in " +
                               "more than one fan");
    }
    std::set<int> roots;
    for (std::size_t t = 0; t < facets.size(); ++t)
        roots.insert(find(int(t)));
    r.shells = int(roots.size());
    return r;
}

} // namespace stlcheck

#endif
