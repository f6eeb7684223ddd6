#pragma once
#include <vector>

#include "haptics/gstTransform.h"

// A node with ordered children; its placement applies to all of them.
// A child has at most one parent. Children are not owned: whoever made a node
// deletes it (deleting a node takes it out of its parent first).
class gstSeparator : public gstTransform {
  public:
    gstSeparator();
    ~gstSeparator() override;

    // Appends `child`, taking it from any previous parent. Refuses (with a
    // message) null, the separator itself, and any of its own ancestors.
    virtual void addChild(gstTransform *child);
    // Removes `child`; a node that is not a child is left alone.
    virtual void removeChild(gstTransform *child);

    int getNumChildren() const;
    gstTransform *getChild(int index) const;

  protected:
    int childCount() const override { return int(children_.size()); }
    gstTransform *childAt(int i) const override { return children_[std::size_t(i)]; }

  private:
    std::vector<gstTransform *> children_; // scene-graph lock
};
