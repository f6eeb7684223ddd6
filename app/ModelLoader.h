// ModelLoader: the Inventor model "vtkdefect.iv" beside the block, drawn
// under the millimetre graph and felt under the haptic root (IVFile loads
// and converts it). One model per run: it fills the application's model
// fields, which a second model would overwrite.
//
// Threads: the application thread, under the SceneLock.
#ifndef VOXMOLD_MODELLOADER_H
#define VOXMOLD_MODELLOADER_H

class VoxmoldApp;
class gstSeparator;

class ModelLoader {
  public:
    // Loads the model into `app`'s scene and model fields. Returns the outer
    // separator of the model's haptic mirror, which it appended to the
    // haptic root and the caller deletes at exit, or null when nothing was
    // added (reported).
    static gstSeparator *add(VoxmoldApp &app);
    // Whether VOXMOLD_LOAD_MODEL=1 asks for the model at start; an unusable
    // setting, or a model missing from the working directory, is reported.
    static bool requestedAtStart();
};

#endif
