// The server state dump: its sections in order, the preference domains on
// one line per key, and the two fatal paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace prim = tessel::prim;

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }

// Position of `needle` after `from`, npos when absent.
size_t at(const std::string& text, const std::string& needle, size_t from = 0) { return text.find(needle, from); }

// The dump registry lives for the process: what a case adds (dumps that
// capture its locals, hooks, a session) goes when the case ends.
class StateDumpOrderTest : public ::testing::Test {
protected:
    int add(std::string manager, std::function<void()> dump) {
        const int token = StateDump::addManagerDump(std::move(manager), std::move(dump));
        tokens_.push_back(token);
        return token;
    }
    void TearDown() override {
        for (int token : tokens_) StateDump::removeManagerDump(token);
        if (session_) SessionManager::instance()->detachSession(session_);
        StateDump::setDriverLogHooks(nullptr, nullptr);
        StateDump::setExitHandlerForTesting(nullptr);
        tessel::log::setShowPrivateValues(showPrivate_);
    }

    BTSession session_ = 0;

private:
    std::vector<int> tokens_;
    const bool showPrivate_ = tessel::log::showPrivateValues();
};

TEST_F(StateDumpOrderTest, ManagersSessionsPreferencesThenTheStack) {
    const tessel::log::Logger log("com.corvex.bluetooth", "Server.Core");
    // Preference names and values are private in the log unless shown.
    tessel::log::setShowPrivateValues(true);
    // Added out of order on purpose: the dump follows the fixed order.
    add("LeDeviceManager", [&] { log.notice("statedump: marker LeDeviceManager"); });
    add("SecurityManager", [&] { log.notice("statedump: marker SecurityManager"); });
    add("PowerManager", [&] { log.notice("statedump: marker PowerManager"); });
    add("LocalDevice", [&] { log.notice("statedump: marker LocalDevice"); });
    const int gone = add("AppManager", [&] { log.notice("statedump: marker AppManager"); });
    StateDump::removeManagerDump(gone);

    ASSERT_EQ(SessionManager::instance()->attachSession("com.test.dump", &session_), BT_SUCCESS);
    auto server = tessel::prefs::Domain::open("com.corvex.Kelpserv");
    ASSERT_TRUE(server);
    ASSERT_TRUE((*server)->setValue("MultiLine", prim::str("one\ntwo")));
    ASSERT_TRUE((*server)->synchronize());

    StateDump::dumpServerState(StateDump::kReasonDebugDump, false);
    const std::string text = logText();
    size_t pos = 0;
    for (const char* step : {"marker LocalDevice", "marker PowerManager",
                             "statedump: ------------------ Session Manager ------------------",
                             "statedump: \"com.test.dump\"", "statedump:    Status: Attached",
                             "statedump: External handle map:", "statedump: Handle-Masked Local device events map:",
                             "marker SecurityManager", "marker LeDeviceManager",
                             "statedump: ------------------ com.corvex.Kelpserv -------------------",
                             "statedump: \tMultiLine -> one two",
                             "statedump: ------------------ com.corvex.KelpClient.debug -------------------"}) {
        const size_t next = at(text, step, pos);
        ASSERT_NE(next, std::string::npos) << "missing or out of order: " << step << "\n" << text;
        pos = next;
    }
    EXPECT_EQ(at(text, "marker AppManager"), std::string::npos) << "a removed dump is not written";
    EXPECT_NE(at(text, "statedump:    0xffff0001 \u2192 0xffff0000"), std::string::npos) << "reserved handles listed";
}

TEST_F(StateDumpOrderTest, AbortWithoutTheFlagDoesNotDump) {
    bool dumped = false;
    add("LocalDevice", [&] { dumped = true; });
    int status = 0;
    StateDump::setExitHandlerForTesting([&](int s) {
        status = s;
        throw s;
    });
    EXPECT_THROW(StateDump::dumpAndAbort(false), int);
    EXPECT_NE(status, 0);
    EXPECT_FALSE(dumped);
    bool driverLogs = false;
    StateDump::setDriverLogHooks([] { return true; }, [&](const std::string&) { driverLogs = true; });
    EXPECT_THROW(StateDump::dumpAndAbort(true), int);
    EXPECT_TRUE(dumped);
    EXPECT_TRUE(driverLogs) << "the dump before an abort asks for the driver's logs";
}

// The restart is asked for on whichever thread met the fault while others
// still run. Here one of them holds a lock that a static object's
// destructor would wait on, as the daemon's statics wait on queues and
// locks its threads hold: the restart still ends at once, with status 0.
TEST(StateDumpRestartTest, EndsWithStatusZeroWhileAnotherThreadHoldsWhatStaticsWaitOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::timed_mutex held;
            struct WaitsForHeld {
                ~WaitsForHeld() {
                    // Destroyed under a running thread: what the daemon's
                    // restart must never come to.
                    if (!held.try_lock_for(std::chrono::seconds(2))) ::_exit(3);
                    held.unlock();
                }
            };
            static WaitsForHeld waiter;
            std::atomic<bool> holding{false};
            std::thread([&holding] {
                std::lock_guard<std::timed_mutex> lock(held);
                holding = true;
                for (;;) ::pause();
            }).detach();
            while (!holding) std::this_thread::yield();
            StateDump::dumpAndRestart(StateDump::kReasonAbort, "busy thread");
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelp
