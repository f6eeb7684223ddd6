// BlockMesh: the block as a grid of cells, each filled or empty, and the
// faces between a filled cell and an empty one (or the outside) merged into
// as few quads as a greedy sweep finds, per region of the grid. A change of
// cells re-meshes only the regions it touches; every published version is
// immutable, so threads that draw it need no lock while they do.
//
// Threads: one writer at a time changes cells and publishes (setBox, update,
// versionForFrame), under a lock the owner holds (in voxmold, the SceneLock);
// any thread may keep and read a published version for as long as it likes.
// The class knows neither Inventor nor OpenGL.
#ifndef VOXMOLD_BLOCKMESH_H
#define VOXMOLD_BLOCKMESH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One corner of a quad: a grid point (cell units, 0..cells) and the face's
// outward normal (one axis, ±127).
struct BlockVertex {
    std::int16_t x, y, z, unused;
    std::int8_t nx, ny, nz, unused2;
};

// The quads of one region, four vertices each, counter-clockwise seen from
// outside, grouped by direction: +x, -x, +y, -y, +z, -z. Quads of direction
// d are quads first[d] .. first[d + 1] - 1.
struct RegionMesh {
    std::vector<BlockVertex> vertices;
    std::uint32_t first[7] = {0, 0, 0, 0, 0, 0, 0};
    std::size_t quads() const { return vertices.size() / 4; }
};

// One published state of the whole block.
struct BlockMeshVersion {
    std::uint64_t serial = 0; // 1 for the first version, +1 per change
    int cells = 0;            // cells per edge of the grid
    int region_cells = 0;     // cells per edge of a region
    // regions_per_edge³ regions, x fastest; null where a region has no face.
    std::vector<std::shared_ptr<const RegionMesh>> regions;
    std::size_t quads = 0;
    int regionsPerEdge() const { return region_cells ? cells / region_cells : 0; }
};

class BlockMesh {
  public:
    // `cells` per edge and `region_cells` per region edge, both powers of
    // two with region_cells <= cells. The grid starts all empty.
    explicit BlockMesh(int cells = 32, int region_cells = 8);

    int cells() const { return m_cells; }
    bool filled(int x, int y, int z) const;
    // Sets every cell of the half-open box [x0, x1) × [y0, y1) × [z0, z1),
    // clipped to the grid, and marks the regions whose faces may change.
    void setBox(int x0, int y0, int z0, int x1, int y1, int z1, bool filled);

    // Re-meshes the regions changed since the last call and, if any face
    // changed, publishes a new version. Returns the latest version (never
    // null: the first call publishes one).
    std::shared_ptr<const BlockMeshVersion> update();
    std::shared_ptr<const BlockMeshVersion> latest() const { return m_latest; }

    // The version every draw of frame `frame` uses: the first call for a
    // frame updates and takes the latest one, later calls for the same
    // frame get the same one. A negative frame always updates.
    std::shared_ptr<const BlockMeshVersion> versionForFrame(long frame);
    // The frame that last took a version, and that version's serial.
    long frame() const { return m_frame; }
    std::uint64_t frameSerial() const { return m_frame_version ? m_frame_version->serial : 0; }
    // True when frame `frame` has its version already.
    bool hasFrame(long frame) const { return frame >= 0 && frame == m_frame && m_frame_version; }

    // Meshes a whole grid from scratch (the reference the incremental
    // updates are checked against).
    static RegionMesh meshRegion(const BlockMesh &grid, int rx, int ry, int rz);

  private:
    int index(int x, int y, int z) const { return (z * m_cells + y) * m_cells + x; }
    int regionIndex(int rx, int ry, int rz) const { return (rz * m_regions + ry) * m_regions + rx; }

    int m_cells;
    int m_region_cells;
    int m_regions; // per edge
    std::vector<std::uint8_t> m_filled;
    std::vector<std::uint8_t> m_dirty; // per region
    bool m_any_dirty = true;
    std::vector<std::shared_ptr<const RegionMesh>> m_meshes;
    std::shared_ptr<const BlockMeshVersion> m_latest;
    long m_frame = -1;
    std::shared_ptr<const BlockMeshVersion> m_frame_version;
};

#endif
