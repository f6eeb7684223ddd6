#include "BlockStl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

namespace {

int otherAxis(int a, int k) { return (a + 1 + k) % 3; }

class Grid {
  public:
    Grid(const std::vector<std::uint8_t> &filled, int cells) : m_filled(filled), m_n(cells) {}
    int cells() const { return m_n; }
    bool filled(int x, int y, int z) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= m_n || y >= m_n || z >= m_n)
            return false;
        return m_filled[std::size_t((z * m_n + y) * m_n + x)] != 0;
    }
    bool filled(const int c[3]) const { return filled(c[0], c[1], c[2]); }

  private:
    const std::vector<std::uint8_t> &m_filled;
    int m_n;
};

// The four cells around the edge through grid point p along axis `along`
// alternate filled and empty: two cells touch along it and nothing else.
bool pinchedEdge(const Grid &grid, const int p[3], int along)
{
    const int b = otherAxis(along, 0), c = otherAxis(along, 1);
    bool around[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            int cell[3];
            cell[along] = p[along];
            cell[b] = p[b] - 1 + i;
            cell[c] = p[c] - 1 + j;
            around[i][j] = grid.filled(cell);
        }
    return around[0][0] == around[1][1] && around[0][1] == around[1][0] &&
           around[0][0] != around[0][1];
}

// The eight cells around grid point p meet as a disk: no pinched edge
// from p, and the filled ones and the empty ones each connected by faces.
bool simplePoint(const Grid &grid, const int p[3])
{
    bool occ[8];
    for (int o = 0; o < 8; ++o)
        occ[o] =
            grid.filled(p[0] - 1 + (o & 1), p[1] - 1 + ((o >> 1) & 1), p[2] - 1 + ((o >> 2) & 1));
    // The edges from p: along axis a towards side s.
    for (int a = 0; a < 3; ++a)
        for (int s = 0; s < 2; ++s) {
            int q[3] = {p[0], p[1], p[2]};
            q[a] -= 1 - s;
            if (pinchedEdge(grid, q, a))
                return false;
        }
    for (int kind = 0; kind < 2; ++kind) {
        int first = -1, total = 0;
        for (int o = 0; o < 8; ++o)
            if (occ[o] == bool(kind)) {
                ++total;
                if (first < 0)
                    first = o;
            }
        if (total == 0)
            continue;
        bool seen[8] = {};
        int stack[8], top = 0, reached = 0;
        seen[first] = true;
        stack[top++] = first;
        while (top > 0) {
            const int o = stack[--top];
            ++reached;
            for (int a = 0; a < 3; ++a) {
                const int n = o ^ (1 << a);
                if (!seen[n] && occ[n] == bool(kind)) {
                    seen[n] = true;
                    stack[top++] = n;
                }
            }
        }
        if (reached != total)
            return false;
    }
    return true;
}

// The block seen at a finer grid: each cell is cut into 3 × 3 × 3 parts, a
// thin one of kSplit_mm at each of its sides and the middle. A part takes
// its cell's state, except the thin parts along a pinched edge (they are
// emptied, which parts the two filled cells that touch there) and the
// corners at a point where the cells do not meet as a disk (emptied too,
// which parts filled cells touching at a corner and joins empty ones).
// Every edge and point of the finer grid's surface is then a manifold one,
// while every face stays on the cells' own planes.
class FineGrid {
  public:
    explicit FineGrid(const Grid &grid)
        : m_n(grid.cells() * 3), m_state(std::size_t(m_n) * m_n * m_n)
    {
        const int n = grid.cells();
        std::vector<std::int8_t> simple(std::size_t((n + 1) * (n + 1) * (n + 1)), -1);
        for (int z = 0; z < m_n; ++z)
            for (int y = 0; y < m_n; ++y)
                for (int x = 0; x < m_n; ++x) {
                    const int f[3] = {x, y, z};
                    int cell[3], p[3], thin = 0, wide = -1;
                    for (int a = 0; a < 3; ++a) {
                        cell[a] = f[a] / 3;
                        const int part = f[a] % 3;
                        p[a] = cell[a] + (part == 2 ? 1 : 0);
                        if (part != 1)
                            ++thin;
                        else
                            wide = a;
                    }
                    bool on = grid.filled(cell);
                    if (on && thin == 2)
                        on = !pinchedEdge(grid, p, wide);
                    else if (on && thin == 3) {
                        std::int8_t &s =
                            simple[std::size_t((p[2] * (n + 1) + p[1]) * (n + 1) + p[0])];
                        if (s < 0)
                            s = simplePoint(grid, p) ? 1 : 0;
                        on = s != 0;
                    }
                    m_state[std::size_t((z * m_n + y) * m_n + x)] = on;
                }
    }
    int cells() const { return m_n; }
    bool filled(int x, int y, int z) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= m_n || y >= m_n || z >= m_n)
            return false;
        return m_state[std::size_t((z * m_n + y) * m_n + x)] != 0;
    }
    // Where fine grid line j lies, in millimetres from the block's corner.
    static float line_mm(int j)
    {
        const int k = j / 3, r = j % 3;
        return float(k) + (r == 1   ? BlockStl::kSplit_mm
                           : r == 2 ? 1.0f - BlockStl::kSplit_mm
                                    : 0.0f);
    }

  private:
    int m_n;
    std::vector<std::uint8_t> m_state;
};

// A merged face: cells [u0, u1) × [v0, v1) on axes b, c of the plane
// x_a = k, facing +a (solid below the plane) or -a.
struct Rectangle {
    int a, k, u0, u1, v0, v1;
    bool positive;
};

std::vector<Rectangle> mergedFaces(const FineGrid &grid)
{
    const int n = grid.cells();
    std::vector<Rectangle> out;
    std::vector<std::int8_t> mask(std::size_t(n * n));
    for (int a = 0; a < 3; ++a) {
        const int b = otherAxis(a, 0), c = otherAxis(a, 1);
        for (int k = 0; k <= n; ++k) {
            // +1: the face looks +a, -1: -a, 0: no face.
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u) {
                    int below[3], above[3];
                    below[a] = k - 1;
                    above[a] = k;
                    below[b] = above[b] = u;
                    below[c] = above[c] = v;
                    const bool lo = grid.filled(below[0], below[1], below[2]);
                    const bool hi = grid.filled(above[0], above[1], above[2]);
                    mask[std::size_t(v * n + u)] = std::int8_t(lo == hi ? 0 : lo ? 1 : -1);
                }
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n;) {
                    const std::int8_t m = mask[std::size_t(v * n + u)];
                    if (!m) {
                        ++u;
                        continue;
                    }
                    int u1 = u + 1;
                    while (u1 < n && mask[std::size_t(v * n + u1)] == m)
                        ++u1;
                    int v1 = v + 1;
                    for (; v1 < n; ++v1) {
                        bool whole = true;
                        for (int i = u; i < u1 && whole; ++i)
                            whole = mask[std::size_t(v1 * n + i)] == m;
                        if (!whole)
                            break;
                    }
                    for (int j = v; j < v1; ++j)
                        for (int i = u; i < u1; ++i)
                            mask[std::size_t(j * n + i)] = 0;
                    out.push_back(Rectangle{a, k, u, u1, v, v1, m > 0});
                    u = u1;
                }
        }
    }
    return out;
}

void setNormal(StlTriangle &t)
{
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = double(t.vertex[1][i]) - double(t.vertex[0][i]);
        e2[i] = double(t.vertex[2][i]) - double(t.vertex[0][i]);
    }
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i)
        t.normal[i] = length > 0.0 ? float(n[i] / length) : 0.0f;
}

} // namespace

std::vector<StlTriangle> BlockStl::surface(const std::vector<std::uint8_t> &filled, int cells)
{
    std::vector<StlTriangle> out;
    if (cells <= 0 || filled.size() != std::size_t(cells) * std::size_t(cells) * std::size_t(cells))
        return out;
    const Grid grid(filled, cells);
    const FineGrid fine(grid);
    const int m = fine.cells() + 1;
    const std::vector<Rectangle> faces = mergedFaces(fine);

    // Points where some merged face has a corner: every face whose side
    // runs through one keeps it as a vertex.
    std::vector<std::uint8_t> corner(std::size_t(m) * m * m);
    auto pointIndex = [m](const int p[3]) { return std::size_t((p[2] * m + p[1]) * m + p[0]); };
    for (const Rectangle &r : faces) {
        const int b = otherAxis(r.a, 0), c = otherAxis(r.a, 1);
        for (int cu : {r.u0, r.u1})
            for (int cv : {r.v0, r.v1}) {
                int p[3];
                p[r.a] = r.k;
                p[b] = cu;
                p[c] = cv;
                corner[pointIndex(p)] = 1;
            }
    }

    const float half = float(cells / 2);
    auto at_mm = [half](int j) { return FineGrid::line_mm(j) - half; };
    std::vector<std::array<float, 3>> ring;
    for (const Rectangle &r : faces) {
        const int b = otherAxis(r.a, 0), c = otherAxis(r.a, 1);
        // The boundary, counter-clockwise seen from +a (b then c), through
        // every corner of another face that lies on it.
        ring.clear();
        const int cu[4] = {r.u0, r.u1, r.u1, r.u0}, cv[4] = {r.v0, r.v0, r.v1, r.v1};
        for (int side = 0; side < 4; ++side) {
            const int du = cu[(side + 1) % 4] - cu[side], dv = cv[(side + 1) % 4] - cv[side];
            const int steps = std::abs(du) + std::abs(dv);
            for (int s = 0; s < steps; ++s) {
                int p[3];
                p[r.a] = r.k;
                p[b] = cu[side] + (du > 0 ? s : du < 0 ? -s : 0);
                p[c] = cv[side] + (dv > 0 ? s : dv < 0 ? -s : 0);
                if (s > 0 && !corner[pointIndex(p)])
                    continue;
                ring.push_back({at_mm(p[0]), at_mm(p[1]), at_mm(p[2])});
            }
        }
        if (!r.positive)
            std::reverse(ring.begin(), ring.end());
        auto emit = [&](const std::array<float, 3> &p0, const std::array<float, 3> &p1,
                        const std::array<float, 3> &p2) {
            StlTriangle t;
            for (int i = 0; i < 3; ++i) {
                t.vertex[0][i] = p0[std::size_t(i)];
                t.vertex[1][i] = p1[std::size_t(i)];
                t.vertex[2][i] = p2[std::size_t(i)];
            }
            setNormal(t);
            out.push_back(t);
        };
        if (ring.size() == 4) {
            emit(ring[0], ring[1], ring[2]);
            emit(ring[0], ring[2], ring[3]);
            continue;
        }
        // Points along the sides: a fan from the centre, which no side
        // passes through, so no triangle is degenerate.
        std::array<float, 3> centre;
        centre[std::size_t(r.a)] = at_mm(r.k);
        centre[std::size_t(b)] = 0.5f * (at_mm(r.u0) + at_mm(r.u1));
        centre[std::size_t(c)] = 0.5f * (at_mm(r.v0) + at_mm(r.v1));
        for (std::size_t i = 0; i < ring.size(); ++i)
            emit(centre, ring[i], ring[(i + 1) % ring.size()]);
    }
    return out;
}

bool BlockStl::write(const std::vector<StlTriangle> &triangles, const std::string &path,
                     std::string *why)
{
    auto fail = [why](const std::string &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return fail(std::strerror(errno));
    // Header: 80 bytes of text (never beginning "solid", which some readers
    // take for an ASCII file), then the count and 50 bytes per triangle.
    char header[80] = {};
    std::snprintf(header, sizeof header, "voxmold block, millimetres");
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    const std::uint32_t count = std::uint32_t(triangles.size());
    unsigned char word[4];
    auto little = [&word](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            word[i] = static_cast<unsigned char>(v >> (8 * i));
    };
    little(count);
    ok = ok && std::fwrite(word, 1, 4, file) == 4;
    std::vector<unsigned char> record(50);
    for (const StlTriangle &t : triangles) {
        if (!ok)
            break;
        const float *values[4] = {t.normal, t.vertex[0], t.vertex[1], t.vertex[2]};
        std::size_t at = 0;
        for (const float *v : values)
            for (int i = 0; i < 3; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &v[i], 4);
                little(bits);
                std::memcpy(&record[at], word, 4);
                at += 4;
            }
        record[48] = record[49] = 0; // attribute byte count
        ok = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    }
    int error = ok ? 0 : errno;
    ok = ok && std::fflush(file) == 0;
    ok = ok && ::fsync(fileno(file)) == 0;
    if (!ok && !error)
        error = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        return fail(std::strerror(error ? error : EIO));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        std::remove(temporary.c_str());
        return fail(std::strerror(error));
    }
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    error = errno;
    if (dir >= 0)
        ::close(dir);
    if (!synced)
        return fail(std::string("written, but its directory could not be synced: ") +
                    std::strerror(error));
    return true;
}
