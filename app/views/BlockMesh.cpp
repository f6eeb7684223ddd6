/*
 * Keeps the block as a grid of filled or empty cells and turns the faces between filled and empty
 * cells into merged quads, one mesh per region. setBox changes cells and marks the regions whose
 * faces may change; update re-meshes only those regions with meshRegion and publishes a new
 * immutable version when any face changed; versionForFrame hands one version to every draw of the
 * same frame. Unchanged regions keep their shared mesh pointers, so successive versions share
 * them.
 */
#include "BlockMesh.h"

#include <algorithm>

// Every region starts dirty, so the first update meshes all of them; with 32 cells and 8 per
// region that is 4 regions per edge, 64 in all.
BlockMesh::BlockMesh(int cells, int region_cells)
    : m_cells(cells), m_region_cells(region_cells), m_regions(cells / region_cells),
      m_filled(std::size_t(cells) * cells * cells, 0),
      m_dirty(std::size_t(m_regions) * m_regions * m_regions, 1), m_meshes(m_dirty.size())
{
}

bool BlockMesh::filled(int x, int y, int z) const
{
    // Cells outside the grid count as empty, so filled cells on the grid's border get faces there.
    if (x < 0 || y < 0 || z < 0 || x >= m_cells || y >= m_cells || z >= m_cells)
        return false;
    return m_filled[std::size_t(index(x, y, z))] != 0;
}

void BlockMesh::setBox(int x0, int y0, int z0, int x1, int y1, int z1, bool filled)
{
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), z0 = std::max(z0, 0);
    x1 = std::min(x1, m_cells), y1 = std::min(y1, m_cells), z1 = std::min(z1, m_cells);
    if (x0 >= x1 || y0 >= y1 || z0 >= z1)
        return;
    const std::uint8_t value = filled ? 1 : 0;
    bool changed = false;
    for (int z = z0; z < z1; ++z)
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t &cell = m_filled[std::size_t(index(x, y, z))];
                changed = changed || cell != value;
                cell = value;
            }
    // Writing cells their existing values marks nothing, so a repeated setBox costs no re-mesh.
    if (!changed)
        return;
    // A cell's faces belong to its own region, and a changed cell also
    // changes the faces of its neighbours: one cell more on every side.
    const int r = m_region_cells;
    // Example with r = 8 and 32 cells: x0 = 8, x1 = 16 gives regions (7/8 = 0) to (16/8 = 2),
    // since cell 7 of region 0 and cell 16 of region 2 border the changed cells 8 to 15.
    const int rx0 = std::max(x0 - 1, 0) / r, rx1 = std::min(x1, m_cells - 1) / r;
    const int ry0 = std::max(y0 - 1, 0) / r, ry1 = std::min(y1, m_cells - 1) / r;
    const int rz0 = std::max(z0 - 1, 0) / r, rz1 = std::min(z1, m_cells - 1) / r;
    for (int rz = rz0; rz <= rz1; ++rz)
        for (int ry = ry0; ry <= ry1; ++ry)
            for (int rx = rx0; rx <= rx1; ++rx)
                m_dirty[std::size_t(regionIndex(rx, ry, rz))] = 1;
    m_any_dirty = true;
}

namespace {

// Axis a of direction d (0: x, 1: y, 2: z) and its sign.
int axisOf(int d) { return d / 2; }
int signOf(int d) { return d % 2 == 0 ? 1 : -1; }

} // namespace

// For each direction d, each slice k of the region along that axis gets a mask of cells that show
// a face, which the greedy sweep turns into quads; first[d] records the quad count before
// direction d starts.
RegionMesh BlockMesh::meshRegion(const BlockMesh &grid, int rx, int ry, int rz)
{
    RegionMesh mesh;
    const int r = grid.m_region_cells;
    const int origin[3] = {rx * r, ry * r, rz * r};
    std::vector<std::uint8_t> mask(std::size_t(r) * r);
    for (int d = 0; d < 6; ++d) {
        mesh.first[d] = std::uint32_t(mesh.quads());
        const int a = axisOf(d), b = (a + 1) % 3, c = (a + 2) % 3;
        const int s = signOf(d);
        for (int k = 0; k < r; ++k) {
            // Faces of this slice: a filled cell whose neighbour along the
            // direction is empty or outside the grid.
            bool any = false;
            for (int v = 0; v < r; ++v)
                for (int u = 0; u < r; ++u) {
                    int p[3];
                    p[a] = origin[a] + k, p[b] = origin[b] + u, p[c] = origin[c] + v;
                    int q[3] = {p[0], p[1], p[2]};
                    // q is the neighbour the face looks towards: one cell up the axis for even d,
                    // down for odd d.
                    q[a] += s;
                    const bool face =
                        grid.filled(p[0], p[1], p[2]) && !grid.filled(q[0], q[1], q[2]);
                    mask[std::size_t(v * r + u)] = face ? 1 : 0;
                    any = any || face;
                }
            if (!any)
                continue;
            // Greedy sweep: the widest run along u, then as many rows along
            // v as hold the whole run.
            for (int v = 0; v < r; ++v)
                for (int u = 0; u < r;) {
                    if (!mask[std::size_t(v * r + u)]) {
                        ++u;
                        continue;
                    }
                    int w = 1;
                    while (u + w < r && mask[std::size_t(v * r + u + w)])
                        ++w;
                    // The loop adds a row only while the next row covers the whole run. For
                    // example, a run of w = 3 whose next row is also full but whose row after that
                    // is not gives h = 2.
                    int h = 1;
                    for (bool full = true; v + h < r && full; h += full ? 1 : 0)
                        for (int i = 0; i < w && full; ++i)
                            full = mask[std::size_t((v + h) * r + u + i)] != 0;
                    // Cleared so the covered cells start no other quad.
                    for (int j = 0; j < h; ++j)
                        for (int i = 0; i < w; ++i)
                            mask[std::size_t((v + j) * r + u + i)] = 0;
                    // Corners in (u, v); b × c = a, so this order faces +a.
                    const int plane = origin[a] + k + (s > 0 ? 1 : 0);
                    const int uv[4][2] = {{u, v}, {u + w, v}, {u + w, v + h}, {u, v + h}};
                    for (int n = 0; n < 4; ++n) {
                        // Reversing the corners for the negative directions keeps them
                        // counter-clockwise seen from outside.
                        const int *corner = uv[s > 0 ? n : 3 - n];
                        int p[3];
                        p[a] = plane, p[b] = origin[b] + corner[0], p[c] = origin[c] + corner[1];
                        BlockVertex vertex{};
                        vertex.x = std::int16_t(p[0]), vertex.y = std::int16_t(p[1]),
                        vertex.z = std::int16_t(p[2]);
                        std::int8_t *normal[3] = {&vertex.nx, &vertex.ny, &vertex.nz};
                        *normal[a] = std::int8_t(127 * s);
                        mesh.vertices.push_back(vertex);
                    }
                    u += w;
                }
        }
    }
    mesh.first[6] = std::uint32_t(mesh.quads());
    return mesh;
}

std::shared_ptr<const BlockMeshVersion> BlockMesh::update()
{
    // Nothing marked and a version exists: the same version is returned without a scan.
    if (!m_any_dirty && m_latest)
        return m_latest;
    // With no version yet, one is published even if the grid is empty.
    bool changed = !m_latest;
    for (int rz = 0; rz < m_regions; ++rz)
        for (int ry = 0; ry < m_regions; ++ry)
            for (int rx = 0; rx < m_regions; ++rx) {
                const std::size_t i = std::size_t(regionIndex(rx, ry, rz));
                if (!m_dirty[i])
                    continue;
                m_dirty[i] = 0;
                RegionMesh mesh = meshRegion(*this, rx, ry, rz);
                const std::shared_ptr<const RegionMesh> &old = m_meshes[i];
                // A region that had no faces and still has none changes nothing.
                if (mesh.vertices.empty() && !old)
                    continue;
                // An identical mesh keeps the old pointer and does not count as a change, so
                // re-meshing alone never raises the serial.
                if (old && old->vertices.size() == mesh.vertices.size() &&
                    std::equal(mesh.first, mesh.first + 7, old->first) &&
                    std::equal(mesh.vertices.begin(), mesh.vertices.end(), old->vertices.begin(),
                               [](const BlockVertex &p, const BlockVertex &q) {
                                   return p.x == q.x && p.y == q.y && p.z == q.z && p.nx == q.nx &&
                                          p.ny == q.ny && p.nz == q.nz;
                               }))
                    continue;
                // Regions without faces are stored as null, matching what a version's regions
                // hold.
                m_meshes[i] = mesh.vertices.empty()
                                  ? nullptr
                                  : std::make_shared<const RegionMesh>(std::move(mesh));
                changed = true;
            }
    m_any_dirty = false;
    if (!changed)
        return m_latest;
    auto version = std::make_shared<BlockMeshVersion>();
    version->serial = m_latest ? m_latest->serial + 1 : 1;
    version->cells = m_cells;
    version->region_cells = m_region_cells;
    // The version copies the pointers, so regions left unchanged are shared with earlier versions
    // rather than copied.
    version->regions = m_meshes;
    for (const auto &region : m_meshes)
        if (region)
            version->quads += region->quads();
    m_latest = std::move(version);
    return m_latest;
}

std::shared_ptr<const BlockMeshVersion> BlockMesh::versionForFrame(long frame)
{
    // hasFrame is false for a negative frame, so such calls always update.
    if (hasFrame(frame))
        return m_frame_version;
    m_frame = frame;
    m_frame_version = update();
    return m_frame_version;
}
