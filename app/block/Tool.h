// Tool: what the stylus carves with — a shape and a size — and the one place
// that turns a carve of it into cells of the block.
//
// A carve (CarveCell) names the cell that holds the tip, the size level and
// the shape:
//   - the sphere removes the aligned octree cube of edge 2^level that holds
//     the tip's cell (the cube the carving walk reaches for a sphere of that
//     radius: the first whose half edge is below the radius);
//   - the cube removes the box of edge 2^level centred on the tip's cell
//     (cells tip - edge/2 .. tip + edge/2 - 1 on each axis, cut to the
//     block), whatever the octree's cubes there.
// Both are given as the fewest aligned cubes that make them up (cubes),
// which is what the octree, the ledger and the messages take.
//
// The radius stays within what carving can use: never below the smallest
// carve (the 1 mm cell, which a radius of 0.5 removes) and never beyond the
// block (16 mm, half its edge). For the cube, the radius is half its edge.
//
// Threads: a plain value; its owner guards it.
#ifndef VOXMOLD_TOOL_H
#define VOXMOLD_TOOL_H

#include <cstdint>
#include <vector>

enum class ToolShape : std::uint8_t {
    Sphere = 0,
    Cube = 1,
};
constexpr int kToolShapes = 2;

// One carve: the tool of shape `shape` and edge 2^level cells, its tip in
// cell (x, y, z). For the sphere, every cell of its aligned cube names the
// same cells; aligned cubes of the octree are sphere carves at their first
// cell.
struct CarveCell {
    std::uint8_t x = 0, y = 0, z = 0; // 0 .. 31
    std::uint8_t level = 0;           // 0 .. 5: edge 1 .. 32 mm
    ToolShape shape = ToolShape::Sphere;
    bool operator==(const CarveCell &o) const
    {
        return x == o.x && y == o.y && z == o.z && level == o.level && shape == o.shape;
    }
};

class Tool {
  public:
    static constexpr float kMinRadius_mm = 0.5f;
    static constexpr float kMaxRadius_mm = 16.0f;
    static constexpr float kStep_mm = 0.5f; // one step of the size keys
    static constexpr int kCells = 32;       // block cells per edge
    static constexpr int kMaxLevel = 5;     // the whole block

    ToolShape shape() const { return m_shape; }
    float radius_mm() const { return m_radius_mm; }
    void setShape(ToolShape shape) { m_shape = shape; }
    void setRadius(float radius_mm) { m_radius_mm = bounded(radius_mm); }
    // The size level of this tool (levelForRadius of its radius).
    int level() const { return levelForRadius(m_radius_mm); }
    // The carve of this tool with its tip at `at_mm` (haptic millimetres,
    // whole, block centred on the origin), the cell cut to the block.
    CarveCell carveAt(const float at_mm[3]) const;

    // The aligned cubes (sphere carves at their first cell) that make up a
    // carve's cells, in a fixed order; none for an invalid carve.
    static std::vector<CarveCell> cubes(const CarveCell &carve);
    // Whether cell (x, y, z) is one the carve removes.
    static bool removes(const CarveCell &carve, int x, int y, int z);
    // The canonical form of a carve: a sphere's moved to its cube's first
    // cell, a cube's as it is.
    static CarveCell canonical(const CarveCell &carve);
    static bool valid(const CarveCell &carve);

    // A radius within [kMinRadius_mm, kMaxRadius_mm]; what is not a number
    // becomes the smallest tool.
    static float bounded(float radius_mm);
    // The size level of a radius: the edge of the cube a sphere carve
    // removes whole from an intact block (32 when r > 16, ..., 1 for r <= 1,
    // whatever the sign).
    static int levelForRadius(float radius_mm);
    // A radius with that level (for carving at a given level).
    static float radiusForLevel(int level);

  private:
    ToolShape m_shape = ToolShape::Sphere;
    float m_radius_mm = kMinRadius_mm;
};

#endif
