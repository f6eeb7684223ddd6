/*
 * Arming nests per thread: the constructor makes itself the thread's armed object and remembers
 * the previous one, which the destructor restores after dropping undrawn entries. Each defer
 * pushes OpenGL's attributes and copies both matrices into an entry. drawAll takes entries last
 * first, so each entry's push is the top of the attribute stack when it is popped; dropAll pops
 * only pushes whose recorded depth still matches.
 */
#include "DeferredDraws.h"

#include <GL/gl.h>

#include <iostream>

namespace {
thread_local DeferredDraws *t_armed = nullptr;
} // namespace

DeferredDraws::DeferredDraws(long frame) : m_frame(frame), m_previous(t_armed) { t_armed = this; }

DeferredDraws::~DeferredDraws()
{
    dropAll();
    t_armed = m_previous;
}

DeferredDraws *DeferredDraws::armed() { return t_armed; }

bool DeferredDraws::defer(DrawFunction draw, std::shared_ptr<const void> what)
{
    GLint depth = 0, max_depth = 0;
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
    glGetIntegerv(GL_MAX_ATTRIB_STACK_DEPTH, &max_depth);
    // Refuses when one more push would reach the stack's limit: at depth 15 with a limit of 16, 15
    // + 1 >= 16 refuses.
    if (m_count == kMaxEntries || depth + 1 >= max_depth)
        return false;
    Entry &e = m_entries[m_count++];
    e.draw = draw;
    e.what = std::move(what);
    // glPushAttrib does not save matrices, so both are copied here, before the push.
    glGetFloatv(GL_MODELVIEW_MATRIX, e.modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, e.projection);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    e.attrib_depth = int(depth) + 1;
    return true;
}

void DeferredDraws::drawAll()
{
    while (m_count > 0) {
        Entry &e = m_entries[m_count - 1];
        GLint depth = 0;
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        if (depth != e.attrib_depth) {
            // Something left OpenGL's attribute stack unbalanced since the
            // state was recorded: the state cannot be trusted, and popping
            // would undo someone else's push.
            static bool reported = false;
            if (!reported)
                std::cerr << "ERROR: (DeferredDraws::drawAll) OpenGL attribute stack at " << depth
                          << ", expected " << e.attrib_depth << "; deferred drawing skipped"
                          << std::endl;
            reported = true;
            dropAll();
            return;
        }
        glPopAttrib();
        // The matrix mode is saved and both matrices pushed, so the draw leaves the traversal's
        // matrices and mode as they were.
        GLint mode = GL_MODELVIEW;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadMatrixf(e.projection);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadMatrixf(e.modelview);
        e.draw(e.what.get());
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GLenum(mode));
        e.what.reset();
        --m_count;
    }
}

void DeferredDraws::dropAll()
{
    // Undrawn entries still hold their pushed attributes: pop them so that
    // the stack ends as it began.
    for (; m_count > 0; --m_count) {
        Entry &e = m_entries[m_count - 1];
        GLint depth = 0;
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        // A depth that no longer matches means the top push is not this entry's, so it is left
        // alone.
        if (depth == e.attrib_depth)
            glPopAttrib();
        e.what.reset();
    }
}
