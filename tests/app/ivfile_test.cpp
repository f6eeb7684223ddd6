// IVFile and its free functions: the model found, fitted and converted, and
// each way a model file can be unusable, with its exact lines.
#include "IVFile.h"

#include "haptics/gstTriPolyMesh.h"
#include "haptics/gstTriPolyMeshHaptic.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoVertexProperty.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Four coordinates indexed 0,1,2,3 form two triangles. The text has no header, so it is read
// directly from a buffer and can also be spliced into a file after one.
const char *const kStrip = "IndexedTriangleStripSet { vertexProperty VertexProperty { vertex "
                           "[0 0 0, 1 0 0, 0 1 0, 1 1 0] } coordIndex [0, 1, 2, 3] }";

// Gives each test a fresh temporary directory and removes it afterwards.
class IVFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { SoDB::init(); }
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so pattern then names the new directory.
        char pattern[] = "/tmp/voxmold-ivfile.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string &name, const std::string &body)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before anything loads it.
        std::ofstream(path) << body;
        return path;
    }
    // Loads `path` and returns what it wrote on standard error.
    std::string load(const std::string &path, IVFile *&file)
    {
        ::testing::internal::CaptureStderr();
        // The constructor does the loading, so capturing around it catches every report. The
        // caller owns and deletes the file.
        file = new IVFile(path.c_str());
        return ::testing::internal::GetCapturedStderr();
    }
    std::string dir;
};

// Our lines, in order, each whole; Coin may add its own lines between them.
void expectLines(const std::string &err, const std::vector<std::string> &lines)
{
    // Starting each search where the previous match ended makes the lines count only if they
    // appear in the given order.
    std::size_t at = 0;
    for (const std::string &line : lines) {
        const std::size_t found = err.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing " << line << " in:\n" << err;
        // The match must begin a line, not be the tail of a longer one.
        EXPECT_TRUE(found == 0 || err[found - 1] == '\n') << line;
        at = found + line.size();
    }
}

struct Failure {
    const char *name;
    const char *body;               // null: no file at all
    std::vector<std::string> lines; // "%s" stands for the path
};

class IVFileFailure : public IVFileTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(IVFileFailure, ReportsAndLeavesNoShapes)
{
    const Failure &f = GetParam();
    // With no body, the path names a file that was never written.
    const std::string path = f.body ? write("model.iv", f.body) : dir + "/missing.iv";
    IVFile *file = nullptr;
    const std::string err = load(path, file);
    std::vector<std::string> lines;
    // Each line is taken by value, so the parameter is untouched; only the first "%s" is replaced.
    for (std::string line : f.lines) {
        const auto p = line.find("%s");
        if (p != std::string::npos)
            line.replace(p, 2, path);
        lines.push_back(line);
    }
    expectLines(err, lines);
    EXPECT_EQ(file->getOIVShape(), nullptr);
    EXPECT_EQ(file->getGHOSTShape(), nullptr);
    ::testing::internal::CaptureStderr();
    // With no shape loaded, the call is expected to print an error beginning "ERROR: (IVFile::".
    file->setTouchableByPhantom(); // reported, not a crash
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ERROR: (IVFile::"), std::string::npos);
    delete file;
}

// The cases are: no file; text that is not Inventor; no strip set; coordinates held in a
// Coordinate3 node; and index 7 with only 3 coordinates. Test names come from the name field.
INSTANTIATE_TEST_SUITE_P(
    IVFile, IVFileFailure,
    ::testing::Values(
        Failure{"missing",
                nullptr,
                {"Cannot open file %s", "ERROR: (IVFile::loadGeometryFromFile) failed to read %s",
                 "ERROR: IVFile unable to load geometry!"}},
        Failure{"not_inventor",
                "this is not an Inventor file\n",
                {"Problem reading file %s",
                 "ERROR: (IVFile::loadGeometryFromFile) failed to read %s",
                 "ERROR: IVFile unable to load geometry!"}},
        Failure{"no_strip_set",
                "#Inventor V2.1 ascii\nSeparator { Cube {} }\n",
                {"ERROR: (IVFile::loadGeometryFromFile) unable to locate a triangle strip",
                 "ERROR: IVFile unable to load geometry!"}},
        Failure{"coordinates_outside_vertexProperty",
                "#Inventor V2.1 ascii\nSeparator { Coordinate3 { point [0 0 0, 1 0 0, 0 1 0] }"
                " IndexedTriangleStripSet { coordIndex [0, 1, 2] } }\n",
                {"ERROR: (IVFile::loadGeometryFromFile) the triangle strip set in %s keeps its "
                 "coordinates outside vertexProperty",
                 "ERROR: IVFile unable to load geometry!"}},
        Failure{"index_beyond_coordinates",
                "#Inventor V2.1 ascii\nIndexedTriangleStripSet { vertexProperty VertexProperty {"
                " vertex [0 0 0, 1 0 0, 0 1 0] } coordIndex [0, 1, 7] }\n",
                {"ERROR: (IVFile::loadGeometryFromFile) the triangle strip set in %s has a "
                 "coordinate index beyond its coordinates",
                 "ERROR: IVFile unable to load geometry!"}}),
    [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

TEST_F(IVFileTest, DirectoryIsNotAModel)
{
    IVFile *file = nullptr;
    // Passes the directory itself as the model path.
    const std::string err = load(dir, file);
    expectLines(err, {"ERROR: (IVFile::loadGeometryFromFile) failed to read " + dir,
                      "ERROR: IVFile unable to load geometry!"});
    EXPECT_EQ(file->getOIVShape(), nullptr);
    delete file;
}

TEST_F(IVFileTest, LongNamesAreRefusedWithoutOverflow)
{
    // The limit is 1023 characters: 1024 is refused and the message reports the length.
    const std::string ok_length(1023, 'a');
    const std::string too_long(1024, 'a');
    IVFile *file = nullptr;
    std::string err = load(too_long, file);
    EXPECT_EQ(err, "ERROR: (IVFile::IVFile) file name of 1024 characters is too long (at most "
                   "1023)\nERROR: IVFile unable to load geometry!\n");
    delete file;
    // A far longer name, 5000 characters, gets the same refusal with its own length.
    err = load(std::string(5000, 'b'), file);
    EXPECT_NE(err.find("file name of 5000 characters"), std::string::npos);
    delete file;
    // 1023 characters fit; the file simply is not there.
    err = load(ok_length, file);
    // At 1023 the name passes the length check and fails only when the file is opened.
    expectLines(err, {"Cannot open file " + ok_length});
    delete file;
}

TEST_F(IVFileTest, FirstStripSetFoundDeepInsideGroupsIsConverted)
{
    // The strip with 4 indices lies three groups deep, and a 6-index strip follows at top level.
    // Expecting 4 indices shows the first strip met in traversal is the one taken.
    const std::string path = write(
        "nested.iv", std::string("#Inventor V2.1 ascii\nSeparator { Material {} Group { "
                                 "Separator { Transform {} ") +
                         kStrip +
                         " } } IndexedTriangleStripSet { vertexProperty VertexProperty { vertex"
                         " [0 0 0, 1 0 0, 0 1 0, 1 1 0, 2 2 2, 3 3 3] } coordIndex [0,1,2,3,4,5]"
                         " } }\n");
    IVFile *file = nullptr;
    const std::string err = load(path, file);
    EXPECT_EQ(err, "");
    SoIndexedTriangleStripSet *shape = file->getOIVShape();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->coordIndex.getNum(), 4);
    // The file's graph is gone; the IVFile's reference keeps the shape.
    EXPECT_EQ(shape->getRefCount(), 1);
    ASSERT_NE(file->getGHOSTShape(), nullptr);
    EXPECT_EQ(file->getGHOSTShape()->getTriPolyMesh()->getNumVertices(), 4);
    EXPECT_EQ(file->getGHOSTShape()->getTriPolyMesh()->getNumPolygons(), 2);
    file->setTouchableByPhantom();
    EXPECT_EQ(file->getGHOSTShape()->getTouchableByPHANToM(), 1);

    // Replacing a loaded shape is refused and changes nothing.
    SoIndexedTriangleStripSet *other = new SoIndexedTriangleStripSet;
    other->ref();
    gstTriPolyMeshHaptic *kept = file->getGHOSTShape();
    ::testing::internal::CaptureStderr();
    // setTriMesh on a file that already has a shape is expected to print one line and change
    // nothing.
    file->setTriMesh(other);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: (IVFile::setTriMesh) Need to reset the mesh!\n");
    EXPECT_EQ(file->getOIVShape(), shape);
    EXPECT_EQ(file->getGHOSTShape(), kept);
    // The refused shape gains no reference from the file.
    EXPECT_EQ(other->getRefCount(), 1);
    other->unref();
    delete file;
}

TEST_F(IVFileTest, SetTriMeshAdoptsAShapeMadeElsewhere)
{
    SoInput in;
    in.setBuffer(kStrip, std::strlen(kStrip));
    SoNode *node = nullptr;
    ASSERT_TRUE(SoDB::read(&in, node));
    node->ref();
    // Default-constructed, so no geometry is loaded before setTriMesh.
    IVFile file;
    file.setTriMesh(static_cast<SoIndexedTriangleStripSet *>(node));
    EXPECT_EQ(file.getOIVShape(), node);
    // 2 = the test's own reference plus the one the file takes.
    EXPECT_EQ(node->getRefCount(), 2);
    ASSERT_NE(file.getGHOSTShape(), nullptr);
    EXPECT_EQ(file.getGHOSTShape()->getTriPolyMesh()->getNumPolygons(), 2);
    node->unref();
}

TEST_F(IVFileTest, FitTransformCentresTheBoundingBox)
{
    SoInput in;
    const char *box = "Separator { Translation { translation 1 2 3 } Cube { width 4 height 6 "
                      "depth 8 } }";
    in.setBuffer(box, std::strlen(box));
    SoNode *node = nullptr;
    ASSERT_TRUE(SoDB::read(&in, node));
    node->ref();
    // For a box centred at (1,2,3), the fit translation is (-1,-2,-3), which moves the centre to
    // the origin. The scale is expected to be exactly 1.
    SoTransform *fit = ivCreateFitTransform(node);
    fit->ref();
    EXPECT_TRUE(fit->translation.getValue().equals(SbVec3f(-1, -2, -3), 1e-5f));
    EXPECT_TRUE(fit->scaleFactor.getValue().equals(SbVec3f(1, 1, 1), 0.0f));
    fit->unref();
    node->unref();
    // A null input is expected to give null.
    EXPECT_EQ(ivReadFile(nullptr), nullptr);
}

} // namespace
