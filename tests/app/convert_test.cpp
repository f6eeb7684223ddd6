// ConvertIvToGHOST: vertices by coordinate index, one mesh triangle per
// Inventor triangle, improper triangles skipped with a line, winding.
#include "ConvertIvToGHOST.h"

#include "haptics/gstTriPolyMesh.h"
#include "haptics/gstTriPolyMeshHaptic.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace {

// Builds a strip set from Inventor ASCII text, placing coordinate i at (i%2, i/2, i%3); with the
// default 4 that gives (0,0,0), (1,0,1), (0,1,2), (1,1,0). It returns a referenced node, or null
// if the text does not parse, and the caller must unref it.
SoIndexedTriangleStripSet *strip(const std::string &coordIndex, int coordinates = 4)
{
    std::string text = "#Inventor V2.1 ascii\nIndexedTriangleStripSet { vertexProperty "
                       "VertexProperty { vertex [";
    // Commas go between coordinates only, with none after the last, so the vertex field stays
    // valid for any count.
    for (int i = 0; i < coordinates; ++i)
        text += std::to_string(i % 2) + " " + std::to_string(i / 2) + " " + std::to_string(i % 3) +
                (i + 1 < coordinates ? ", " : "");
    text += "] } coordIndex [" + coordIndex + "] }";
    SoInput in;
    in.setBuffer(text.data(), text.size());
    SoNode *node = nullptr;
    // A failed read or an empty read both give null, and convert() asserts on that.
    if (!SoDB::read(&in, node) || !node)
        return nullptr;
    // The reference keeps the node alive once it is returned, and TearDown's unref balances it.
    node->ref();
    // The text holds nothing but one IndexedTriangleStripSet, so the node read is that type.
    return static_cast<SoIndexedTriangleStripSet *>(node);
}

// Collects each polygon's vertex ids in their stored order, so winding stays visible. A multiset
// is used so that polygon order does not matter but duplicate triangles are still counted.
std::multiset<std::array<int, 3>> triangles(const gstTriPolyMesh *mesh)
{
    std::multiset<std::array<int, 3>> out;
    mesh->forEachPolygon([&](const gstTriPoly &t) {
        out.insert({t.vertex_ids[0], t.vertex_ids[1], t.vertex_ids[2]});
    });
    return out;
}

// Holds the strip under test and the converter's result, and releases both after each test,
// including one that fails partway.
class Conversion : public ::testing::Test {
  protected:
    // Runs once before any SoDB::read in the suite.
    static void SetUpTestSuite() { SoDB::init(); }
    void TearDown() override
    {
        // The mesh is reached through the haptic node, so it is deleted first, while the node can
        // still hand it out.
        if (result) {
            delete result->getTriPolyMesh();
            delete result;
        }
        if (shape)
            shape->unref();
    }
    // Converts quietly, keeping both output streams.
    void convert(const std::string &coordIndex, int coordinates = 4, bool verbose = false)
    {
        // The shape is stored before anything is asserted, so TearDown unrefs it even if a later
        // step fails.
        shape = strip(coordIndex, coordinates);
        ASSERT_NE(shape, nullptr);
        ConvertIvToGHOST converter(shape, verbose);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Only convertGeometry runs between capture and collection, so out and err hold exactly
        // what it printed.
        result = converter.convertGeometry();
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(result, nullptr);
    }
    SoIndexedTriangleStripSet *shape = nullptr;
    gstTriPolyMeshHaptic *result = nullptr;
    std::string out, err;
};

TEST_F(Conversion, StripOfFourGivesTwoTrianglesSilently)
{
    // A strip indexed 0,1,2,3 splits into the triangles (0,1,2) and (1,2,3), so the test expects 4
    // vertices and 2 polygons.
    convert("0, 1, 2, 3");
    const gstTriPolyMesh *mesh = result->getTriPolyMesh();
    EXPECT_EQ(mesh->getNumVertices(), 4);
    EXPECT_EQ(mesh->getNumPolygons(), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(result->getTouchableFrom(), gstTriPolyMeshHaptic::FRONT);
    // Every vertex id is its coordinate index, at its coordinate.
    for (int i = 0; i < 4; ++i) {
        const gstVertex *v = mesh->getVertex(i);
        ASSERT_NE(v, nullptr);
        // Vertex id i must sit at coordinate i, for example id 3 at x = 3%2 = 1, y = 3/2 = 1.
        EXPECT_DOUBLE_EQ(v->position_mm.x, i % 2);
        EXPECT_DOUBLE_EQ(v->position_mm.y, i / 2);
    }
    for (const auto &t : triangles(mesh)) {
        std::set<int> corners(t.begin(), t.end());
        // Only the corner sets are compared, because a strip alternates the winding of its
        // triangles.
        EXPECT_TRUE(corners == std::set<int>({0, 1, 2}) || corners == std::set<int>({1, 2, 3}));
    }
}

TEST_F(Conversion, VerboseReportsEachStep)
{
    // Same strip with verbose on; the expected text below includes its tabs and the counts 4 and
    // 2.
    convert("0, 1, 2, 3", 4, true);
    EXPECT_EQ(out, "Converting Inventor geometry to GHOST...\n"
                   "\tCopying all the vertices...\n"
                   "\t4 vertices copied.\n"
                   "\tCreating SoCallbackAction...\n"
                   "\tm_hapticTriMesh has 4 vertices and 2 triangles.\n"
                   "\tDone building the haptic mesh!\n");
    EXPECT_EQ(err, "");
}

// A strip that repeats an index (a degenerate join) loses only the
// triangles that use a coordinate twice.
TEST_F(Conversion, ImproperTrianglesAreReportedAndSkipped)
{
    // 0,1,1,2,3 gives the strip triangles (0,1,1), (1,1,2) and (1,2,3). The first two use
    // coordinate 1 twice, so one polygon and two report lines are expected.
    convert("0, 1, 1, 2, 3", 4);
    const gstTriPolyMesh *mesh = result->getTriPolyMesh();
    EXPECT_EQ(mesh->getNumVertices(), 4);
    EXPECT_EQ(mesh->getNumPolygons(), 1);
    // Moving on by one after each match keeps the same line from being counted twice.
    int lines = 0;
    for (std::size_t at = 0; (at = err.find("\tImproper triangle [", at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 2) << err;
    EXPECT_NE(err.find("] (skipped)\n"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

TEST_F(Conversion, CounterClockwiseFacesAreReversed)
{
    convert("0, 1, 2, 3");
    // The two triangles produced under the default shape hints, used as the reference winding.
    const auto plain = triangles(result->getTriPolyMesh());
    ASSERT_EQ(plain.size(), 2u);

    // A second converter's callback, run over the same strip under
    // counter-clockwise shape hints, adds to that converter's own mesh.
    ConvertIvToGHOST converter(shape, false);
    // This converter's own mesh starts with the same two triangles; the callback pass below adds
    // to it.
    gstTriPolyMeshHaptic *second = converter.convertGeometry();
    // Putting the hints ahead of the shape in one separator makes the callback action see
    // counter-clockwise vertex ordering for the strip.
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    SoShapeHints *hints = new SoShapeHints;
    hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
    scene->addChild(hints);
    scene->addChild(shape);
    SoCallbackAction ccw;
    // TriangleCB receives the converter as its user data and runs for every triangle of any
    // SoShape the action traverses.
    ccw.addTriangleCallback(SoShape::getClassTypeId(), ConvertIvToGHOST::TriangleCB, &converter);
    ccw.apply(scene);

    const auto all = triangles(second->getTriPolyMesh());
    // 4 = the 2 from convertGeometry plus the 2 added by the counter-clockwise pass.
    ASSERT_EQ(all.size(), 4u);
    std::multiset<std::array<int, 3>> added = all;
    // Erasing one copy of each reference triangle leaves exactly the ones the callback added.
    for (const auto &t : plain)
        added.erase(added.find(t));
    for (const auto &t : added) {
        // Each added triangle reversed, (a,b,c) to (c,b,a), must match a reference triangle, while
        // the unreversed form must not.
        const std::array<int, 3> back = {t[2], t[1], t[0]};
        EXPECT_EQ(plain.count(back), 1u) << t[0] << " " << t[1] << " " << t[2];
        EXPECT_EQ(plain.count(t), 0u) << "not reversed";
    }
    delete second->getTriPolyMesh();
    delete second;
    // Releases the separator and the hints; the fixture's own reference still keeps the shape.
    scene->unref();
}

// The once-only guard holds in every build (this one defines NDEBUG too):
// a second call is refused in the assertion's words and hands out nothing.
TEST_F(Conversion, ASecondConversionIsRefusedInEveryBuild)
{
    convert("0, 1, 2, 3");
    ConvertIvToGHOST converter(shape, false);
    gstTriPolyMeshHaptic *first = converter.convertGeometry();
    ASSERT_NE(first, nullptr);
    // Each entry pairs a conversion method, called through a member pointer, with the exact line
    // that a repeated call is expected to print.
    struct Again {
        gstTriPolyMeshHaptic *(ConvertIvToGHOST::*call)();
        const char *message;
    } const again[] = {
        {&ConvertIvToGHOST::convertGeometry,
         "ConvertIvToGHOST: Assertion `m_hapticTriMesh == __null' failed.\n"},
        {&ConvertIvToGHOST::createHapticNodes,
         "ConvertIvToGHOST: Assertion `m_hapticShape == __null' failed.\n"},
    };
    for (const Again &a : again) {
        ::testing::internal::CaptureStderr();
        // A repeated call is expected to return null rather than a second object.
        EXPECT_EQ((converter.*a.call)(), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), a.message);
    }
    // The first mesh is expected to keep its 2 triangles after the refused calls.
    EXPECT_EQ(first->getTriPolyMesh()->getNumPolygons(), 2);
    delete first->getTriPolyMesh();
    delete first;
}

} // namespace
