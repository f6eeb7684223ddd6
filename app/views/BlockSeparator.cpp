#include "BlockSeparator.h"

#include "BlockDrawing.h"
#include "DeferredDraws.h"

#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/elements/SoCacheElement.h>
#include <Inventor/elements/SoDrawStyleElement.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoModelMatrixElement.h>
#include <Inventor/elements/SoMultiTextureEnabledElement.h>
#include <Inventor/misc/SoState.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoTransformSeparator.h>

SO_NODE_SOURCE(BlockSeparator);

namespace {

void drawDeferred(const void *what)
{
    BlockDrawing::draw(*static_cast<const BlockMeshVersion *>(what));
}

} // namespace

void BlockSeparator::initClass()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    SO_NODE_INIT_CLASS(BlockSeparator, SoSeparator, "Separator");
}

BlockSeparator::BlockSeparator()
{
    SO_NODE_CONSTRUCTOR(BlockSeparator);
    // Written as a built-in Separator, without a description of its fields.
    isBuiltIn = TRUE;
    m_state_probe = new SoCube;
    m_state_probe->ref();
    m_state_probe->width.setValue(0.0f);
    m_state_probe->height.setValue(0.0f);
    m_state_probe->depth.setValue(0.0f);
}

BlockSeparator::~BlockSeparator() { m_state_probe->unref(); }

const char *BlockSeparator::getFileFormatName() const { return "Separator"; }

void BlockSeparator::GLRender(SoGLRenderAction *action)
{
    if (action->getCurPathCode() == SoAction::NO_PATH ||
        action->getCurPathCode() == SoAction::BELOW_PATH)
        GLRenderBelowPath(action);
    else
        SoSeparator::GLRender(action);
}

void BlockSeparator::GLRenderBelowPath(SoGLRenderAction *action)
{
    SoNode *root = m_drawing && m_drawing->mode() == BlockDrawing::Mode::Mesh
                       ? m_drawing->rootSeparator()
                       : nullptr;
    if (!root) {
        SoSeparator::GLRenderBelowPath(action);
        return;
    }
    // The children as SoSeparator draws them, but the root cube's separator
    // as the mesh. No render cache: the mesh changes without Inventor's
    // knowledge.
    SoState *state = action->getState();
    state->push();
    const int n = getNumChildren();
    action->pushCurPath();
    for (int i = 0; i < n && !action->hasTerminated(); ++i) {
        SoNode *child = getChild(i);
        action->popPushCurPath(i, child);
        if (action->abortNow()) {
            SoCacheElement::invalidate(state);
            break;
        }
        if (child != root || !renderRoot(action, child))
            child->GLRenderBelowPath(action);
    }
    action->popCurPath();
    state->pop();
    SoCacheElement::invalidate(state);
}

bool BlockSeparator::renderRoot(SoGLRenderAction *action, SoNode *root)
{
    DeferredDraws *after = DeferredDraws::armed();
    std::shared_ptr<const BlockMeshVersion> version =
        m_drawing->versionForFrame(after ? after->frame() : -1);
    if (!version || !root->isOfType(SoTransformSeparator::getClassTypeId()))
        return false;
    SoState *state = action->getState();
    // The root cube's separator keeps its transform to itself but lets its
    // material through to what follows, as an SoTransformSeparator does.
    const SbMatrix outside = SoModelMatrixElement::pushMatrix(state);
    SoGroup *group = static_cast<SoGroup *>(root);
    action->pushCurPath();
    for (int i = 0; i < group->getNumChildren(); ++i) {
        // Its transform and material; the derivation has checked that the
        // rest are its box and its octants' separators.
        SoNode *child = group->getChild(i);
        if (child->isOfType(SoShape::getClassTypeId()) ||
            child->isOfType(SoTransformSeparator::getClassTypeId()))
            continue;
        action->popPushCurPath(i, child);
        child->GLRenderBelowPath(action);
    }
    action->popCurPath();
    // The mesh has the cubes' outside only, without texture coordinates:
    // a block seen through, drawn in lines or textured goes cube by cube.
    if (SoLazyElement::getTransparency(state, 0) > 0.0f ||
        SoDrawStyleElement::get(state) != SoDrawStyleElement::FILLED ||
        SoMultiTextureEnabledElement::get(state, 0)) {
        SoModelMatrixElement::popMatrix(state, outside);
        return false;
    }
    m_state_probe->GLRender(action);
    if (version->quads > 0 && (!after || !after->defer(drawDeferred, version)))
        BlockDrawing::draw(*version);
    SoModelMatrixElement::popMatrix(state, outside);
    return true;
}

void BlockSeparator::notify(SoNotList *list)
{
    SoSeparator::notify(list);
    if (m_drawing)
        m_drawing->notified();
}
