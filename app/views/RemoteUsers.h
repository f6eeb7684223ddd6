// RemoteUsers: what this copy shows of the users at other sites — each one's
// head (from the runtime's user table: the first sensor, in the navigated
// world frame) and tool pointer (a sphere, or a cube, of that copy's tool radius where
// its stylus touches, in the block's frame), in a colour of its own. A user
// who leaves the table takes both with it.
//
// The nodes hang under one separator ("remote_users") at the end of the
// scene root; detach() takes it out before the scene is written, so
// "scene.iv" holds the block and never the visitors.
//
// Threads: used under the SceneLock, by the master display thread once per
// frame (update) and by the application thread (construction, detach).
#ifndef VOXMOLD_REMOTEUSERS_H
#define VOXMOLD_REMOTEUSERS_H

#include "SiteShare.h"

#include <Inventor/SbColor.h>
#include <Inventor/SbVec3f.h>

#include <cstdint>
#include <map>
#include <vector>

class SoCone;
class SoMaterial;
class SoSeparator;
class SoCube;
class SoSphere;
class SoSwitch;
class SoTransform;

class RemoteUsers {
  public:
    // One remote user as the frame sees it.
    struct Seen {
        ZOZONETID id;
        bool has_head = false;
        float head[6] = {0, 0, 0, 0, 0, 0}; // x y z (runtime units) azim elev roll (degrees)
        bool has_pointer = false;
        RemotePointer pointer{};
    };

    // `root` is the scene root it appends its separator to; `block_offset`
    // is the transform that places the block's millimetres in the room
    // ("phantom_offset"), shared with the block.
    RemoteUsers(SoSeparator *root, SoTransform *block_offset);
    ~RemoteUsers();

    // The users in the runtime's table (but the local one) and the pointers
    // that came with them.
    static std::vector<Seen> gather(const std::vector<RemotePointer> &pointers);
    // Shows exactly `seen`: adds, moves and removes users' nodes. A head
    // that would hide the block from this copy's eye (see hidesBlock) is
    // left out; its tool still shows.
    void update(const std::vector<Seen> &seen);
    // This copy's eye, in the frame of the heads (navigated world, runtime
    // units); until it is set every head shows.
    void setLocalEye(const SbVec3f &eye);

    // Whether a remote head centred at `head` would hide the block (centred
    // at `block`) from the eye at `eye`: it is within reach of the eye (two
    // copies started at one spot put each one's head around the other's
    // eye), or it stands across the line of sight to the block.
    static bool hidesBlock(const SbVec3f &head, const SbVec3f &eye, const SbVec3f &block);
    void detach();

    // The colour of a user: the same at every site (from its id), never the
    // block's red.
    static SbColor colourOf(const ZOZONETID &id);
    int shown() const { return int(m_users.size()); }
    SoSeparator *group() const { return m_group; }

  private:
    struct User {
        SoSeparator *node;
        SoSwitch *head_switch;
        SoTransform *head;
        SoSwitch *tool_switch;
        SoTransform *tool;
        SoSwitch *tool_shape; // 0: the sphere, 1: the cube, as the copy's tool
        SoSphere *tool_sphere;
        SoCube *tool_cube;
    };
    User make(const ZOZONETID &id);

    SoSeparator *m_root;
    SoSeparator *m_group;
    SoTransform *m_block_offset;
    bool m_eye_known = false;
    SbVec3f m_eye;
    std::map<std::uint64_t, User> m_users;
};

#endif
