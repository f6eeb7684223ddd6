#include "BlockDrawing.h"

#include "SculptCube.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMatrixTransform.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransformSeparator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// More separate changes than this between two draws are merged into one
// derivation of the whole block.
constexpr std::size_t kMaxChanges = 64;
// Cells per edge of a mesh region.
constexpr int kRegionCells = 8;

bool materialIgnored(const SoMaterial *m)
{
    return m->ambientColor.isIgnored() && m->diffuseColor.isIgnored() &&
           m->specularColor.isIgnored() && m->emissiveColor.isIgnored() &&
           m->shininess.isIgnored() && m->transparency.isIgnored();
}

// The placement the carving code gives octant k of a cube of edge `edge`:
// a translation by ±edge/4 on every axis.
bool placedAsOctant(const SoMatrixTransform *transform, int k, int edge)
{
    const float q = float(edge) / 4.0f;
    SbMatrix expected;
    expected.setTranslate(SbVec3f((k & 4) ? q : -q, (k & 2) ? q : -q, (k & 1) ? q : -q));
    const SbMatrix &m = transform->matrix.getValue();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (std::fabs(m[row][column] - expected[row][column]) > 1e-5f)
                return false;
    return true;
}

// Where the eye is in the grid's frame (cells), when faces that turn away
// from it cannot show: the projection is a perspective one (glFrustum's last
// row) and the eye is outside the grid, clear of it by more than the near
// plane's distance, so that every face turned away lies behind one turned
// towards the eye. Such faces then need not be sent (the cubes are drawn
// without culling, their hidden faces lost in the depth test). False when
// every face must be sent.
bool eyeOutsideGrid(int cells, float eye[3])
{
    GLfloat p[16], m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    if (p[3] != 0.0f || p[7] != 0.0f || p[11] != -1.0f || p[15] != 0.0f)
        return false;
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // OpenGL's column-major order read as Inventor's row-vector matrix.
    const SbMatrix grid_to_eye(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                               m[11], m[12], m[13], m[14], m[15]);
    const float scale = SbVec3f(m[0], m[1], m[2]).length();
    if (std::fabs(grid_to_eye.det4()) < 1e-30f || scale <= 0.0f)
        return false;
    SbVec3f at;
    grid_to_eye.inverse().multVecMatrix(SbVec3f(0, 0, 0), at);
    const float near_distance = p[14] / (p[10] - 1.0f);
    const float margin = std::fabs(near_distance) / scale + 1.0f;
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
        eye[a] = at[a];
        outside = outside || at[a] < -margin || at[a] > float(cells) + margin;
    }
    return outside;
}

bool isEdge(const SoCube *cube, float edge)
{
    return cube->width.getValue() == edge && cube->height.getValue() == edge &&
           cube->depth.getValue() == edge;
}

} // namespace

BlockDrawing::BlockDrawing(SoSeparator *block, std::function<SculptCube *()> root)
    : m_block(block), m_root(std::move(root)), m_mode(modeFromEnvironment())
{
}

BlockDrawing::Mode BlockDrawing::modeFromEnvironment()
{
    const char *drawing = std::getenv("VOXMOLD_DRAWING");
    return drawing && std::strcmp(drawing, "cubes") == 0 ? Mode::Cubes : Mode::Mesh;
}

BlockDrawing::Edit::Edit(BlockDrawing *drawing) : m_drawing(drawing)
{
    if (m_drawing)
        ++m_drawing->m_edit_depth;
}

BlockDrawing::Edit::~Edit()
{
    if (m_drawing)
        --m_drawing->m_edit_depth;
}

void BlockDrawing::cubeChanged(const SbVec3f &centre, int edge)
{
    if (m_rebuild || !m_mesh)
        return;
    const float half_block = float(m_mesh->cells()) / 2.0f;
    Box b;
    for (int a = 0; a < 3; ++a) {
        b.lo[a] = int(std::floor(centre[a] - float(edge) / 2.0f + half_block));
        b.hi[a] = b.lo[a] + edge;
    }
    // The carving walk goes down: below the first changed cube, every cube
    // it changes lies inside the one before.
    if (!m_changed.empty()) {
        const Box &last = m_changed.back();
        bool inside = true;
        for (int a = 0; a < 3; ++a)
            inside = inside && b.lo[a] >= last.lo[a] && b.hi[a] <= last.hi[a];
        if (inside)
            return;
    }
    if (m_changed.size() == kMaxChanges) {
        m_rebuild = true;
        m_changed.clear();
        return;
    }
    m_changed.push_back(b);
}

void BlockDrawing::notified()
{
    // The carving code names what it changed; anything else may have changed
    // anything.
    if (m_edit_depth == 0)
        m_rebuild = true;
}

SoNode *BlockDrawing::rootSeparator() const
{
    SculptCube *root = m_root ? m_root() : nullptr;
    return root ? root->getOIVNode() : nullptr;
}

std::shared_ptr<const BlockMeshVersion> BlockDrawing::versionForFrame(long frame)
{
    if (!(m_mesh && m_mesh->hasFrame(frame))) {
        sync();
        if (!m_regular)
            return nullptr;
    }
    if (!m_regular || !m_mesh)
        return nullptr;
    return m_mesh->versionForFrame(frame);
}

std::shared_ptr<const BlockMeshVersion> BlockDrawing::sync()
{
    SculptCube *root = m_root ? m_root() : nullptr;
    if (!root || !root->getOIVCube()) {
        m_regular = false;
        return nullptr;
    }
    // The grid: 1 mm cells over the root cube, whose edge is a power of two.
    const float edge = root->getOIVCube()->width.getValue();
    int cells = 1;
    while (cells < 64 && float(cells) < edge)
        cells *= 2;
    if (float(cells) != edge || !isEdge(root->getOIVCube(), edge)) {
        m_regular = false;
        return nullptr;
    }
    if (!m_mesh || m_mesh->cells() != cells) {
        m_mesh.reset(new BlockMesh(cells, std::min(cells, kRegionCells)));
        m_rebuild = true;
    }
    if (m_rebuild) {
        m_rebuild = false;
        m_changed.clear();
        ++m_rebuilds;
        m_regular = true;
        derive(Box{{0, 0, 0}, {cells, cells, cells}});
    } else if (m_regular) {
        for (const Box &b : m_changed)
            derive(b);
        m_changed.clear();
    } else {
        // Drawn cube by cube until something makes it derive the whole
        // block again.
        m_changed.clear();
    }
    return m_regular ? m_mesh->update() : nullptr;
}

void BlockDrawing::derive(const Box &box)
{
    m_mesh->setBox(box.lo[0], box.lo[1], box.lo[2], box.hi[0], box.hi[1], box.hi[2], false);
    SculptCube *root = m_root();
    const int origin[3] = {0, 0, 0};
    // The root cube must hang in the block's separator to be drawn at all.
    if (m_block && m_block->findChild(root->getOIVNode()) < 0)
        return;
    if (!walk(root, origin, m_mesh->cells(), true, box))
        m_regular = false;
}

bool BlockDrawing::walk(SculptCube *node, const int origin[3], int edge, bool is_root,
                        const Box &box)
{
    for (int a = 0; a < 3; ++a)
        if (origin[a] >= box.hi[a] || origin[a] + edge <= box.lo[a])
            return true;
    if (!is_root && !materialIgnored(node->material))
        return false;
    // What the cube's separator holds: its transform, its material, its box
    // while it is shown, and the separators of those octants that are in
    // the graph. Anything else is not the carving code's doing.
    SoTransformSeparator *separator = node->getOIVNode();
    bool shown = false;
    bool in_graph[8] = {false, false, false, false, false, false, false, false};
    for (int i = 0; i < separator->getNumChildren(); ++i) {
        SoNode *child = separator->getChild(i);
        if (child == node->transform || child == node->material)
            continue;
        if (child == node->getOIVCube()) {
            shown = true;
            continue;
        }
        int k = 0;
        while (k < 8 && !(node->child && node->child[k] && node->child[k]->getOIVNode() == child))
            ++k;
        if (k == 8)
            return false;
        in_graph[k] = true;
    }
    if (shown) {
        if (!isEdge(node->getOIVCube(), float(edge)))
            return false;
        m_mesh->setBox(std::max(origin[0], box.lo[0]), std::max(origin[1], box.lo[1]),
                       std::max(origin[2], box.lo[2]), std::min(origin[0] + edge, box.hi[0]),
                       std::min(origin[1] + edge, box.hi[1]), std::min(origin[2] + edge, box.hi[2]),
                       true);
    }
    for (int k = 0; k < 8; ++k) {
        if (!in_graph[k])
            continue;
        SculptCube *octant = node->child[k];
        if (edge < 2 || !placedAsOctant(octant->transform, k, edge))
            return false;
        const int half = edge / 2;
        const int at[3] = {origin[0] + ((k & 4) ? half : 0), origin[1] + ((k & 2) ? half : 0),
                           origin[2] + ((k & 1) ? half : 0)};
        if (!walk(octant, at, half, false, box))
            return false;
    }
    return true;
}

void BlockDrawing::draw(const BlockMeshVersion &version)
{
    // Vertices are grid points; the grid's 1 mm cells are centred on the
    // root cube's origin.
    const float half = float(version.cells) / 2.0f;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(-half, -half, -half);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    GLint buffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    if (buffer)
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    float eye[3];
    const bool cull = eyeOutsideGrid(version.cells, eye);
    const int per_edge = version.regionsPerEdge(), r = version.region_cells;
    for (std::size_t i = 0; i < version.regions.size(); ++i) {
        const RegionMesh *region = version.regions[i].get();
        if (!region || region->vertices.empty())
            continue;
        const BlockVertex *v = region->vertices.data();
        glVertexPointer(3, GL_SHORT, sizeof(BlockVertex), &v->x);
        glNormalPointer(GL_BYTE, sizeof(BlockVertex), &v->nx);
        if (!cull) {
            glDrawArrays(GL_QUADS, 0, GLsizei(region->vertices.size()));
            continue;
        }
        // The region's faces of one direction lie on planes between its
        // first and last cell: when the eye is behind all of them, they
        // all face away.
        const int at[3] = {int(i) % per_edge * r, int(i) / per_edge % per_edge * r,
                           int(i) / (per_edge * per_edge) * r};
        for (int d = 0; d < 6; ++d) {
            const std::uint32_t first = region->first[d], count = region->first[d + 1] - first;
            if (count == 0)
                continue;
            const int a = d / 2;
            const bool away =
                d % 2 == 0 ? eye[a] <= float(at[a] + 1) : eye[a] >= float(at[a] + r - 1);
            if (!away)
                glDrawArrays(GL_QUADS, GLint(4 * first), GLsizei(4 * count));
        }
    }
    if (buffer)
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glPopClientAttrib();
    glPopMatrix();
}
