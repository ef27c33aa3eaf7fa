// The completion slot, vendor-command waits and the restart path. Restarts
// and error events are recorded instead of ending the process; a caller of
// fatalRestart stays parked, so those calls run on threads of their own.
#include "bluetooth/server/core/fault_recovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/driver.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp {

// Writes StackManager's members directly, so a case can start from a chosen state without the
// events that normally lead there. The state is set under stateMutex_, but the pending restart
// fields are written without a lock, so set them before another thread could be using them.
struct StackManagerTestAccess {
    static void setState(StackManager* m, uint32_t state) {
        MutexGuard guard(m->stateMutex_);
        m->state_ = state;
    }
    static void setPendingRestart(StackManager* m, uint32_t reason, const std::string& context) {
        m->pendingRestartReason_ = reason;
        m->pendingRestartContext_ = context;
    }
};

namespace {

using namespace std::chrono_literals;

// Holds what the two test hooks receive: events as kind, code and text, restarts as reason and
// context. The hooks run on whichever thread hits the fault, so both vectors are touched only with
// the mutex held.
struct Recorder {
    std::mutex mutex;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> events;
    std::vector<std::pair<uint32_t, std::string>> restarts;

    // Takes the mutex itself, and std::mutex is not recursive, so don't call this while holding
    // it. That is why cases first poll for the restart and lock only afterwards to look at the
    // entries.
    size_t restartCount() {
        std::lock_guard<std::mutex> g(mutex);
        return restarts.size();
    }
};

class FaultRecoveryTest : public ::testing::Test {
protected:
    // Both hooks capture this fixture, so TearDown has to take them out before recorder_ is
    // destroyed. The slot belongs to the whole process and is reset here so that no completion
    // from an earlier case is left in it.
    void SetUp() override {
        SetErrorEventSinkForTesting([this](uint32_t kind, uint32_t code, const std::string& text) {
            std::lock_guard<std::mutex> g(recorder_.mutex);
            recorder_.events.emplace_back(kind, code, text);
        });
        SetRestartHandlerForTesting([this](uint32_t reason, const std::string& context) {
            std::lock_guard<std::mutex> g(recorder_.mutex);
            recorder_.restarts.emplace_back(reason, context);
        });
        // A short timeout lets a wait that nobody completes run out well within the 3 s that
        // waitForRestarts allows.
        SetCompletionTimeoutMsForTesting(100);
        ProcessCompletionSlot().reset();
    }
    void TearDown() override {
        SetErrorEventSinkForTesting(nullptr);
        SetRestartHandlerForTesting(nullptr);
        SetCompletionTimeoutMsForTesting(kCompletionTimeoutMs);
    }
    // Runs `fn` on a thread that may stay parked for good.
    void detached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }
    // A restart runs once a process, parks the thread that asked for it and
    // leaves the stack manager as the fault found it, and the controller is
    // made once a process: a case that restarts or makes the controller runs
    // in a process of its own.
    static void inFreshProcess(const std::function<void()>& body) { testing::inFreshProcess(body); }
    // Polls until at least n restarts are recorded and gives false after 3 s. Wrap it in
    // ASSERT_TRUE before reading restarts[0], which would be out of range if none came. Extra
    // restarts also satisfy it, so a case that allows exactly one must check the count itself.
    bool waitForRestarts(size_t n) {
        return tessel::testing::waitFor([&] { return recorder_.restartCount() >= n; }, 3s);
    }

    Recorder recorder_;
};

TEST_F(FaultRecoveryTest, SlotCompletedBeforeOrDuringTheWaitAnswersItsStatus) {
    CompletionSlot& slot = ProcessCompletionSlot();
    // Completed before the wait starts.
    slot.arm();
    // No thread is waiting yet, so the slot has to remember the completion and its status. The
    // wait below then finds 707 at once instead of using up its 1000 ms.
    slot.complete(707);
    ZB_STATUS status = 0;
    EXPECT_TRUE(slot.waitFor(1000, &status));
    EXPECT_EQ(status, 707);

    // Completed from another thread while waiting.
    slot.arm();
    // The sleep makes it likely that the main thread is already inside waitFor when the completion
    // comes. The checks hold in either order, so a slow machine can't make the case fail.
    std::thread completer([&] {
        std::this_thread::sleep_for(30ms);
        slot.completeWithValue(ZB_OK, -42);
    });
    EXPECT_TRUE(slot.waitFor(2000, &status));
    completer.join();
    EXPECT_EQ(status, ZB_OK);
    EXPECT_EQ(slot.value, -42);

    // Never completed.
    slot.arm();
    // Arming again must discard the previous completion; otherwise this wait would succeed with
    // the old result.
    EXPECT_FALSE(slot.waitFor(50, &status));
}

TEST_F(FaultRecoveryTest, SynchronousTimeoutReportsAndRestartsWith9500) {
    inFreshProcess([&] {
        ProcessCompletionSlot().arm();
        // The slot is armed and nobody completes it, so the wait times out and ends in the restart
        // path, where its thread stays parked.
        detached([] { StackManager::waitForCompletion(); });
        ASSERT_TRUE(waitForRestarts(1));
        std::lock_guard<std::mutex> g(recorder_.mutex);
        EXPECT_EQ(recorder_.restarts[0], std::make_pair(kRestartReasonSyncTimeout, std::string()));
        // Only the restart was waited for, so this check also requires the event to be reported
        // before the restart.
        ASSERT_EQ(recorder_.events.size(), 1u);
        EXPECT_EQ(std::get<0>(recorder_.events[0]), kErrorSyncOperationTimeout);
    });
}

TEST_F(FaultRecoveryTest, TwoFaultsRunTheRestartWorkOnce) {
    inFreshProcess([&] {
        std::atomic<int> returned{0};
        for (int i = 0; i < 2; ++i) {
            detached([&returned, i] {
                // Either thread may get there first, so the case checks only how many restarts ran
                // and not which reason won.
                StackManager::instance()->fatalRestart(i == 0 ? kRestartReasonHciStall : kRestartReasonPcie, "x");
                returned.fetch_add(1); // never reached
            });
        }
        ASSERT_TRUE(waitForRestarts(1));
        // The first restart may be recorded before the second thread has even asked. The pause
        // gives a wrong second restart time to show up.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(recorder_.restartCount(), 1u);
        EXPECT_EQ(returned.load(), 0);
    });
}

TEST_F(FaultRecoveryTest, VendorCommandCompletedBeforeTheWaitReturnsAtOnce) {
    inFreshProcess([&] {
        BluetoothController* controller = BluetoothController::create(2000);
        ASSERT_NE(controller, nullptr);
        controller->markPending(kVscHdrControl);
        VscCommandCompleted(705, kVscHdrControl);
        EXPECT_FALSE(controller->isPending(kVscHdrControl));
        EXPECT_EQ(VscSendAndWait(kVscHdrControl), 705);
        EXPECT_EQ(recorder_.restartCount(), 0u);
    });
}

TEST_F(FaultRecoveryTest, VendorCommandCompletedWhileWaiting) {
    inFreshProcess([&] {
        BluetoothController* controller = BluetoothController::create(2000);
        // Replaces the 100 ms from SetUp, so that a completer delayed on a busy machine doesn't
        // turn into a stall.
        SetCompletionTimeoutMsForTesting(2000);
        controller->markPending(kVscLteCoex);
        std::thread completer([] {
            std::this_thread::sleep_for(30ms);
            VscCommandCompleted(ZB_OK, kVscLteCoex);
        });
        EXPECT_EQ(VscSendAndWait(kVscLteCoex), ZB_OK);
        completer.join();
    });
}

TEST_F(FaultRecoveryTest, VendorCommandStallRestartsWith3602AndItsName) {
    inFreshProcess([&] {
        BluetoothController* controller = BluetoothController::create(2000);
        controller->markPending(kVscHdrControl);
        // The command is marked pending and never completed, so this wait can end only in the
        // stall path.
        detached([] { VscSendAndWait(kVscHdrControl); });
        ASSERT_TRUE(waitForRestarts(1));
        std::lock_guard<std::mutex> g(recorder_.mutex);
        EXPECT_EQ(recorder_.restarts[0].first, kRestartReasonVscStall);
        // Without firmware core-dump capture the restart carries no context.
        EXPECT_EQ(recorder_.restarts[0].second, "");
        ASSERT_FALSE(recorder_.events.empty());
        EXPECT_EQ(std::get<0>(recorder_.events[0]), kErrorVscStall);
        // The event's code is the command itself, which identifies the stalled command even though
        // the restart context is empty.
        EXPECT_EQ(std::get<1>(recorder_.events[0]), uint32_t(kVscHdrControl));
    });
}

TEST_F(FaultRecoveryTest, HardwareErrorsRestartWithTheirReason) {
    inFreshProcess([&] {
        // Codes 0 and 240 to 244 have reasons of their own. The others listed share 648, including
        // 239 and 246 on either side of the special range. Code 245 is left out because it marks a
        // core dump; it is checked by name below.
        struct Case {
            uint8_t code;
            uint32_t reason;
        } cases[] = {{0, 642}, {240, 643}, {241, 644}, {242, 645}, {243, 646}, {244, 647}, {246, 648}, {255, 648},
                     {1, 648}, {239, 648}};
        // The code is printed as an int because a uint8_t would be streamed as a character.
        for (const Case& c : cases) EXPECT_EQ(DescribeHardwareError(c.code).restartReason, c.reason) << int(c.code);
        EXPECT_STREQ(DescribeHardwareError(245).name, "Core dump");

        // This call returns once the restart is recorded, so it needs no thread of its own and no
        // polling.
        StackManager::instance()->handleHardwareError(241);
        std::lock_guard<std::mutex> g(recorder_.mutex);
        ASSERT_EQ(recorder_.restarts.size(), 1u);
        EXPECT_EQ(recorder_.restarts[0], std::make_pair(uint32_t(644), std::string()));
        ASSERT_FALSE(recorder_.events.empty());
        EXPECT_EQ(recorder_.events[0], std::make_tuple(uint32_t(kErrorHardwareError), uint32_t(241), std::string()));
    });
}

TEST_F(FaultRecoveryTest, CoreDumpEndWithoutPendingRestartUses65535) {
    inFreshProcess([&] {
        // Nothing has set a pending restart in this new process, so the end of the core dump falls
        // back to kRestartReasonNone.
        StackManager::instance()->handleHardwareError(245);
        std::lock_guard<std::mutex> g(recorder_.mutex);
        ASSERT_EQ(recorder_.restarts.size(), 1u);
        EXPECT_EQ(recorder_.restarts[0], std::make_pair(kRestartReasonNone, std::string()));
        EXPECT_EQ(std::get<0>(recorder_.events.at(0)), kErrorCoreDumpReceived);
    });
}

// A restart without a context names its controller core dump after the
// reason's status text, as every other place that prints a status does.
TEST_F(FaultRecoveryTest, ACoreDumpWithoutAContextIsNamedByTheReasonsStatusText) {
    inFreshProcess([&] {
        namespace dp = tessel::deviceports;
        namespace prim = tessel::prim;
        // The description has to be written before reload(), so that the traits are read from the
        // new content.
        ASSERT_TRUE(dp::writeDescription(*prim::dict({{"Traits", prim::dict({{"InternalBuild", true}})}})));
        tessel::devicetraits::reload();
        // Declared before the server, and so destroyed after it, because the handler writes to
        // both.
        std::mutex mutex;
        std::string dumpName;
        dp::DriverServer server("btdebug");
        server.registerMethod({.selector = 0, .scalarInputs = 1, .structureInputMax = 1024,
                               .handler = [&](const dp::MethodCall& c, dp::MethodOutput&) {
                                   std::lock_guard<std::mutex> g(mutex);
                                   dumpName.assign(c.structure.begin(), c.structure.end());
                                   return dp::kReturnSuccess;
                               }});
        server.publishService({.name = "BTDebug"});
        ASSERT_TRUE(server.start());
        auto debug = tessel::prefs::Domain::open(kDebugSettingsDomain).value();
        // The setting is stored and synchronized before applyFirmwareStreamLogging is called, so
        // that the call finds it.
        ASSERT_TRUE(debug->setValue("FWStreamLogging", prim::dict({{"FWCoreDumpEnable", "YES"}})));
        ASSERT_TRUE(debug->synchronize());
        DebugSettings::instance()->applyFirmwareStreamLogging(false);

        detached([] { StackManager::instance()->fatalRestart(kRestartReasonSyncTimeout, ""); });
        ASSERT_TRUE(waitForRestarts(1));
        std::lock_guard<std::mutex> g(mutex);
        // The name arrives with its terminating NUL, which the handler keeps because it copies the
        // whole structure input. The 18 characters of BD_HCI_STALL_ERROR therefore compare as 19
        // bytes.
        EXPECT_EQ(dumpName, std::string(ZB_StatusText(kRestartReasonSyncTimeout)) + '\0');
        // The check above would follow any change to the status text; this one pins the literal
        // name.
        EXPECT_EQ(dumpName, std::string("BD_HCI_STALL_ERROR") + '\0');
    });
}

TEST_F(FaultRecoveryTest, CoreDumpEndRestartsWithThePendingReason) {
    inFreshProcess([&] {
        // With a restart already pending, the end of the core dump must pass on both its reason
        // and its context.
        StackManagerTestAccess::setPendingRestart(StackManager::instance(), 621, "HCI_Reset");
        StackManager::instance()->handleHardwareError(245);
        std::lock_guard<std::mutex> g(recorder_.mutex);
        ASSERT_EQ(recorder_.restarts.size(), 1u);
        EXPECT_EQ(recorder_.restarts[0], std::make_pair(uint32_t(621), std::string("HCI_Reset")));
    });
}

TEST_F(FaultRecoveryTest, HciStallOutsideReadyOnlyLogs) {
    StackManagerTestAccess::setState(StackManager::instance(), STACK_BUSY);
    StackManager::instance()->handleHciStall(150, 0x0C03, 0);
    EXPECT_EQ(recorder_.restartCount(), 0u);
    // This case runs in the shared test process, so the state must not stay busy for later cases.
    StackManagerTestAccess::setState(StackManager::instance(), STACK_OFF);
}

TEST_F(FaultRecoveryTest, HciStallWhileReadyRestartsWith621) {
    inFreshProcess([&] {
        StackManagerTestAccess::setState(StackManager::instance(), STACK_READY);
        detached([] { StackManager::instance()->handleHciStall(150, 0x0C03, 0x12); });
        ASSERT_TRUE(waitForRestarts(1));
        std::lock_guard<std::mutex> g(recorder_.mutex);
        EXPECT_EQ(recorder_.restarts[0].first, kRestartReasonHciStall);
        ASSERT_FALSE(recorder_.events.empty());
        EXPECT_EQ(std::get<0>(recorder_.events[0]), kErrorHciStall);
        // The code packs the third argument above the 16 bits of the second: 0x12 and 0x0C03 give
        // 0x120C03.
        EXPECT_EQ(std::get<1>(recorder_.events[0]), (0x12u << 16) | 0x0C03u);
    });
}

// Once a process: the case runs in one of its own.
TEST_F(FaultRecoveryTest, ReportErrorOnceReportsOnlyTheFirst) {
    inFreshProcess([&] {
        StackManager::instance()->reportErrorOnce(kErrorChipBootFailure, 0, "chip boot failure");
        // The second report has a different kind and is still dropped, so the limit covers all
        // kinds together and not each one separately.
        StackManager::instance()->reportErrorOnce(kErrorPcieFatal, 0, "again");
        std::lock_guard<std::mutex> g(recorder_.mutex);
        ASSERT_EQ(recorder_.events.size(), 1u);
        EXPECT_EQ(std::get<2>(recorder_.events[0]), "chip boot failure");
    });
}

} // namespace
} // namespace kelp
