/*
 * Builds the application's scene graphs into VoxmoldApp's own fields. hapticScene must run first:
 * drawnScene puts the root cube's haptic node under m_hapRoot, and reportWorkspace prints
 * m_workspaceSize, both set there. The drawn block is a BlockSeparator whose BlockDrawing is
 * shared with the carver, and it reads the root cube through a lambda rather than a stored
 * pointer.
 */
#include "SceneBuilder.h"

#include "BlockDrawing.h"
#include "BlockSeparator.h"
#include "SculptCube.h"
#include "ToolPointer.h"
#include "VoxmoldApp.h"

#include "haptics/gstPHANToM.h"
#include "haptics/gstPHANToM_SCP.h"
#include "haptics/gstScene.h"
#include "haptics/gstSeparator.h"
#include "haptics/gstTranslateManipulator.h"

#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPointLight.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTransformSeparator.h>
#include <Inventor/nodes/SoUnits.h>

#include <iostream>

void SceneBuilder::hapticScene(const char *device_name)
{
    VoxmoldApp &app = m_app;
    app.m_phantom = new gstPHANToM(device_name, 1);

    app.m_hapScene = new gstScene;
    app.m_hapRoot = new gstSeparator;
    app.m_tempHapRoot = new gstSeparator;
    app.m_hapScene->setRoot(app.m_hapRoot);

    app.m_phantomSCP = new gstPHANToM_SCP;
    app.m_phantom->setSCPNode(app.m_phantomSCP);
    // The contact point node's graphics callback hands its placement to PointerGraphicCB, with the
    // application as user data.
    app.m_phantomSCP->setGraphicsCallback(VoxmoldApp::PointerGraphicCB, &app);

    app.m_hapRoot->addChild(app.m_phantom);
    app.m_hapRoot->addChild(app.m_phantomSCP);

    app.m_translateManip = new gstTranslateManipulator;
    app.m_translateManip->setUseStylusSwitch(0);
    app.m_phantom->setManipulator(app.m_translateManip);

    // The device's largest workspace is copied into the float box that reportWorkspace later
    // prints.
    const gstWorkspace &w = app.m_phantom->getInfo()->maxWorkspace;
    app.m_workspaceSize.setBounds(float(w.xMin), float(w.yMin), float(w.zMin), float(w.xMax),
                                  float(w.yMax), float(w.zMax));

    // The block's edge: stylusCarve takes half of it, so cell corners run from -16 to 15 on each
    // axis.
    app.csize = 32;
    app.m_defectFilename.makeEmpty();
}

void SceneBuilder::drawnScene(SoSeparator *root)
{
    VoxmoldApp &app = m_app;
    app.m_ghostSep = new SoSeparator;
    app.m_ghostSep->setName("ghost_separator");
    SoUnits *units = new SoUnits;
    units->setName("units_mm");
    units->units.setValue(SoUnits::MILLIMETERS);
    app.m_ghostSep->addChild(units);
    app.m_phantomOffset = new SoTransform;
    app.m_phantomOffset->setName("phantom_offset");
    // The units node comes before this transform, so the translation and everything added to
    // m_ghostSep after it (pointer, block) are in millimetres.
    app.m_phantomOffset->translation.setValue(-70.0f, 1800.189f, -60.787f);
    app.m_ghostSep->addChild(app.m_phantomOffset);

    SoPointLight *light = new SoPointLight;
    light->setName("pointLight");
    light->location.setValue(-20.0f, 15.0f, 20.0f);
    root->addChild(light);
    root->addChild(app.m_ghostSep);

    app.m_phantomTransform = new SoTransform;
    app.m_phantomTransform->setName("phantom_transform");

    // Prints the box read in hapticScene, so it only means something after that call.
    reportWorkspace();

    // A separator like any other to every reader and writer of the scene,
    // which draws the block from its derived mesh.
    BlockSeparator *block = new BlockSeparator;
    app.newCubeSep = block;
    app.newCubeSep->setName("newCube_separator");
    // A reference of the application's own, on top of the one its parent in the graph will take.
    app.newCubeSep->ref();
    // The lambda reads app.tempCube at each call, so it sees the cube assigned below and any later
    // one.
    app.m_blockDrawing.reset(new BlockDrawing(block, [&app] { return app.tempCube; }));
    block->setDrawing(app.m_blockDrawing.get());
    // Carver and block share one drawing, so a carve can reach the mesh the block draws.
    app.m_carver.setDrawing(app.m_blockDrawing.get());

    SculptCube *cube = new SculptCube;
    app.tempCube = cube;
    cube->val = 0;
    cube->lod = 0;
    cube->parent = nullptr;
    cube->rollno = 0;
    SbMatrix at_origin;
    at_origin.setTranslate(SbVec3f(0.0f, 0.0f, 0.0f));
    // The root cube is centred on the origin of the millimetre graph.
    cube->setTransform(at_origin);
    cube->setSize(float(app.csize));
    // Touch events on the cube then reach VoxmoldApp::update(Subject *).
    cube->attach(&app);
    // The block and every cube carved out of it inherit this colour. The
    // red material after the block in "newCube_separator" comes too late in
    // traversal to colour anything drawn before it.
    cube->setDiffuseColor(SbVec3f(1.0f, 0.0f, 0.0f));

    app.newCubeSep->addChild(cube->getOIVNode());
    // The felt face goes under the haptic root made by hapticScene.
    app.m_hapRoot->addChild(cube->getGHOSTNode());

    SoMaterial *red = new SoMaterial;
    red->diffuseColor.setValue(1.0f, 0.0f, 0.0f);
    app.newCubeSep->addChild(red);

    SoSeparator *pointerSep = new SoSeparator;
    pointerSep->setName("phantom_graphic_separator");
    pointerSep->addChild(app.m_phantomTransform);
    app.m_ghostSep->addChild(pointerSep);
    app.ptr = new SoSphere;
    app.ptr->radius.setValue(app.m_tool.radius_mm());
    pointerSep->addChild(app.ptr);
    // The cube tool's pointer stands in the sphere's place while it is the
    // tool.
    app.m_pointer.reset(new ToolPointer(pointerSep, app.m_phantomTransform, app.ptr));

    // Added last, after the pointer, and under the same offset transform.
    app.m_ghostSep->addChild(app.newCubeSep);
}

void SceneBuilder::reportWorkspace() const
{
    const SbBox3f &space = m_app.m_workspaceSize;
    const SbVec3f centre = space.getCenter();
    float width = 0.0f, height = 0.0f, depth = 0.0f;
    // On an empty box the sizes stay 0.
    if (!space.isEmpty())
        space.getSize(width, height, depth);
    const SbVec3f &lo = space.getMin();
    const SbVec3f &hi = space.getMax();
    std::cerr << "Phantom Work space" << centre[0] << "  " << centre[1] << "  " << centre[2]
              << " \n ";
    std::cerr << width << "  " << height << "  " << depth << " \n";
    std::cerr << "MinBox :: " << lo[0] << " " << lo[1] << "  " << lo[2] << "  \n";
    std::cerr << "MaxBox :: " << hi[0] << " " << hi[1] << "  " << hi[2] << "  \n";
    std::cerr.flush();
}
