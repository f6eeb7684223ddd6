#include "SculptCube.h"

#include "haptics/gstCallbacks.h"
#include "haptics/gstCube.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstShape.h"
#include "haptics/gstTransformMatrix.h"

#include <Inventor/SbLinear.h>
#include <Inventor/fields/SoField.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMatrixTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>

#include <cstdint>
#include <cstring>

SculptCube::SculptCube()
    : child(nullptr), val(0), lod(0), rollno(0), avail(1), parent(nullptr), material(nullptr),
      separator(nullptr), cube(nullptr), transform(nullptr), hapticSeparator(nullptr),
      hapticCube(nullptr)
{
    material = new SoMaterial;
    separator = new SoTransformSeparator;
    cube = new SoCube;
    transform = new SoMatrixTransform;
    hapticSeparator = new gstSeparator;
    hapticCube = new gstCube;

    material->ref();
    separator->ref();
    cube->ref();
    transform->ref();

    // Until a colour is given, a cube shows the material it inherits, so a
    // whole octree takes the colour of its root cube.
    for (SoField *field : {static_cast<SoField *>(&material->ambientColor),
                           static_cast<SoField *>(&material->diffuseColor),
                           static_cast<SoField *>(&material->specularColor),
                           static_cast<SoField *>(&material->emissiveColor),
                           static_cast<SoField *>(&material->shininess),
                           static_cast<SoField *>(&material->transparency)})
        field->setIgnored(TRUE);

    separator->addChild(transform);
    separator->addChild(material);
    hapticSeparator->addChild(hapticCube);

    hapticCube->setEventCallback(EventCB, this);
    hapticSeparator->setGraphicsCallback(GraphicCB, this);

    // Nulls rather than garbage: a stray read of an unfilled octant then
    // fails at once instead of following a wild pointer.
    child = new SculptCube *[8]();
}

SculptCube::~SculptCube()
{
    material->unref();
    separator->unref();
    cube->unref();
    transform->unref();
    if (hapticSeparator && hapticCube)
        hapticSeparator->removeChild(hapticCube);
    delete hapticCube;
    delete hapticSeparator;
    delete[] child;
}

void SculptCube::setSize(const float &s)
{
    separator->addChild(cube);
    cube->width.setValue(s);
    cube->depth.setValue(s);
    cube->height.setValue(s);
    hapticCube->setWidth(double(s));
    hapticCube->setHeight(double(s));
    hapticCube->setLength(double(s));
}

void SculptCube::setTransform(const SbMatrix &m)
{
    transform->matrix.setValue(m);
    // Both faces use Inventor's row-vector convention, so the same elements
    // in the same order give the same placement.
    hapticSeparator->setTransformMatrix(
        gstTransformMatrix(m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3],
                           m[2][0], m[2][1], m[2][2], m[2][3], m[3][0], m[3][1], m[3][2], m[3][3]));
}

void SculptCube::setDiffuseColor(const SbVec3f &rgb)
{
    material->diffuseColor.setValue(rgb);
    material->diffuseColor.setIgnored(FALSE);
}

void SculptCube::setTransparency(const float &t)
{
    material->transparency.setValue(t);
    material->transparency.setIgnored(FALSE);
}

int SculptCube::isTouched() const { return hapticCube ? hapticCube->getTouched() : 0; }

void SculptCube::EventCB(gstTransform *, void *data, void *user)
{
    if (!data || !user)
        return;
    std::int32_t id = 0;
    std::memcpy(&id, data, sizeof id);
    if (id == gstShape::TOUCHED || id == gstShape::UNTOUCHED)
        static_cast<SculptCube *>(user)->notify();
}

void SculptCube::GraphicCB(gstTransform *, void *data, void *user)
{
    if (!data || !user)
        return;
    SculptCube *self = static_cast<SculptCube *>(user);
    if (!self->transform)
        return;
    const gstTransformMatrix &placement = static_cast<gstGraphicsData *>(data)->transform;
    SbMatrix m;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m[row][column] = float(placement.get(row, column));
    // The haptic side reports every new cube once with the placement the
    // drawn face already has; setting it again would only tell every
    // ancestor in the drawn graph that something changed.
    if (!(self->transform->matrix.getValue() == m))
        self->transform->matrix.setValue(m);
}
