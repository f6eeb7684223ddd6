// Subject and Observer: the application's small observer pattern. A subject
// (a sculpt cube, a cube stack) tells every attached observer that it changed;
// the observer asks the subject itself what changed.
#ifndef VOXMOLD_OBSERVER_H
#define VOXMOLD_OBSERVER_H

#include <list>

class Subject;

class Observer {
  public:
    virtual ~Observer();
    virtual void update(Subject *subject) = 0;
};

// Observers are not owned: destroying a subject frees only its list and tells
// nobody. An observer attached twice is told twice.
class Subject {
  public:
    Subject();
    virtual ~Subject();

    virtual void attach(Observer *observer);
    virtual void detach(Observer *observer);
    virtual void notify();

  protected:
    // Written in the application thread while cubes are built; walked by
    // notify(), which runs in display threads under the SceneLock.
    std::list<Observer *> m_observers;
};

#endif
