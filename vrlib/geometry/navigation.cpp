// The navigation matrix N (world to tracker frame): changed by the
// application at any time, snapshotted once per frame so that every display
// thread draws a whole frame with one navigation.
#include <GL/gl.h>
#include <cmath>
#include <cstring>

#include "core/runtime.h"
#include "tracking/tracker_data.h"
#include "zozo_config.h"
#include "zozo_geometry.h"

// Shared arena. ZOZONav_mat, ZOZONav_invmat and ZOZONav_changed are written by
// non-display threads under ZOZONav_lock; ZOZONav_savedmat and
// ZOZONav_invsavedmat are written only by the master display thread between
// frames (and by the distribution hook), and display threads read them
// without a lock during the frame. Lock order: ZOZONav_applock, then
// ZOZONav_lock.
float *ZOZONav_mat = nullptr;
float *ZOZONav_invmat = nullptr;
int *ZOZONav_changed = nullptr;
float *ZOZONav_savedmat = nullptr;
float *ZOZONav_invsavedmat = nullptr;
ZOZOLOCK ZOZONav_lock = nullptr;
ZOZOLOCK ZOZONav_applock = nullptr;

// Per process, fixed at configuration: the configured room offset and its
// inverse.
float ZOZOTransform[16];
float ZOZOInverseTransform[16];

extern "C" void ZOZONavInvertMatrix(const float m[16], float inv[16]);

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool in_display_thread() { return ZOZOProcessType() == ZOZO_DISPLAY_PROCESS; }

// The application's process-record lock, taken before the navigation lock
// when the frame snapshot is made.
int application_lock()
{
    if (!ZOZOptr || !ZOZOptr->proc || !ZOZOptr->proc[ZOZO_APP_INDEX])
        return 0;
    return ZOZOptr->proc[ZOZO_APP_INDEX]->lock;
}

// RAII: the application's locks, then the navigation lock. The frame
// snapshot also waits for ZOZONav_applock, so that changes an application
// makes while holding ZOZONavLock reach a frame all together.
class NavGuard {
  public:
    explicit NavGuard(bool with_app_lock)
        : app_(with_app_lock ? application_lock() : 0),
          nav_app_(with_app_lock ? ZOZONav_applock : nullptr)
    {
        if (app_)
            ZOZOipcSetLock(ZOZOptr, app_);
        if (nav_app_)
            ZOZOSetWriteLock(nav_app_);
        if (ZOZONav_lock)
            ZOZOSetWriteLock(ZOZONav_lock);
    }
    ~NavGuard()
    {
        if (ZOZONav_lock)
            ZOZOUnsetWriteLock(ZOZONav_lock);
        if (nav_app_)
            ZOZOUnsetWriteLock(nav_app_);
        if (app_)
            ZOZOipcUnsetLock(ZOZOptr, app_);
    }
    NavGuard(const NavGuard &) = delete;
    NavGuard &operator=(const NavGuard &) = delete;

  private:
    int app_;
    ZOZOLOCK nav_app_;
};

// N <- m·N (post) or N·m (pre), in the stored element order.
void post_mult(float n[16], const float m[16])
{
    float out[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += n[4 * i + k] * m[4 * k + j];
            out[4 * i + j] = sum;
        }
    memcpy(n, out, sizeof(out));
}

void pre_mult(float n[16], const float m[16])
{
    float out[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += m[4 * i + k] * n[4 * k + j];
            out[4 * i + j] = sum;
        }
    memcpy(n, out, sizeof(out));
}

void change(void (*op)(float *, const float *), const float m[16])
{
    if (!ZOZONav_mat)
        return;
    NavGuard guard(false);
    op(ZOZONav_mat, m);
    *ZOZONav_changed = 1;
}

// The glRotatef matrix of -degrees: moving the user turns the world the
// other way. False for an axis other than x, y, z.
bool nav_rotation(float degrees, char axis, float m[16])
{
    memset(m, 0, 16 * sizeof(float));
    float a = degrees * 0.01745329f;
    float c = static_cast<float>(std::cos(static_cast<double>(a)));
    float s = static_cast<float>(std::sin(static_cast<double>(a)));
    switch (axis) {
    case 'y':
    case 'Y': m[0] = c, m[2] = s, m[5] = 1, m[8] = -s, m[10] = c; break;
    case 'x':
    case 'X': m[0] = 1, m[5] = c, m[6] = -s, m[9] = s, m[10] = c; break;
    case 'z':
    case 'Z': m[0] = c, m[1] = -s, m[4] = s, m[5] = c, m[10] = 1; break;
    default: return false;
    }
    m[15] = 1;
    return true;
}

void translation(float x, float y, float z, float m[16])
{
    memcpy(m, kIdentity, sizeof(kIdentity));
    m[12] = -x, m[13] = -y, m[14] = -z;
}

void scaling(float sx, float sy, float sz, float m[16])
{
    memcpy(m, kIdentity, sizeof(kIdentity));
    m[0] = 1.0f / sx, m[5] = 1.0f / sy, m[10] = 1.0f / sz;
}

void apply_point(const float m[16], const float in[3], float out[3])
{
    float x = in[0], y = in[1], z = in[2];
    out[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
    out[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    out[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
}

void apply_vector(const float m[16], const float in[3], float out[3])
{
    float x = in[0], y = in[1], z = in[2];
    out[0] = m[0] * x + m[4] * y + m[8] * z;
    out[1] = m[1] * x + m[5] * y + m[9] * z;
    out[2] = m[2] * x + m[6] * y + m[10] * z;
}

// N itself, or its inverse, as the calling thread may see it: display threads
// the frame's snapshot, other threads the current value (inverse recomputed
// lazily after a change).
void current(bool inverse, float m[16])
{
    if (!ZOZONav_mat) {
        memcpy(m, kIdentity, sizeof(kIdentity));
        return;
    }
    if (in_display_thread()) {
        memcpy(m, inverse ? ZOZONav_invsavedmat : ZOZONav_savedmat, 16 * sizeof(float));
        return;
    }
    NavGuard guard(false);
    if (inverse && *ZOZONav_changed) {
        ZOZONavInvertMatrix(ZOZONav_mat, ZOZONav_invmat);
        *ZOZONav_changed = 0;
    }
    memcpy(m, inverse ? ZOZONav_invmat : ZOZONav_mat, 16 * sizeof(float));
}

} // namespace

extern "C" {

void ZOZONavInvertMatrix(const float m[16], float inv[16])
{
    const float *M = m;
    float products[6] = {M[0] * M[5] * M[10], M[1] * M[6] * M[8],   M[2] * M[4] * M[9],
                         -M[2] * M[5] * M[8], -M[1] * M[4] * M[10], -M[0] * M[6] * M[9]};
    float positive = 0.0f, negative = 0.0f;
    for (float p : products)
        (p >= 0.0f ? positive : negative) += p;
    float det = positive + negative;
    float I[16];
    if (det == 0.0f || !std::isfinite(det)) {
        // A singular navigation has no inverse; the identity keeps every
        // conversion finite instead of filling the frame with NaNs.
        memcpy(inv, kIdentity, sizeof(kIdentity));
        return;
    }
    I[0] = (M[5] * M[10] - M[6] * M[9]) / det;
    I[4] = (M[6] * M[8] - M[4] * M[10]) / det;
    I[8] = (M[4] * M[9] - M[5] * M[8]) / det;
    I[1] = (M[2] * M[9] - M[1] * M[10]) / det;
    I[5] = (M[0] * M[10] - M[2] * M[8]) / det;
    I[9] = (M[1] * M[8] - M[0] * M[9]) / det;
    I[2] = (M[1] * M[6] - M[2] * M[5]) / det;
    I[6] = (M[2] * M[4] - M[0] * M[6]) / det;
    I[10] = (M[0] * M[5] - M[1] * M[4]) / det;
    I[12] = -(M[12] * I[0] + M[13] * I[4] + M[14] * I[8]);
    I[13] = -(M[12] * I[1] + M[13] * I[5] + M[14] * I[9]);
    I[14] = -(M[12] * I[2] + M[13] * I[6] + M[14] * I[10]);
    I[3] = I[7] = I[11] = 0.0f;
    I[15] = 1.0f;
    memcpy(inv, I, sizeof(I));
}

void ZOZONavInitialize(ZOZO_ST *zozo)
{
    auto alloc = [zozo](unsigned count, unsigned size) {
        void *p = ZOZOipcCalloc(zozo, count, size);
        if (!p) {
            ZOZOFPrintf(stderr, "VURE ERROR (ZOZONavInitialize): shared calloc failed\n");
            perror("ZOZOipcCalloc");
            ZOZOTerminate(1);
        }
        return p;
    };
    if (!ZOZONav_mat)
        ZOZONav_mat = static_cast<float *>(alloc(16, sizeof(float)));
    if (!ZOZONav_invmat)
        ZOZONav_invmat = static_cast<float *>(alloc(16, sizeof(float)));
    if (!ZOZONav_changed)
        ZOZONav_changed = static_cast<int *>(alloc(1, sizeof(int)));
    if (!ZOZONav_savedmat)
        ZOZONav_savedmat = static_cast<float *>(alloc(16, sizeof(float)));
    if (!ZOZONav_invsavedmat)
        ZOZONav_invsavedmat = static_cast<float *>(alloc(16, sizeof(float)));
    ZOZONav_lock = ZOZONewLock();
    ZOZONav_applock = ZOZONewLock();
    ZOZONavLoadIdentity();
    memcpy(ZOZONav_savedmat, ZOZONav_mat, 16 * sizeof(float));
    ZOZONavInvertMatrix(ZOZONav_savedmat, ZOZONav_invsavedmat);
    ZOZOComputeTransform(&zozo->config->ZOZOTranslation, &zozo->config->ZOZORotation,
                         ZOZOTransform);
    ZOZONavInvertMatrix(ZOZOTransform, ZOZOInverseTransform);
}

void ZOZONavCleanup(ZOZO_ST *)
{
    if (ZOZONav_lock)
        ZOZOFreeLock(ZOZONav_lock);
    if (ZOZONav_applock)
        ZOZOFreeLock(ZOZONav_applock);
    ZOZONav_lock = ZOZONav_applock = nullptr;
    // The matrices live in the shared arena, which goes right after this.
    ZOZONav_mat = ZOZONav_invmat = ZOZONav_savedmat = ZOZONav_invsavedmat = nullptr;
    ZOZONav_changed = nullptr;
}

void ZOZONavSaveTransform(void)
{
    if (!ZOZONav_mat)
        return;
    {
        NavGuard guard(true);
        memcpy(ZOZONav_savedmat, ZOZONav_mat, 16 * sizeof(float));
    }
    ZOZONavInvertMatrix(ZOZONav_savedmat, ZOZONav_invsavedmat);
}

void ZOZONavLoadIdentity(void)
{
    if (!ZOZONav_mat)
        return;
    NavGuard guard(false);
    memcpy(ZOZONav_mat, kIdentity, sizeof(kIdentity));
    memcpy(ZOZONav_invmat, kIdentity, sizeof(kIdentity));
    *ZOZONav_changed = 0;
}

void ZOZONavLoadMatrix(float m[16])
{
    if (!ZOZONav_mat)
        return;
    NavGuard guard(false);
    memcpy(ZOZONav_mat, m, 16 * sizeof(float));
    *ZOZONav_changed = 1;
}

void ZOZONavPostMult(float m[16]) { change(post_mult, m); }
void ZOZONavPreMult(float m[16]) { change(pre_mult, m); }
void ZOZONavMultMatrix(float m[16]) { ZOZONavPostMult(m); }
void ZOZONavPreMultMatrix(float m[16]) { ZOZONavPreMult(m); }

void ZOZONavTranslate(float x, float y, float z)
{
    float t[16];
    translation(x, y, z, t);
    ZOZONavPostMult(t);
}

void ZOZONavWorldTranslate(float x, float y, float z)
{
    float t[16];
    translation(x, y, z, t);
    ZOZONavPreMult(t);
}

void ZOZONavRot(float degrees, char axis)
{
    float r[16];
    if (!nav_rotation(degrees, axis, r)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONavRot): illegal axis '%c'\n", axis);
        return;
    }
    // C·R·C⁻¹: turn about the room's configured origin, not the tracker's.
    float m[16];
    memcpy(m, ZOZOInverseTransform, sizeof(m));
    post_mult(m, r);
    post_mult(m, ZOZOTransform);
    ZOZONavPostMult(m);
}

void ZOZONavWorldRot(float degrees, char axis)
{
    float r[16];
    if (!nav_rotation(degrees, axis, r)) {
        ZOZOFPrintf(stderr, "VURE ERROR (ZOZONavWorldRot): illegal axis '%c'\n", axis);
        return;
    }
    ZOZONavPreMult(r);
}

void ZOZONavScale(float sx, float sy, float sz)
{
    float s[16];
    scaling(sx, sy, sz, s);
    ZOZONavPostMult(s);
}

void ZOZONavWorldScale(float sx, float sy, float sz)
{
    float s[16];
    scaling(sx, sy, sz, s);
    ZOZONavPreMult(s);
}

void ZOZONavGetMatrix(float m[16]) { current(false, m); }

void ZOZONavGetNextMatrix(float m[16])
{
    if (!ZOZONav_mat) {
        memcpy(m, kIdentity, sizeof(kIdentity));
        return;
    }
    NavGuard guard(false);
    memcpy(m, ZOZONav_mat, 16 * sizeof(float));
}

void ZOZONavTransform(void)
{
    if (ZOZONav_savedmat)
        glMultMatrixf(ZOZONav_savedmat);
}

void ZOZONavInverseTransform(void)
{
    if (ZOZONav_invsavedmat)
        glMultMatrixf(ZOZONav_invsavedmat);
}

void ZOZONavConvertWorldToZOZO(float in[3], float out[3])
{
    float m[16];
    current(false, m);
    apply_point(m, in, out);
}

void ZOZONavConvertZOZOToWorld(float in[3], float out[3])
{
    float m[16];
    current(true, m);
    apply_point(m, in, out);
}

void ZOZONavConvertVectorWorldToZOZO(float in[3], float out[3])
{
    float m[16];
    current(false, m);
    apply_vector(m, in, out);
}

void ZOZONavConvertVectorZOZOToWorld(float in[3], float out[3])
{
    float m[16];
    current(true, m);
    apply_vector(m, in, out);
}

void ZOZONavPrintMatrix(void)
{
    float m[16];
    current(false, m);
    for (int i = 0; i < 4; i++)
        ZOZOPrintf("[ %.4f %.4f %.4f %.4f ]\n", m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]);
    ZOZOPrintf("\n");
}

void ZOZONavLock(void)
{
    if (ZOZONav_applock)
        ZOZOSetWriteLock(ZOZONav_applock);
}

void ZOZONavUnlock(void)
{
    if (ZOZONav_applock)
        ZOZOUnsetWriteLock(ZOZONav_applock);
}

void ZOZODistribGetNavigation(float m[16])
{
    if (!ZOZONav_mat)
        return;
    NavGuard guard(true);
    memcpy(m, ZOZONav_mat, 16 * sizeof(float));
}

void ZOZODistribSaveNavigation(float m[16])
{
    if (!ZOZONav_mat)
        return;
    // Most frames do not move the user: the inverse of last frame's matrix
    // then still holds.
    if (memcmp(ZOZONav_savedmat, m, 16 * sizeof(float)) != 0) {
        memcpy(ZOZONav_savedmat, m, 16 * sizeof(float));
        ZOZONavInvertMatrix(ZOZONav_savedmat, ZOZONav_invsavedmat);
    }
    if (!ZOZODistribMaster()) {
        NavGuard guard(true);
        memcpy(ZOZONav_mat, m, 16 * sizeof(float));
        *ZOZONav_changed = 1;
    }
}

} // extern "C"
