// Application states through the notification hub, and their monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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
// applications of its own.
TEST(Reardeck, StatesAreKeptPerApplicationAndChangesReachTheMonitor) {
    EXPECT_EQ(reardeck::applicationState("com.example.maps"), reardeck::kApplicationStateUnknown);
    Seen seen;
    auto m = monitor({"com.example.maps"}, reardeck::kApplicationStateAll, seen);
    ASSERT_TRUE(m);
    ASSERT_TRUE(reardeck::setApplicationState("com.example.maps", reardeck::kApplicationStateForegroundRunning));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.size() == 1; }, 10s));
    ASSERT_TRUE(reardeck::setApplicationState("com.example.other", reardeck::kApplicationStateBackgroundRunning));
    ASSERT_TRUE(reardeck::setApplicationState("com.example.maps", reardeck::kApplicationStateTerminated));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return seen.size() == 2; }, 10s));
    {
        std::lock_guard<std::mutex> lock(seen.m);
        EXPECT_EQ(seen.changes[0], std::make_pair(std::string("com.example.maps"), int64_t(8)));
        EXPECT_EQ(seen.changes[1], std::make_pair(std::string("com.example.maps"), int64_t(1)));
    }
    EXPECT_EQ(m->applicationStateForApplication("com.example.other"), reardeck::kApplicationStateBackgroundRunning);

    m->invalidate();
    ASSERT_TRUE(reardeck::setApplicationState("com.example.maps", reardeck::kApplicationStateForegroundRunning));
    EXPECT_FALSE(tessel::testing::waitFor([&] { return seen.size() > 2; }, 300ms));
    EXPECT_EQ(reardeck::applicationState("com.example.maps"), reardeck::kApplicationStateForegroundRunning);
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
