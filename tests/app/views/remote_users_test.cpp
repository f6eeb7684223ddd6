// RemoteUsers: the other sites' users as this copy draws them. A user shows
// a head and a tool of its tool's shape and radius, in a colour of its own that
// is the same wherever it is computed; a pointer that is not shown hides the
// tool; a user who is no longer seen leaves no node behind; detach takes
// the whole group out of the scene (so "scene.iv" never holds visitors).
#include "RemoteUsers.h"

#include <Inventor/SoDB.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTransform.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

RemoteUsers::Seen user(std::uint32_t pid, bool head, bool pointer_shown, float radius,
                       ToolShape shape = ToolShape::Sphere)
{
    RemoteUsers::Seen s;
    s.id = ZOZONETID{0x0100007fu, pid};
    s.has_head = head;
    s.head[0] = 1.0f, s.head[1] = 1.7f, s.head[2] = -0.5f, s.head[3] = 30.0f;
    s.has_pointer = true;
    s.pointer.id = s.id;
    s.pointer.position_mm[0] = 2.0f, s.pointer.position_mm[1] = -3.0f,
    s.pointer.position_mm[2] = 15.5f;
    s.pointer.radius_mm = radius;
    s.pointer.shown = pointer_shown;
    s.pointer.shape = shape;
    return s;
}

// The sizes of the shapes of type Shape drawn under the group (`size` of
// each); only children of switches that show them count.
template <class Shape, class Size> std::vector<float> shown(SoNode *node, Size size)
{
    std::vector<float> out;
    if (SoSwitch *sw = dynamic_cast<SoSwitch *>(node)) {
        const int which = sw->whichChild.getValue();
        if (which >= 0 && which < sw->getNumChildren())
            out = shown<Shape>(sw->getChild(which), size);
        return out;
    }
    if (Shape *shape = dynamic_cast<Shape *>(node)) {
        out.push_back(size(shape));
        return out;
    }
    if (SoGroup *g = dynamic_cast<SoGroup *>(node))
        for (int i = 0; i < g->getNumChildren(); ++i)
            for (float v : shown<Shape>(g->getChild(i), size))
                out.push_back(v);
    return out;
}

// Heads have radius 0.1 m, tools their own radius in mm.
std::vector<float> shownSpheres(SoNode *node)
{
    return shown<SoSphere>(node, [](SoSphere *s) { return s->radius.getValue(); });
}

// A cube tool's edge; its three sides must be equal.
std::vector<float> shownCubes(SoNode *node)
{
    return shown<SoCube>(node, [](SoCube *c) {
        EXPECT_EQ(c->width.getValue(), c->height.getValue());
        EXPECT_EQ(c->width.getValue(), c->depth.getValue());
        return c->width.getValue();
    });
}

// The drawn root and the haptic origin's offset that the users are placed
// under, held for the test's length.
struct Stage {
    Stage()
    {
        SoDB::init();
        root = new SoSeparator;
        root->ref();
        offset = new SoTransform;
        offset->ref();
    }
    ~Stage()
    {
        offset->unref();
        root->unref();
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    SoSeparator *root;
    SoTransform *offset;
};

TEST(RemoteUsers, UsersComeMoveAndGo)
{
    Stage stage;
    SoSeparator *root = stage.root;
    {
        RemoteUsers users(root, stage.offset);
        ASSERT_EQ(root->findChild(users.group()), 0);

        users.update({user(1, true, true, 2.5f), user(2, false, false, 0.5f)});
        EXPECT_EQ(users.shown(), 2);
        // User 1: head and a 2.5 mm tool; user 2: neither shows.
        std::vector<float> spheres = shownSpheres(users.group());
        ASSERT_EQ(spheres.size(), 2u);
        EXPECT_FLOAT_EQ(spheres[0], 0.1f);
        EXPECT_FLOAT_EQ(spheres[1], 2.5f);

        // The tool grows, user 2's pointer shows up, user 1 leaves.
        users.update({user(2, true, true, 4.0f)});
        EXPECT_EQ(users.shown(), 1);
        spheres = shownSpheres(users.group());
        ASSERT_EQ(spheres.size(), 2u);
        EXPECT_FLOAT_EQ(spheres[1], 4.0f);
        EXPECT_EQ(users.group()->getNumChildren(), 1);

        users.update({});
        EXPECT_EQ(users.shown(), 0);
        EXPECT_EQ(users.group()->getNumChildren(), 0);

        users.detach();
        EXPECT_LT(root->findChild(users.group()), 0);
    }
    EXPECT_EQ(root->getNumChildren(), 0);
}

TEST(RemoteUsers, AColourPerUserTheSameEverywhere)
{
    // Copies compute it from the id alone; the block's red is never one.
    int different = 0;
    for (std::uint32_t pid = 100; pid < 116; ++pid) {
        const ZOZONETID id{0x0a4d0002u, pid}, next{0x0a4d0002u, pid + 1};
        EXPECT_EQ(RemoteUsers::colourOf(id), RemoteUsers::colourOf(id));
        const SbColor c = RemoteUsers::colourOf(id);
        EXPECT_FALSE(c[0] > 0.9f && c[1] < 0.1f && c[2] < 0.1f);
        different += RemoteUsers::colourOf(id) != RemoteUsers::colourOf(next);
    }
    EXPECT_GE(different, 8) << "neighbouring ids should mostly differ in colour";
}

// A remote head never hides the block: one around the local eye (two copies
// started at the same spot) or across the line of sight is left out; one
// beside or behind the block shows.
struct HeadCase {
    const char *what;
    SbVec3f head;
    bool hides;
};

TEST(RemoteUsers, AHeadThatWouldHideTheBlockIsLeftOut)
{
    const SbVec3f eye(0.0f, 1.7f, 0.5f), block(-0.07f, 1.8f, -0.06f);
    const HeadCase cases[] = {
        {"at the local eye", eye, true},
        {"a hand's breadth from the eye", eye + SbVec3f(0.2f, 0.0f, 0.0f), true},
        {"halfway to the block", (eye + block) * 0.5f + SbVec3f(0.0f, 0.05f, 0.0f), true},
        {"just in front of the block", block + SbVec3f(0.0f, 0.0f, 0.12f), true},
        {"beside the line of sight", (eye + block) * 0.5f + SbVec3f(0.3f, 0.0f, 0.0f), false},
        {"behind the block", block + SbVec3f(0.0f, 0.0f, -0.6f), false},
        {"across the room", SbVec3f(2.0f, 1.7f, -1.0f), false},
    };
    for (const HeadCase &c : cases)
        EXPECT_EQ(RemoteUsers::hidesBlock(c.head, eye, block), c.hides) << c.what;

    // Through update: the head at the eye is left out, its tool still shows;
    // once it walks away it shows again.
    Stage stage;
    stage.offset->translation.setValue(block * 1000.0f);
    {
        RemoteUsers users(stage.root, stage.offset);
        RemoteUsers::Seen s = user(7, true, true, 1.5f);
        s.head[0] = eye[0], s.head[1] = eye[1], s.head[2] = eye[2];
        users.update({s});
        EXPECT_EQ(shownSpheres(users.group()).size(), 2u) << "no eye known yet: every head shows";
        users.setLocalEye(eye);
        users.update({s});
        std::vector<float> spheres = shownSpheres(users.group());
        ASSERT_EQ(spheres.size(), 1u);
        EXPECT_FLOAT_EQ(spheres[0], 1.5f) << "the tool shows, the head does not";
        s.head[0] = 2.0f, s.head[2] = -1.0f;
        users.update({s});
        EXPECT_EQ(shownSpheres(users.group()).size(), 2u);
    }
}

// A copy carving with the cube shows a cube whose edge is its tool's
// diameter in place of the sphere, and the sphere again when it switches back.
TEST(RemoteUsers, TheToolIsDrawnInItsOwnShape)
{
    Stage stage;
    {
        RemoteUsers users(stage.root, stage.offset);
        users.update({user(3, true, true, 2.0f, ToolShape::Cube)});
        std::vector<float> spheres = shownSpheres(users.group());
        ASSERT_EQ(spheres.size(), 1u) << "the head only";
        EXPECT_FLOAT_EQ(spheres[0], 0.1f);
        std::vector<float> cubes = shownCubes(users.group());
        ASSERT_EQ(cubes.size(), 1u);
        EXPECT_FLOAT_EQ(cubes[0], 4.0f);

        users.update({user(3, true, true, 3.0f, ToolShape::Cube)});
        cubes = shownCubes(users.group());
        ASSERT_EQ(cubes.size(), 1u);
        EXPECT_FLOAT_EQ(cubes[0], 6.0f);

        users.update({user(3, true, true, 3.0f, ToolShape::Sphere)});
        EXPECT_TRUE(shownCubes(users.group()).empty());
        spheres = shownSpheres(users.group());
        ASSERT_EQ(spheres.size(), 2u);
        EXPECT_FLOAT_EQ(spheres[1], 3.0f);
    }
}

} // namespace
