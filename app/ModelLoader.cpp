/*
 * Adds the model "vtkdefect.iv" to the application's scene twice. It goes under m_ghostSep as an
 * Inventor subgraph to be drawn, and under m_hapRoot as a gstSeparator subtree to be felt. The
 * app's model fields are filled with the new nodes. The fit transform that centres the drawn model
 * is copied as a translation on the haptic side, so the felt mesh lines up with the drawn one.
 * requestedAtStart() reads VOXMOLD_LOAD_MODEL.
 */
#include "ModelLoader.h"

#include "IVFile.h"
#include "VoxmoldApp.h"

#include "haptics/gstPoint.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstTriPolyMeshHaptic.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

const char *const kModelFile = "vtkdefect.iv";

} // namespace

gstSeparator *ModelLoader::add(VoxmoldApp &app)
{
    // The messages name the application's operation, the one callers know.
    if (!app.m_ghostSep || !app.m_hapRoot) {
        std::cerr << "ERROR: (VoxmoldApp::addIVFile) the scene is not built yet" << std::endl;
        return nullptr;
    }
    if (app.m_defectMesh) {
        // A second model would replace the first in every field below and
        // orphan its nodes; one model per run.
        std::cerr << "ERROR: (VoxmoldApp::addIVFile) a model is already loaded" << std::endl;
        return nullptr;
    }
    // m_defectMesh is set before the load is checked, so a failed load also makes later calls stop
    // at the check above.
    app.m_defectMesh = new IVFile(kModelFile);
    SoIndexedTriangleStripSet *shape = app.m_defectMesh->getOIVShape();
    // Both are needed: the drawn shape and the haptic shape made from it.
    if (!shape || !app.m_defectMesh->getGHOSTShape()) {
        std::cerr << "ERROR: (VoxmoldApp::addIVFile) no model to add" << std::endl;
        return nullptr;
    }

    shape->setName("defect_tstrip");
    SoGetBoundingBoxAction bounds(SbViewportRegion(1000, 1000));
    bounds.apply(shape);
    // The bounds are in the shape's own coordinates, before either transform.
    app.m_defectBounds = bounds.getBoundingBox();

    SoMaterial *material = new SoMaterial;
    material->setName("defect_Material");
    material->ambientColor.set1Value(0, SbColor(0.5f, 0.5f, 0.3f));
    material->diffuseColor.set1Value(0, SbColor(0.9f, 0.8f, 0.5f));
    material->shininess.set1Value(0, 0.1f);

    app.m_defectFitTransform = ivCreateFitTransform(shape);
    app.m_defectFitTransform->setName("defect_FitTransform");
    app.m_defectTransform = new SoTransform;
    app.m_defectTransform->setName("defect_InteractiveTransform");

    app.m_defectGroup = new SoGroup;
    app.m_defectGroup->setName("defect_Group");
    app.m_defectGroup->addChild(material);
    app.m_defectGroup->addChild(shape);

    app.m_defectSep = new SoSeparator;
    app.m_defectSep->setName("defect_Sep");
    // Child order sets the effect: the fit transform, nearer the shape, centres the model at the
    // origin, then the interactive transform moves it.
    app.m_defectSep->addChild(app.m_defectTransform);
    app.m_defectSep->addChild(app.m_defectFitTransform);
    app.m_defectSep->addChild(app.m_defectGroup);
    app.m_ghostSep->addChild(app.m_defectSep);

    app.m_hapFitSeparator = new gstSeparator;
    app.m_hapFitSeparator->addChild(app.m_defectMesh->getGHOSTShape());
    const SbVec3f fit = app.m_defectFitTransform->translation.getValue();
    // Uses the fit transform's own translation. Its scale is 1, so no scale needs copying.
    app.m_hapFitSeparator->setTranslate(gstPoint(fit[0], fit[1], fit[2]));
    gstSeparator *wrapper = new gstSeparator;
    // The caller gets the outer wrapper so it can delete the haptic subtree at exit.
    // m_hapFitSeparator stays in the app's fields.
    wrapper->addChild(app.m_hapFitSeparator);
    app.m_hapRoot->addChild(wrapper);

    // Done only after the haptic nodes are in place.
    app.m_defectMesh->setTouchableByPhantom();
    return wrapper;
}

bool ModelLoader::requestedAtStart()
{
    // Off by default: VOXMOLD_LOAD_MODEL=1 adds "vtkdefect.iv" from the
    // working directory (the program's own copy is data/vtkdefect.iv in the
    // source tree) before the servo loop starts.
    const char *load_model = std::getenv("VOXMOLD_LOAD_MODEL");
    if (load_model && std::strcmp(load_model, "1") == 0) {
        // A missing file is reported together with the working directory, but the function still
        // returns true. The load itself then fails and is reported by add().
        if (access(kModelFile, R_OK) != 0) {
            char here[4096];
            std::cerr << "ERROR: (VoxmoldApp) VOXMOLD_LOAD_MODEL=1 reads " << kModelFile
                      << " from the working directory, "
                      << (getcwd(here, sizeof here) ? here : "(unknown)")
                      << "; copy data/vtkdefect.iv there" << std::endl;
        }
        return true;
    }
    // An unset variable, an empty value or "0" gives false without a message. Any other value is
    // reported.
    if (load_model && *load_model && std::strcmp(load_model, "0") != 0)
        std::cerr << "ERROR: (VoxmoldApp) VOXMOLD_LOAD_MODEL=\"" << load_model
                  << "\" is not 1 (load vtkdefect.iv) or 0; no model loaded" << std::endl;
    return false;
}
