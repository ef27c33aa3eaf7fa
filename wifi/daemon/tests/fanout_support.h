// Fixture of the fan-out, system-state and power-input tests: a bare manager
// on the test thread's run loop with the notification tokens it reads, two
// device managers, and a record of every command sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

namespace fanout_test {

using tessel::prim::Ref;

// A flat copy of one command, taken while the observer runs, so a test can compare it later
// without the argument pointer. Kinds that record() does not decode keep value 0 and an empty
// text; for those, rely on kind and hasArgument.
struct SentCommand {
    int32_t kind = 0;
    bool hasArgument = false;
    int64_t value = 0; // the integer the kind carries, when it carries one
    std::string text;  // the string the kind carries, "<null>" for none
};

// The tokens registered under these names in SetUp are what the tests write through setState and
// the handlers read back.
inline constexpr const char* kAppStateName = "com.corvex.quayside.userNotification";
inline constexpr const char* kLockStateName = "com.corvex.homedeck.lockstate";
inline constexpr const char* kDisplayName = "com.corvex.deviceports.hid.displayStatus";

class FanoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        wifi_core_test::clearWiFiPreferences();
        // A device just booted, as a fresh process finds it: earlier cases
        // unlocked the one this root keeps.
        ASSERT_TRUE(tessel::lockvault::simulateBoot());
        wifi_core_test::forgetSharedLocation();
        // An empty log lets logContains and logCount speak for the current case alone.
        WiFiLoggingResetBuffer();
        m = tessel::prim::make<WiFiManager>();
        m->opened = 1;
        // The getters lend their arrays, so each is retained here, while the result of a Create
        // function is adopted.
        m->retryIntervalsActive = Ref<tessel::prim::Array>::retain(WiFiManagerGetRetryIntervalsActive());
        m->retryIntervalsInactive = Ref<tessel::prim::Array>::retain(WiFiManagerGetRetryIntervalsInactive());
        m->retryIntervalsDim = Ref<tessel::prim::Array>::retain(WiFiManagerGetRetryIntervalsDim());
        m->retryIntervalsLpas = Ref<tessel::prim::Array>::retain(WiFiManagerGetRetryIntervalsLpas());
        // The list and the schedule start as a pair and must agree; the lock tests expect both to
        // move together.
        m->retryIntervals = m->retryIntervalsInactive;
        m->retrySchedule = kWiFiRetryScheduleInactive;
        // Work performed on this loop waits until the test pumps it with drainRunLoop.
        m->runLoop = &tessel::runloop::RunLoop::current();
        m->runLoopMode = tessel::runloop::kDefaultMode;
        int t = 0;
        ASSERT_EQ(tessel::notify::registerCheck(kAppStateName, &t), tessel::notify::kOK);
        m->appStateToken = t;
        ASSERT_EQ(tessel::notify::registerCheck(kLockStateName, &t), tessel::notify::kOK);
        m->lockToken = t;
        ASSERT_EQ(tessel::notify::registerCheck(kDisplayName, &t), tessel::notify::kOK);
        m->displayToken = t;
        // The observer captures this fixture, so TearDown has to remove it before the fixture
        // goes.
        WiFiManagerSetCommandObserverForTesting([this](const WiFiManagerCommand& c) { sent.push_back(record(c)); });
    }

    void TearDown() override {
        WiFiManagerSetCommandObserverForTesting({});
        m->runLoop = nullptr; // nothing was scheduled
        m->deviceManagers.clear();
        m->devices.clear();
        m = nullptr;
    }

    // The returned pointer is borrowed: the local references end on return, and the manager's list
    // keeps the object until TearDown clears it.
    WiFiDeviceManager* addDeviceManager(const char* name) {
        auto device = tessel::prim::make<WiFiDevice>();
        device->bsdName = tessel::prim::str(name);
        auto dm = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
        // An ASSERT cannot be used here, since it returns void from a function that returns a
        // pointer.
        EXPECT_TRUE(dm);
        m->devices.add(device.get());
        m->deviceManagers.add(dm.get());
        return dm.get();
    }

    // The kind alone decides how the untyped argument is read, so a kind added to the wrong case
    // would read memory of another type.
    static SentCommand record(const WiFiManagerCommand& c) {
        SentCommand s;
        s.kind = c.kind;
        s.hasArgument = c.argument != nullptr;
        switch (c.kind) {
        case 8: case 13: case 16: case 26: case 27: case 54:
            // A null argument leaves value at 0; hasArgument tells it from a real 0.
            if (c.argument) s.value = *static_cast<const int32_t*>(c.argument);
            break;
        case 59:
            if (c.argument) s.value = static_cast<int64_t>(*static_cast<const uint64_t*>(c.argument));
            break;
        case 63:
            // A void pointer cannot be cast dynamically, so it first becomes a Value; one that is
            // no Number leaves 0.
            if (auto* n = dynamic_cast<const tessel::prim::Number*>(static_cast<const tessel::prim::Value*>(c.argument)))
                s.value = n->int64Value();
            break;
        case 64: case 66: case 68:
            // These kinds carry the number in the pointer itself, so a 0 shows up as hasArgument
            // false.
            s.value = reinterpret_cast<intptr_t>(c.argument);
            break;
        case 9: case 57: case 77: case 78: {
            auto* str = static_cast<const tessel::prim::String*>(c.argument);
            s.text = str ? str->value() : "<null>";
            break;
        }
        default:
            break;
        }
        return s;
    }

    std::vector<int32_t> kinds() const {
        std::vector<int32_t> k;
        for (const auto& s : sent) k.push_back(s.kind);
        return k;
    }
    int count(int32_t kind) const {
        int n = 0;
        for (const auto& s : sent) n += s.kind == kind ? 1 : 0;
        return n;
    }
    // The last command of `kind`; a kind of -1 when none was sent.
    SentCommand last(int32_t kind) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->kind == kind) return *it;
        // Its value is 0 as well, so a test expecting value 0 must check the kind too.
        SentCommand none;
        none.kind = -1;
        return none;
    }

    static void setState(int token, uint64_t value) {
        // A failure here returns from this helper, not from the test that called it.
        ASSERT_EQ(tessel::notify::setState(token, value), tessel::notify::kOK);
    }
    static bool logContains(const std::string& text) {
        return WiFiLoggingCopyBufferText().find(text) != std::string::npos;
    }
    static size_t logCount(const std::string& text) {
        std::string all = WiFiLoggingCopyBufferText();
        size_t n = 0;
        // The search resumes after the whole match, so overlapping matches count once: "aa" in
        // "aaa" gives 1.
        for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++n;
        return n;
    }
    // Runs the test thread's run loop until what was performed on it ran.
    void drainRunLoop() {
        bool done = false;
        m->runLoop->perform([&] { done = true; });
        m->runLoop->wakeUp();
        // The limit keeps a stuck loop from hanging the run; the helper reports no timeout, so the
        // caller's next expectations have to show it.
        m->runLoop->runUntil([&] { return done; }, std::chrono::seconds(5));
    }

    Ref<WiFiManager> m;
    // In the order sent. Tests clear it between phases so that count() and last() cover the latest
    // phase.
    std::vector<SentCommand> sent;
};

} // namespace fanout_test
