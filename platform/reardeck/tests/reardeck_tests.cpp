// Application states through the notification hub, and their monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reardeck/reardeck.h"
#include "platform/testing/testing.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;

struct Seen {
    std::mutex m;
    std::vector<std::pair<std::string, int64_t>> changes;
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return changes.size();
    }
};

std::shared_ptr<reardeck::ApplicationStateMonitor> monitor(std::vector<std::string> ids, uint32_t mask, Seen& seen) {
    auto m = reardeck::ApplicationStateMonitor::create(ids, mask);
    if (m)
        m->setHandler([&seen](const prim::Ref<prim::Dictionary>& change) {
            std::lock_guard<std::mutex> lock(seen.m);
            seen.changes.emplace_back(change->getString(reardeck::kApplicationStateDisplayIDKey).value_or(""),
                                      change->getInt(reardeck::kApplicationStateKey).value_or(-1));
        });
    return m;
}

// A state lives in the hub as long as the root does: each case watches
// applications of its own, and each run of this one, which reads a state
// before it sets it, applications no earlier run set.
TEST(Reardeck, StatesAreKeptPerApplicationAndChangesReachTheMonitor) {
    static int run = 0;
    const std::string maps = "com.example.maps." + std::to_string(++run);
    const std::string other = "com.example.other." + std::to_string(run);
    EXPECT_EQ(reardeck::applicationState(maps), reardeck::kApplicationStateUnknown);
    Seen seen;
    auto m = monitor({maps}, reardeck::kApplicationStateAll, seen);
    ASSERT_TRUE(m);
    ASSERT_TRUE(reardeck::setApplicationState(maps, reardeck::kApplicationStateForegroundRunning));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.size() == 1; }, 10s));
    ASSERT_TRUE(reardeck::setApplicationState(other, reardeck::kApplicationStateBackgroundRunning));
    ASSERT_TRUE(reardeck::setApplicationState(maps, reardeck::kApplicationStateTerminated));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.size() == 2; }, 10s));
    {
        std::lock_guard<std::mutex> lock(seen.m);
        EXPECT_EQ(seen.changes[0], std::make_pair(maps, int64_t(8)));
        EXPECT_EQ(seen.changes[1], std::make_pair(maps, int64_t(1)));
    }
    EXPECT_EQ(m->applicationStateForApplication(other), reardeck::kApplicationStateBackgroundRunning);

    m->invalidate();
    ASSERT_TRUE(reardeck::setApplicationState(maps, reardeck::kApplicationStateForegroundRunning));
    EXPECT_FALSE(tessel::testing::waitFor([&] { return seen.size() > 2; }, 300ms));
    EXPECT_EQ(reardeck::applicationState(maps), reardeck::kApplicationStateForegroundRunning);
}

TEST(Reardeck, TheMaskFiltersChanges) {
    Seen seen;
    auto m = monitor({"com.example.mask"}, reardeck::kApplicationStateForegroundRunning, seen);
    ASSERT_TRUE(m);
    ASSERT_TRUE(reardeck::setApplicationState("com.example.mask", reardeck::kApplicationStateBackgroundRunning));
    ASSERT_TRUE(reardeck::setApplicationState("com.example.mask", reardeck::kApplicationStateForegroundRunning));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.size() >= 1; }, 10s));
    std::lock_guard<std::mutex> lock(seen.m);
    for (const auto& c : seen.changes) EXPECT_EQ(c.second, 8);
}

TEST(Reardeck, InvalidIdentifiersAreRefused) {
    EXPECT_FALSE(reardeck::ApplicationStateMonitor::create({""}, reardeck::kApplicationStateAll));
    EXPECT_FALSE(reardeck::ApplicationStateMonitor::create({std::string(256, 'a')}, reardeck::kApplicationStateAll));
    EXPECT_FALSE(reardeck::setApplicationState(std::string("a\0b", 3), 8));
    EXPECT_EQ(reardeck::applicationState(""), reardeck::kApplicationStateUnknown);
}

TEST(Reardeck, IdentifiersOfOneTo255BytesWithoutNulAreTaken) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true}, {std::string(255, 'b'), true}, {"com.example.ok-1", true},
        {"", false}, {std::string(256, 'c'), false}, {std::string("d\0e", 3), false}, {std::string("\0", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.id.substr(0, 20)) + " of " + std::to_string(c.id.size()) + " bytes");
        EXPECT_EQ(reardeck::isValidBundleIdentifier(c.id), c.valid);
        EXPECT_EQ(reardeck::ApplicationStateMonitor::create({"com.example.fine", c.id}, reardeck::kApplicationStateAll) !=
                      nullptr,
                  c.valid);
        EXPECT_EQ(reardeck::setApplicationState(c.id, reardeck::kApplicationStateBackgroundRunning), c.valid);
        EXPECT_EQ(reardeck::applicationState(c.id),
                  c.valid ? reardeck::kApplicationStateBackgroundRunning : reardeck::kApplicationStateUnknown);
    }
}

// One monitor watches every application it was given; a mask of several
// states lets each of them through; with every state asked for, even a
// return to unknown is told.
TEST(Reardeck, AMonitorWatchesEachApplicationAndEveryStateOfItsMask) {
    Seen several;
    auto m = monitor({"com.example.first", "com.example.second"},
                     reardeck::kApplicationStateForegroundRunning | reardeck::kApplicationStateBackgroundRunning, several);
    ASSERT_TRUE(m);
    Seen all;
    auto everything = monitor({"com.example.second"}, reardeck::kApplicationStateAll, all);
    ASSERT_TRUE(everything);
    // Deliveries read the state when they run: each change is waited for
    // before the next is made.
    ASSERT_TRUE(reardeck::setApplicationState("com.example.first", reardeck::kApplicationStateForegroundRunning));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return several.size() == 1; }, 10s)) << "the first application's change";
    ASSERT_TRUE(reardeck::setApplicationState("com.example.second", reardeck::kApplicationStateBackgroundRunning));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return several.size() == 2 && all.size() == 1; }, 10s))
        << "the second application's change: " << several.size() << " through the mask, " << all.size() << " through all";
    ASSERT_TRUE(reardeck::setApplicationState("com.example.second", reardeck::kApplicationStateUnknown));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return all.size() == 2; }, 10s)) << "the return to unknown";
    {
        std::lock_guard<std::mutex> lock(several.m);
        ASSERT_EQ(several.changes.size(), 2u);
        EXPECT_EQ(several.changes[0], std::make_pair(std::string("com.example.first"), int64_t(8)));
        EXPECT_EQ(several.changes[1], std::make_pair(std::string("com.example.second"), int64_t(4)));
    }
    std::lock_guard<std::mutex> lock(all.m);
    EXPECT_EQ(all.changes[0], std::make_pair(std::string("com.example.second"), int64_t(4)));
    EXPECT_EQ(all.changes[1], std::make_pair(std::string("com.example.second"), int64_t(0)));
}

} // namespace

namespace {

using namespace tessel;
using namespace std::chrono_literals;

// What its owner frees right after invalidate() is never touched by a
// handler that was already running.
TEST(Reardeck, InvalidateWaitsForARunningHandler) {
    auto m = reardeck::ApplicationStateMonitor::create({"com.example.slow"}, reardeck::kApplicationStateAll);
    ASSERT_TRUE(m);
    std::atomic<bool> started{false}, finished{false};
    m->setHandler([&](const prim::Ref<prim::Dictionary>&) {
        started = true;
        std::this_thread::sleep_for(200ms);
        finished = true;
    });
    ASSERT_TRUE(reardeck::setApplicationState("com.example.slow", reardeck::kApplicationStateForegroundRunning));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return started.load(); }, 10s));
    m->invalidate();
    EXPECT_TRUE(finished.load());
}

} // namespace
