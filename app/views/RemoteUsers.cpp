/*
 * Mirrors the runtime's table of other users into a subtree of the scene, one separator per user.
 * gather copies the table under the runtime's user lock, then pairs each entry with the remote
 * pointer that has the same address and pid. update reconciles those entries with m_users, keyed
 * by userKey: it drops users who are gone, builds nodes for new ones with make, and switches each
 * head and tool on or off. The tool branch of every user shares the one block-offset transform. As
 * a result, remote tools sit in the block's millimetre frame, while heads stay in the world frame.
 */
#include "RemoteUsers.h"

#include "Tool.h"
#include "UserKey.h"

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoUnits.h>

#include <cmath>

namespace {

// Runtime units (metres in voxmold).
constexpr float kHeadRadius = 0.1f;
constexpr float kNoseLength = 0.08f, kNoseRadius = 0.03f;
constexpr float kRadiansPerDegree = 0.017453293f;
// A head whose sphere comes this close to the local eye fills the view.
constexpr float kEyeClearance = 0.25f;
// Half the block's diagonal (32 mm cube): a head whose sphere passes the
// line of sight to the block's centre nearer than this covers some of it.
constexpr float kBlockHalfDiagonal = 0.028f;
// Metres per millimetre: the block's offset is in millimetres.
constexpr float kMetresPerMm = 0.001f;

SbRotation headRotation(float azim, float elev, float roll)
{
    // The runtime's angles: roll about the view axis, then elevation about
    // x, then azimuth about y (front is -z at zero angles).
    return SbRotation(SbVec3f(0, 0, 1), roll * kRadiansPerDegree) *
           SbRotation(SbVec3f(1, 0, 0), elev * kRadiansPerDegree) *
           SbRotation(SbVec3f(0, 1, 0), azim * kRadiansPerDegree);
}

} // namespace

// m_group keeps its own reference, so detach can unhook it from the root without freeing it; only
// the destructor releases it. With a null root the group is built but hangs nowhere.
RemoteUsers::RemoteUsers(SoSeparator *root, SoTransform *block_offset)
    : m_root(root), m_group(new SoSeparator), m_block_offset(block_offset)
{
    m_group->ref();
    m_group->setName("remote_users");
    if (m_root)
        m_root->addChild(m_group);
}

RemoteUsers::~RemoteUsers()
{
    // The root must let go of the group before the last reference here is dropped.
    detach();
    m_group->unref();
}

void RemoteUsers::detach()
{
    // Checking membership and clearing m_root lets detach run more than once; later calls do
    // nothing.
    if (m_root && m_root->findChild(m_group) >= 0)
        m_root->removeChild(m_group);
    m_root = nullptr;
}

SbColor RemoteUsers::colourOf(const ZOZONETID &id)
{
    static const float palette[][3] = {
        {0.25f, 0.45f, 1.0f}, {0.2f, 0.85f, 0.3f}, {1.0f, 0.85f, 0.2f}, {0.2f, 0.85f, 0.9f},
        {0.9f, 0.35f, 0.9f},  {1.0f, 0.55f, 0.1f}, {0.9f, 0.9f, 0.9f},  {0.6f, 0.45f, 1.0f},
    };
    const std::uint32_t h = userHash(id);
    // The hash picks one of the eight entries by remainder: a hash of 11 gives entry 3.
    const float *c = palette[h % (sizeof palette / sizeof palette[0])];
    return SbColor(c[0], c[1], c[2]);
}

// Each user gets a material, then a head switch, then a tool switch, so the colour applies to both
// the head and the tool.
RemoteUsers::User RemoteUsers::make(const ZOZONETID &id)
{
    User u;
    u.node = new SoSeparator;
    SoMaterial *colour = new SoMaterial;
    colour->diffuseColor.setValue(colourOf(id));
    u.node->addChild(colour);

    u.head_switch = new SoSwitch;
    SoSeparator *head = new SoSeparator;
    u.head = new SoTransform;
    head->addChild(u.head);
    SoSphere *skull = new SoSphere;
    skull->radius.setValue(kHeadRadius);
    head->addChild(skull);
    // A nose: which way the user looks.
    SoTransform *nose_place = new SoTransform;
    nose_place->translation.setValue(0, 0, -kHeadRadius);
    // A cone's apex points along +y; turning it -90° about x points the apex to -z, the head's
    // front, with its base centre on the sphere's front surface.
    nose_place->rotation.setValue(SbVec3f(1, 0, 0), -float(M_PI) / 2.0f);
    head->addChild(nose_place);
    SoCone *nose = new SoCone;
    nose->height.setValue(kNoseLength);
    nose->bottomRadius.setValue(kNoseRadius);
    head->addChild(nose);
    u.head_switch->addChild(head);
    u.node->addChild(u.head_switch);

    u.tool_switch = new SoSwitch;
    SoSeparator *tool = new SoSeparator;
    SoUnits *mm = new SoUnits;
    mm->units.setValue(SoUnits::MILLIMETERS);
    tool->addChild(mm);
    // The same offset node goes under every user's tool, so moving the block moves every remote
    // tool with it.
    if (m_block_offset)
        tool->addChild(m_block_offset);
    u.tool = new SoTransform;
    tool->addChild(u.tool);
    u.tool_shape = new SoSwitch;
    u.tool_sphere = new SoSphere;
    u.tool_shape->addChild(u.tool_sphere);
    u.tool_cube = new SoCube;
    u.tool_shape->addChild(u.tool_cube);
    // A new tool starts as the sphere until update picks a shape.
    u.tool_shape->whichChild.setValue(0);
    tool->addChild(u.tool_shape);
    u.tool_switch->addChild(tool);
    u.node->addChild(u.tool_switch);
    return u;
}

std::vector<RemoteUsers::Seen> RemoteUsers::gather(const std::vector<RemotePointer> &pointers)
{
    std::vector<Seen> seen;
    ZOZONetLockUsers();
    ZOZO_USER_ST **table = ZOZOUser;
    // A null table reads as no users. Slot 0 is skipped.
    const unsigned n = table ? ZOZONumUsers : 0;
    for (unsigned i = 1; i < n; ++i) {
        const ZOZO_USER_ST *user = table[i];
        if (!user)
            continue;
        Seen s;
        s.id = user->id;
        if (user->num_sensors >= 1) {
            const ZOZO_SENSOR_ST &h = user->sensor[0];
            const float v[6] = {h.x, h.y, h.z, h.azim, h.elev, h.roll};
            s.has_head = true;
            for (int k = 0; k < 6; ++k) {
                s.head[k] = v[k];
                // One non-finite value among the six drops the head for this frame, while the user
                // is still listed.
                s.has_head = s.has_head && std::isfinite(v[k]);
            }
        }
        seen.push_back(s);
    }
    ZOZONetUnlockUsers();
    // Pointers are matched only after the runtime's lock is released, which keeps that lock short.
    // When two pointers match one user, the later one wins.
    for (Seen &s : seen)
        for (const RemotePointer &p : pointers)
            if (p.id.addr == s.id.addr && p.id.pid == s.id.pid) {
                s.has_pointer = true;
                s.pointer = p;
            }
    return seen;
}

void RemoteUsers::setLocalEye(const SbVec3f &eye)
{
    m_eye = eye;
    m_eye_known = std::isfinite(eye[0]) && std::isfinite(eye[1]) && std::isfinite(eye[2]);
}

bool RemoteUsers::hidesBlock(const SbVec3f &head, const SbVec3f &eye, const SbVec3f &block)
{
    // Example: eye at the origin, block at (0,0,-1), head at (0.05,0,-0.5). The head is 0.502 from
    // the eye, past 0.35, so t is 0.5 and the nearest point is (0,0,-0.5). That is 0.05 from the
    // head, under 0.128, so the head hides the block.
    if ((head - eye).length() < kHeadRadius + kEyeClearance)
        return true;
    // The nearest point to the head on the segment from the eye to the block.
    const SbVec3f sight = block - eye;
    const float length2 = sight.dot(sight);
    // When the eye sits at the block's centre the segment is a point; t is 0 and the head is
    // measured from the eye.
    float t = length2 > 0.0f ? (head - eye).dot(sight) / length2 : 0.0f;
    // Clamping measures heads behind the eye or beyond the block from the nearer endpoint.
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    const SbVec3f nearest = eye + sight * t;
    return (head - nearest).length() < kHeadRadius + kBlockHalfDiagonal;
}

void RemoteUsers::update(const std::vector<Seen> &seen)
{
    // The block's centre in the heads' frame: its offset, in millimetres.
    const SbVec3f block =
        m_block_offset ? m_block_offset->translation.getValue() * kMetresPerMm : SbVec3f(0, 0, 0);
    // Two entries with one key keep only the later, so each key has one node.
    std::map<std::uint64_t, const Seen *> now;
    for (const Seen &s : seen)
        now[userKey(s.id)] = &s;
    for (auto it = m_users.begin(); it != m_users.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        m_group->removeChild(it->second.node);
        // erase returns the next element, so the walk goes on without a dangling iterator.
        it = m_users.erase(it);
    }
    for (const auto &entry : now) {
        const Seen &s = *entry.second;
        auto found = m_users.find(entry.first);
        if (found == m_users.end()) {
            found = m_users.emplace(entry.first, make(s.id)).first;
            m_group->addChild(found->second.node);
        }
        User &u = found->second;
        const bool head_shown =
            s.has_head &&
            !(m_eye_known && hidesBlock(SbVec3f(s.head[0], s.head[1], s.head[2]), m_eye, block));
        const int head = head_shown ? 0 : SO_SWITCH_NONE;
        // Setting a field notifies the graph even when the value is unchanged. Comparing first
        // keeps a still user from causing redraw work.
        if (u.head_switch->whichChild.getValue() != head)
            u.head_switch->whichChild.setValue(head);
        if (head_shown) {
            const SbVec3f at(s.head[0], s.head[1], s.head[2]);
            if (u.head->translation.getValue() != at)
                u.head->translation.setValue(at);
            const SbRotation turn = headRotation(s.head[3], s.head[4], s.head[5]);
            // A tolerance of 1e-6 ignores rounding in rebuilding the same rotation each frame.
            if (!u.head->rotation.getValue().equals(turn, 1e-6f))
                u.head->rotation.setValue(turn);
        }
        const bool tool_shown = s.has_pointer && s.pointer.shown;
        const int tool = tool_shown ? 0 : SO_SWITCH_NONE;
        if (u.tool_switch->whichChild.getValue() != tool)
            u.tool_switch->whichChild.setValue(tool);
        if (tool_shown) {
            const SbVec3f at(s.pointer.position_mm[0], s.pointer.position_mm[1],
                             s.pointer.position_mm[2]);
            if (u.tool->translation.getValue() != at)
                u.tool->translation.setValue(at);
            // A copy whose tool is not bounded (an older one) still shows
            // the tool it can carve with.
            const float radius_mm = Tool::bounded(s.pointer.radius_mm);
            const int shape = s.pointer.shape == ToolShape::Cube ? 1 : 0;
            if (u.tool_shape->whichChild.getValue() != shape)
                u.tool_shape->whichChild.setValue(shape);
            // Only the shape on show is resized. The other one is resized when a later frame
            // switches to it.
            if (shape == 0 && u.tool_sphere->radius.getValue() != radius_mm)
                u.tool_sphere->radius.setValue(radius_mm);
            // The cube's edge is the tool's diameter, as this copy draws its own.
            if (shape == 1 && u.tool_cube->width.getValue() != 2 * radius_mm) {
                u.tool_cube->width.setValue(2 * radius_mm);
                u.tool_cube->height.setValue(2 * radius_mm);
                u.tool_cube->depth.setValue(2 * radius_mm);
            }
        }
    }
}
