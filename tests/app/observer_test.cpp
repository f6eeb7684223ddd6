// Subject and Observer: who is told, how often, and what a detach removes.
#include "Observer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the subject passed to each update call.
struct Recorder : Observer {
    std::vector<Subject *> seen;
    void update(Subject *s) override { seen.push_back(s); }
};

// One attach or detach; who = -1 passes a null pointer.
struct Step {
    enum Op { Attach, Detach } op;
    int who; // index into the recorders; -1 for null
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<int> expected_calls; // per recorder, after one notify()
};

class SubjectCases : public ::testing::TestWithParam<Case> {};

TEST_P(SubjectCases, NotifyCallsEachEntryOnce)
{
    const Case &c = GetParam();
    Recorder recorders[2];
    Subject subject;
    for (const Step &s : c.steps) {
        // Maps who to a recorder, or to null for -1.
        Observer *o = s.who < 0 ? nullptr : &recorders[s.who];
        if (s.op == Step::Attach)
            subject.attach(o);
        else
            subject.detach(o);
    }
    subject.notify();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(int(recorders[i].seen.size()), c.expected_calls[i]) << "recorder " << i;
        // Every update must receive the subject that notified.
        for (Subject *s : recorders[i].seen)
            EXPECT_EQ(s, &subject);
    }
}

// Attaching twice gives two calls. Detaching 0 removes both of its entries. Null attaches and
// detaches leave the others alone. Detaching an observer that was never attached changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Observer, SubjectCases,
    ::testing::Values(
        Case{"none", {}, {0, 0}}, Case{"one", {{Step::Attach, 0}}, {1, 0}},
        Case{"twice", {{Step::Attach, 0}, {Step::Attach, 0}}, {2, 0}},
        Case{"detach_removes_every_entry",
             {{Step::Attach, 0}, {Step::Attach, 1}, {Step::Attach, 0}, {Step::Detach, 0}},
             {0, 1}},
        Case{"null_attach_and_detach",
             {{Step::Attach, -1}, {Step::Attach, 1}, {Step::Detach, -1}},
             {0, 1}},
        Case{"detach_unknown", {{Step::Attach, 1}, {Step::Detach, 0}}, {0, 1}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Observer, NotifyWalksInAttachOrder)
{
    std::vector<int> order;
    struct Tagged : Observer {
        std::vector<int> *order;
        int tag;
        void update(Subject *) override { order->push_back(tag); }
    } a, b;
    a.order = b.order = &order;
    a.tag = 1;
    b.tag = 2;
    Subject s;
    s.attach(&b);
    s.attach(&a);
    // b is attached twice around a, so the expected order is 2,1,2.
    s.attach(&b);
    s.notify();
    EXPECT_EQ(order, (std::vector<int>{2, 1, 2}));
}

// An observer that detaches itself while being told must not break the walk.
TEST(Observer, DetachInsideUpdateIsSafe)
{
    // Detaches itself from inside its own update call.
    struct Leaver : Observer {
        Subject *from = nullptr;
        int calls = 0;
        void update(Subject *) override
        {
            ++calls;
            from->detach(this);
        }
    } leaver;
    Recorder after;
    Subject s;
    leaver.from = &s;
    s.attach(&leaver);
    s.attach(&after);
    s.notify();
    s.notify();
    // The leaver runs once over the two notifies, yet after runs both times, so the walk went on
    // past the removed entry.
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_EQ(after.seen.size(), 2u);
}

} // namespace
