#include "Observer.h"

#include <algorithm>

Observer::~Observer() = default;

Subject::Subject() = default;

Subject::~Subject() = default;

void Subject::attach(Observer *observer)
{
    if (observer)
        m_observers.push_back(observer);
}

void Subject::detach(Observer *observer)
{
    if (observer)
        m_observers.remove(observer);
}

void Subject::notify()
{
    // Walk a copy: an observer that detaches itself (or another) from inside
    // update() must not pull the list out from under the walk. Each entry as
    // it stood when the notification began is told once.
    const std::list<Observer *> observers = m_observers;
    for (Observer *observer : observers)
        observer->update(this);
}
