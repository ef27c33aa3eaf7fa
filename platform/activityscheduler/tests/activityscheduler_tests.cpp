// Registering, replacing, running and unregistering background activities.
#include "platform/activityscheduler/activityscheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace as = tessel::activityscheduler;
namespace prim = tessel::prim;

namespace {

prim::Ref<prim::Dictionary> criteria(int64_t interval, bool repeating = true, int64_t grace = 0) {
    return prim::dict({{as::kCriteriaInterval, interval},
                       {as::kCriteriaRepeating, repeating},
                       {as::kCriteriaGracePeriod, grace},
                       {as::kCriteriaPriority, as::kPriorityMaintenance}});
}

// The states one activity's handler saw, and a wait for a count of them.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<as::State> states;

    as::Handler handler() {
        return [this](as::State s) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(s);
            changed.notify_all();
        };
    }
    bool waitFor(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return states.size() >= count; });
    }
    std::vector<as::State> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};

bool isRegistered(const char* name) {
    auto all = as::registeredActivities();
    return std::find(all.begin(), all.end(), name) != all.end();
}

} // namespace

TEST(ActivityScheduler, ChecksInThenRunsWhenAskedAndKeepsItsCriteria) {
    Seen seen;
    ASSERT_TRUE(as::registerActivity("test.checkin", criteria(3600, true, 1800).get(), seen.handler()));
    EXPECT_TRUE(isRegistered("test.checkin"));
    ASSERT_TRUE(as::runActivityNow("test.checkin"));
    EXPECT_EQ(seen.copy(), (std::vector<as::State>{as::kStateCheckIn, as::kStateRun}));
    auto kept = as::copyCriteria("test.checkin");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getInt(as::kCriteriaGracePeriod), 1800);
    EXPECT_EQ(kept->getString(as::kCriteriaPriority), as::kPriorityMaintenance);

    EXPECT_TRUE(as::unregisterActivity("test.checkin"));
    EXPECT_FALSE(isRegistered("test.checkin"));
    EXPECT_FALSE(as::runActivityNow("test.checkin"));
    EXPECT_FALSE(as::unregisterActivity("test.checkin"));
    EXPECT_FALSE(as::copyCriteria("test.checkin"));
}

TEST(ActivityScheduler, RefusesBadRegistrations) {
    Seen seen;
    struct Case {
        const char* name;
        std::string identifier;
        prim::Ref<prim::Dictionary> criteria;
        bool withHandler;
    } cases[] = {
        {"empty name", "", criteria(60), true},
        {"name too long", std::string(256, 'a'), criteria(60), true},
        {"no handler", "test.bad", criteria(60), false},
        {"no criteria", "test.bad", nullptr, true},
        {"no interval", "test.bad", prim::dict({{as::kCriteriaRepeating, true}}), true},
        {"zero interval", "test.bad", criteria(0), true},
        {"interval not a number", "test.bad", prim::dict({{as::kCriteriaInterval, "60"}}), true},
        {"negative grace", "test.bad", criteria(60, true, -1), true},
        {"interval beyond the clock", "test.bad", criteria(int64_t(4294967295) * 60), true},
        {"grace beyond the clock", "test.bad", criteria(60, true, INT64_MAX), true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(as::registerActivity(c.identifier, c.criteria.get(), c.withHandler ? seen.handler() : nullptr))
            << c.name;
    }
    EXPECT_FALSE(isRegistered("test.bad"));
    EXPECT_TRUE(as::registerActivity(std::string(255, 'a'), criteria(60).get(), seen.handler()));
    EXPECT_TRUE(as::unregisterActivity(std::string(255, 'a')));
}

TEST(ActivityScheduler, ARegistrationUnderTheSameNameReplacesTheOld) {
    Seen first, second;
    ASSERT_TRUE(as::registerActivity("test.replace", criteria(3600).get(), first.handler()));
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(as::registerActivity("test.replace", criteria(60).get(), second.handler()));
    ASSERT_TRUE(as::runActivityNow("test.replace"));
    EXPECT_EQ(first.copy(), std::vector<as::State>{as::kStateCheckIn});
    EXPECT_EQ(second.copy(), (std::vector<as::State>{as::kStateCheckIn, as::kStateRun}));
    EXPECT_EQ(as::copyCriteria("test.replace")->getInt(as::kCriteriaInterval), 60);
    auto all = as::registeredActivities();
    EXPECT_EQ(std::count(all.begin(), all.end(), "test.replace"), 1);
    as::unregisterActivity("test.replace");
}

// The timer itself: a repeating one-second activity runs on its own; a
// one-shot one runs once.
TEST(ActivityScheduler, DueActivitiesRunByThemselves) {
    Seen repeating, once;
    ASSERT_TRUE(as::registerActivity("test.repeat", criteria(1).get(), repeating.handler()));
    ASSERT_TRUE(as::registerActivity("test.once", criteria(1, false).get(), once.handler()));
    ASSERT_TRUE(repeating.waitFor(3)); // check-in and two runs
    ASSERT_TRUE(once.waitFor(2));
    EXPECT_TRUE(as::unregisterActivity("test.repeat"));
    EXPECT_EQ(once.copy(), (std::vector<as::State>{as::kStateCheckIn, as::kStateRun}));
    as::unregisterActivity("test.once");
}

// Check-in activities: criteria come from the handler at check-in; they
// schedule by "Interval" (repeating) or "Delay" (once); setting equal
// criteria again leaves the schedule alone; criteria that schedule nothing
// still let the activity run when asked.
TEST(ActivityScheduler, ACheckInActivityIsScheduledByTheCriteriaItsHandlerSets) {
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> criteria;
        size_t runsByThemselves; // within the wait below
    };
    const Case cases[] = {
        {"test.checkin.interval", prim::dict({{as::kCriteriaInterval, 1}}), 2},
        {"test.checkin.delay", prim::dict({{as::kCriteriaDelay, 1}}), 1},
        {"test.checkin.manual", prim::dict({{as::kCriteriaInterval, -1}}), 0},
        {"test.checkin.none", prim::dict({{as::kCriteriaPriority, as::kPriorityUtility}}), 0},
        {"test.checkin.zero", prim::dict({{as::kCriteriaInterval, 0}}), 0},
        {"test.checkin.pastdelay", prim::dict({{as::kCriteriaDelay, -1}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<as::State> states;
        std::vector<bool> hadCriteria;
        ASSERT_TRUE(as::registerCheckInActivity(c.name, [&, criteria = c.criteria](const as::ActivityPtr& a) {
            if (a->state() == as::kStateCheckIn) a->setCriteria(criteria.get());
            std::lock_guard<std::mutex> lock(mutex);
            hadCriteria.push_back(a->copyCriteria() != nullptr);
            states.push_back(a->state());
            changed.notify_all();
        }));
        std::unique_lock<std::mutex> lock(mutex);
        if (c.runsByThemselves > 0) {
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return states.size() >= 1 + c.runsByThemselves; }));
        } else {
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return states.size() >= 1; }));
            lock.unlock();
            ASSERT_TRUE(as::runActivityNow(c.name));
            lock.lock();
            ASSERT_EQ(states.size(), 2u);
        }
        EXPECT_EQ(states[0], as::kStateCheckIn);
        EXPECT_EQ(states[1], as::kStateRun);
        EXPECT_TRUE(hadCriteria[0]);
        lock.unlock();
        EXPECT_TRUE(as::copyCriteria(c.name)->isEqual(*c.criteria));
        EXPECT_TRUE(as::unregisterActivity(c.name));
    }
    EXPECT_FALSE(as::registerCheckInActivity("", [](const as::ActivityPtr&) {}));
    EXPECT_FALSE(as::registerCheckInActivity("test.checkin.nohandler", nullptr));
}

// A run may change its own criteria: the next runs follow the new interval,
// and equal criteria set again do not restart the schedule.
TEST(ActivityScheduler, ACheckInActivityFollowsCriteriaChangedDuringARun) {
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    ASSERT_TRUE(as::registerCheckInActivity("test.checkin.rewrite", [&](const as::ActivityPtr& a) {
        if (a->state() == as::kStateCheckIn) {
            a->setCriteria(prim::dict({{as::kCriteriaInterval, 3600}}).get());
            return;
        }
        a->setCriteria(prim::dict({{as::kCriteriaInterval, 1}}).get());
        std::lock_guard<std::mutex> lock(mutex);
        ++runs;
        changed.notify_all();
    }));
    ASSERT_TRUE(as::runActivityNow("test.checkin.rewrite"));
    std::unique_lock<std::mutex> lock(mutex);
    // The asked run, then at least two more a second apart.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return runs >= 3; }));
    lock.unlock();
    EXPECT_EQ(as::copyCriteria("test.checkin.rewrite")->getInt(as::kCriteriaInterval), 1);
    EXPECT_TRUE(as::unregisterActivity("test.checkin.rewrite"));
}

// Equal criteria set again and again (as a client refreshing them) leave
// the schedule alone: the run comes when it was due.
TEST(ActivityScheduler, EqualCriteriaSetAgainDoNotPostponeTheRun) {
    std::mutex mutex;
    std::condition_variable changed;
    as::ActivityPtr activity;
    int runs = 0;
    ASSERT_TRUE(as::registerCheckInActivity("test.checkin.refresh", [&](const as::ActivityPtr& a) {
        std::lock_guard<std::mutex> lock(mutex);
        if (a->state() == as::kStateCheckIn) {
            a->setCriteria(prim::dict({{as::kCriteriaInterval, 1}}).get());
            activity = a;
        } else {
            ++runs;
        }
        changed.notify_all();
    }));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return activity != nullptr; }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ran = false;
    while (!ran && std::chrono::steady_clock::now() < deadline) {
        activity->setCriteria(prim::dict({{as::kCriteriaInterval, 1}}).get());
        std::unique_lock<std::mutex> lock(mutex);
        ran = changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return runs > 0; });
    }
    EXPECT_TRUE(ran) << "no run within 10 s of a 1 s interval while equal criteria were set again";
    EXPECT_TRUE(as::unregisterActivity("test.checkin.refresh"));
}

// The registration that replaces another stops the old one's timer: the
// old handler hears no run after it, while an activity due later runs.
TEST(ActivityScheduler, AReplacedActivityRunsNoMore) {
    Seen first, second, marker;
    ASSERT_TRUE(as::registerActivity("test.replaced", criteria(1).get(), first.handler()));
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(as::registerActivity("test.replaced", criteria(3600).get(), second.handler()));
    ASSERT_TRUE(as::registerActivity("test.replaced.marker", criteria(3, false).get(), marker.handler()));
    ASSERT_TRUE(marker.waitFor(2, std::chrono::seconds(20))) << "the later activity did not run";
    EXPECT_EQ(first.copy(), std::vector<as::State>{as::kStateCheckIn});
    EXPECT_EQ(second.copy(), std::vector<as::State>{as::kStateCheckIn});
    EXPECT_TRUE(as::unregisterActivity("test.replaced"));
    EXPECT_TRUE(as::unregisterActivity("test.replaced.marker"));
}
