#pragma once

// Translation manipulator a device can carry. The program only configures it
// and hands it over; it moves nothing unless started, which nothing here does.
class gstTranslateManipulator {
  public:
    gstTranslateManipulator() = default;
    virtual ~gstTranslateManipulator() = default;

    void setUseStylusSwitch(int use) { use_stylus_switch_ = use != 0; }
    int getUseStylusSwitch() const { return use_stylus_switch_ ? 1 : 0; }

  private:
    bool use_stylus_switch_ = true; // application thread only
};
