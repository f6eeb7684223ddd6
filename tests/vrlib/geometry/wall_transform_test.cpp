// ZOZOWallTransform against the projection it is built from, in a real
// OpenGL context on the test's private X server: the loaded frustum and the
// wall-origin modelview, and nothing loaded at all when there is no
// projection (the eye in the wall's plane), where an unset frustum once went
// to OpenGL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/runtime.h"
#include "projection_fixture.h"

// After gtest, whose names the X headers' macros (None, Bool) would take.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

// A GLX context current on a small unmapped window.
class GLContext {
  public:
    GLContext()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        int attributes[] = {GLX_RGBA, GLX_DEPTH_SIZE, 1, None};
        XVisualInfo *visual = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        if (!visual)
            return;
        Window root = RootWindow(display_, visual->screen);
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(display_, root, visual->visual, AllocNone);
        window_ = XCreateWindow(display_, root, 0, 0, 16, 16, 0, visual->depth, InputOutput,
                                visual->visual, CWColormap, &wa);
        context_ = glXCreateContext(display_, visual, nullptr, True);
        XFree(visual);
        ready_ = context_ && glXMakeCurrent(display_, window_, context_);
    }
    ~GLContext()
    {
        if (!display_)
            return;
        glXMakeCurrent(display_, None, nullptr);
        if (context_)
            glXDestroyContext(display_, context_);
        if (window_)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ready() const { return ready_; }

  private:
    Display *display_ = nullptr;
    Window window_ = 0;
    GLXContext context_ = nullptr;
    bool ready_ = false;
};

// glFrustum's matrix, written out.
void frustum_matrix(const float f[6], float m[16])
{
    float l = f[0], r = f[1], b = f[2], t = f[3], n = f[4], fa = f[5];
    for (int i = 0; i < 16; i++)
        m[i] = 0;
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(fa + n) / (fa - n);
    m[11] = -1;
    m[14] = -2 * fa * n / (fa - n);
}

class WallTransform : public ProjectionFixture {
  protected:
    void SetUp() override
    {
        ProjectionFixture::SetUp();
        ZOZOSetUniqueIndex(0);
        ZOZOWallTLS[0] = ZOZO_FRONT_WALL;
        ZOZOEyeTLS[0] = ZOZO_LEFT_EYE;
        head_ = ZOZO_SENSOR_ST{};
        head_.frame = ZOZO_TRACKER_FRAME;
        ZOZOSensor1 = &head_; // at the origin, looking along -z
    }
    void TearDown() override
    {
        ZOZOSensor1 = nullptr;
        ProjectionFixture::TearDown();
    }
    ZOZO_SENSOR_ST head_{};
    // Projection and modelview as OpenGL holds them now.
    static void matrices(float projection[16], float modelview[16])
    {
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    }
};

TEST_F(WallTransform, LoadsTheWallsFrustumAndPutsTheOriginAtItsLowerLeftCorner)
{
    GLContext gl;
    ASSERT_TRUE(gl.ready()) << "needs an X server with GLX";
    // The front wall 10 x 10 at z = -5; the eye (the head at the origin, no
    // eye separation) 5 in front of it, so ex = 5, ey = 0.
    const float ll[3] = {-5, 0, -5}, ul[3] = {-5, 10, -5}, lr[3] = {5, 0, -5};
    setBothEyes(ZOZO_FRONT_WALL, ZOZO_WALL_PROJECTION, ll, ul, lr);
    ZOZOInitProjections();
    ZOZOWallTransform();
    float projection[16], modelview[16], expected[16];
    matrices(projection, modelview);
    const float f[6] = {-0.1f, 0.1f, 0.0f, 0.2f, 0.1f, 100.0f}; // s = near / 5
    frustum_matrix(f, expected);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(projection[i], expected[i], 1e-4) << "element " << i;
    // The wall's lower-left corner, seen from the eye: 5 left, 0 up, 5 ahead.
    const float translation[3] = {-5, 0, -5};
    for (int i = 0; i < 12; i++)
        EXPECT_FLOAT_EQ(modelview[i], (i % 5 == 0) ? 1.0f : 0.0f) << "element " << i;
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(modelview[12 + i], translation[i]);
}

TEST_F(WallTransform, AnEyeInTheWallsPlaneLoadsNothing)
{
    GLContext gl;
    ASSERT_TRUE(gl.ready()) << "needs an X server with GLX";
    // The wall through the origin, where the eye is.
    const float ll[3] = {-5, 0, 0}, ul[3] = {-5, 10, 0}, lr[3] = {5, 0, 0};
    setBothEyes(ZOZO_FRONT_WALL, ZOZO_WALL_PROJECTION, ll, ul, lr);
    ZOZOInitProjections();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 2, -3, 4, 5, 60);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(7, 8, 9);
    float projection_before[16], modelview_before[16], projection[16], modelview[16];
    matrices(projection_before, modelview_before);
    ZOZOWallTransform();
    matrices(projection, modelview);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(projection[i], projection_before[i]) << "element " << i;
        EXPECT_EQ(modelview[i], modelview_before[i]) << "element " << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
