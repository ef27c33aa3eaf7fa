// The stack wrapper: start and stop, the stack thread's wake-ups, completion
// flags, packet delivery under the lock, sleep and wake.
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/tests/runtime_test_support.h"
#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/runtime/zb_stack_init.h"
#include "bluetooth/stack/runtime/zb_stack_wrapper.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

using namespace kelp_rt_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool lockFreeWithin(std::chrono::milliseconds wait) { return ZB_StackLock_IsFreeWithin(uint32_t(wait.count())); }

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// ---- Start and stop ------------------------------------------------------------

std::atomic<int> customizations{0};
std::atomic<bool> configRanOnStackLoop{false};
ZB_StaticSettingsCompletion pendingCompletion = nullptr;
std::atomic<ZB_STATUS> hookStatus{ZB_OK};

void countCustomization() { customizations.fetch_add(1); }

void finishConfiguration(ZB_DispatchArg*) {
    configRanOnStackLoop = currentThreadName() == "StackLoop";
    pendingCompletion(ZB_OK);
}

// Like the stack manager's hook: the configuration finishes later, on the
// stack thread.
ZB_STATUS deferredConfigHook(ZB_StaticSettingsCompletion completion, void*) {
    if (hookStatus != ZB_OK) return hookStatus;
    pendingCompletion = completion;
    ZB_DispatchHandle h;
    return ZB_Dispatch_RegisterTimedFunc(finishConfiguration, nullptr, 3, &h);
}

ZB_STATUS failingCompletionHook(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_HCI_RESET_FAILURE);
    return ZB_OK;
}

std::atomic<int> immediateRuns{0};
std::atomic<int> longRuns{0};
std::atomic<int> shortRuns{0};

class StackWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        immediateRuns = 0;
        longRuns = 0;
        shortRuns = 0;
        hookStatus = ZB_OK;
        // Counted from this test's start, not the program's.
        customizations = 0;
        configRanOnStackLoop = false;
        ZB_Stack_SetStaticSettingsHook(deferredConfigHook, nullptr);
    }
    void TearDown() override {
        if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
    }
    void start() {
        ASSERT_EQ(ZB_StackWrapper_Init(1, countCustomization), ZB_OK);
        ASSERT_TRUE(ZB_StackWrapper_IsRunning());
    }
};

TEST_F(StackWrapperTest, InitWaitsForTheConfigurationOnTheStackThread) {
    const int before = customizations.load();
    const auto t0 = Clock::now();
    start();
    // The configuration ran 3 ticks later on "StackLoop", and Init waited.
    EXPECT_TRUE(configRanOnStackLoop);
    EXPECT_GE(Clock::now() - t0, 250ms);
    EXPECT_EQ(customizations.load(), before + 1);
    EXPECT_FALSE(ZB_MemZone_IsAbsent());
    EXPECT_TRUE(lockFreeWithin(2s));

    // Terminate while the stack thread waits with no deadline.
    const auto t1 = Clock::now();
    ZB_StackWrapper_Terminate();
    EXPECT_LT(Clock::now() - t1, 2s);
    EXPECT_FALSE(ZB_StackWrapper_IsRunning());
    EXPECT_TRUE(ZB_MemZone_IsAbsent());
    EXPECT_TRUE(lockFreeWithin(2s));

    // A later start (after a power cycle) begins from scratch.
    configRanOnStackLoop = false;
    start();
    EXPECT_TRUE(configRanOnStackLoop);
    EXPECT_EQ(customizations.load(), before + 2);
}

TEST_F(StackWrapperTest, StackThreadPriorityFitsItsPolicy) {
    start();
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    EXPECT_EQ(log.find("Failed pthread_attr_setschedparam"), std::string::npos) << log;
}

void countImmediate(ZB_DispatchArg*) { immediateRuns.fetch_add(1); }
void countLong(ZB_DispatchArg*) { longRuns.fetch_add(1); }
void countShort(ZB_DispatchArg*) { shortRuns.fetch_add(1); }

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_F(StackWrapperTest, WorkQueuedFromAnotherThreadRunsAtOnce) {
    start();
    std::this_thread::sleep_for(50ms); // the stack thread is idle, no deadline
    const auto t0 = Clock::now();
    ZB_StackLock_Acquire();
    ZB_DispatchHandle h;
    ASSERT_EQ(ZB_Dispatch_RegisterFunc(countImmediate, nullptr, &h), ZB_OK);
    ZB_StackLock_Release();
    ASSERT_TRUE(waitUntil([] { return immediateRuns.load() == 1; }, 2s));
    EXPECT_LT(Clock::now() - t0, 500ms);
}

TEST_F(StackWrapperTest, NearerDeadlineReplacesTheRemainingWait) {
    start();
    ZB_DispatchHandle h1, h2;
    ZB_StackLock_Acquire();
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(countLong, nullptr, 300, &h1), ZB_OK); // 30 s
    ZB_StackLock_Release();
    std::this_thread::sleep_for(50ms);
    const auto t0 = Clock::now();
    ZB_StackLock_Acquire();
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(countShort, nullptr, 2, &h2), ZB_OK); // 200 ms
    ZB_StackLock_Release();
    ASSERT_TRUE(waitUntil([] { return shortRuns.load() == 1; }, 3s));
    EXPECT_LT(Clock::now() - t0, 1500ms);
    EXPECT_EQ(longRuns.load(), 0);
    ZB_StackLock_Acquire();
    EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(h1));
    ZB_StackLock_Release();
}

TEST_F(StackWrapperTest, FailuresDuringInitAreFatal) {
    setInternalBuild(false);
    EXPECT_EXIT(
        {
            mirrorLogToStderr();
            hookStatus = ZB_STATUS_INTERNAL_ERROR;
            ZB_StackWrapper_Init(1, nullptr);
        },
        ::testing::KilledBySignal(SIGABRT),
        "ZB_BT_Device_Config failed(.|\n)*crashing \\{ build: release, reason: 105 \\}");
    EXPECT_EXIT(
        {
            mirrorLogToStderr();
            ZB_Stack_SetStaticSettingsHook(failingCompletionHook, nullptr);
            ZB_StackWrapper_Init(1, nullptr);
        },
        ::testing::KilledBySignal(SIGABRT), "crashing \\{ build: release, reason: 631 \\}");
}

// ---- Start-up table ----------------------------------------------------------------

// Layers that note what the start-up asked of them; the bring-up of the real
// layers is not part of the runtime.
std::vector<bool> bringUps;
int terminations = 0;
std::vector<ZB_STATUS> initDone;
void* hookContext = nullptr;

ZB_STATUS noteBringUp(bool synchronous) {
    bringUps.push_back(synchronous);
    return ZB_OK;
}
void noteTerminate() { terminations++; }
ZB_STATUS noDefaultConfig(ZB_DeviceConfigCompletion) { return ZB_STATUS_INTERNAL_ERROR; }
void noteInitDone(ZB_STATUS status) { initDone.push_back(status); }
void noTimer(uint32_t) {}
void ignoreConfig(ZB_STATUS) {}
ZB_STATUS noteHookContext(ZB_StaticSettingsCompletion, void* context) {
    hookContext = context;
    return ZB_OK;
}

const ZB_STACK_LAYERS kNotingLayers{noteBringUp, noteTerminate, noDefaultConfig};

class StackInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        bringUps.clear();
        terminations = 0;
        initDone.clear();
        hookContext = nullptr;
        ZB_StackLock_Acquire();
    }
    void TearDown() override {
        ZB_BT_Stack_Terminate();
        ZB_Stack_SetLayers(nullptr);
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
        ZB_StackLock_Release();
    }
};

// Without layers the start-up ends at once and says so, once.
TEST_F(StackInitTest, WithoutLayersTheCompletionComesAtOnce) {
    ASSERT_EQ(Stack_Init(noteInitDone, noTimer, nullptr), ZB_OK);
    EXPECT_EQ(initDone, std::vector<ZB_STATUS>{ZB_OK});
    EXPECT_FALSE(ZB_MemZone_IsAbsent());
    Stack_InitComplete();
    EXPECT_EQ(initDone.size(), 1u);
}

// The layers come up synchronously exactly when nobody waits for a
// completion; their one report of the end reaches the caller once.
TEST_F(StackInitTest, LayersComeUpAsTheCallerWaitsAndReportTheEndOnce) {
    ZB_Stack_SetLayers(&kNotingLayers);
    ASSERT_EQ(Stack_Init(noteInitDone, noTimer, nullptr), ZB_OK);
    EXPECT_EQ(bringUps, std::vector<bool>{false});
    EXPECT_TRUE(initDone.empty());
    Stack_InitComplete();
    Stack_InitComplete();
    EXPECT_EQ(initDone, std::vector<ZB_STATUS>{ZB_OK});

    ASSERT_EQ(Stack_Init(nullptr, noTimer, nullptr), ZB_OK);
    EXPECT_EQ(bringUps, (std::vector<bool>{false, true}));
    ZB_BT_Stack_Terminate();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(ZB_MemZone_IsAbsent());
}

// The device configuration's answers: a missing completion, no bring-up and
// no hook, and a hook that gets the context it was installed with.
TEST_F(StackInitTest, DeviceConfigAnswers) {
    EXPECT_EQ(ZB_BT_Device_Config(nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_BT_Device_Config(ignoreConfig), ZB_STATUS_NOT_INITIALIZED);
    ZB_Stack_SetLayers(&kNotingLayers);
    EXPECT_EQ(ZB_BT_Device_Config(ignoreConfig), ZB_STATUS_INTERNAL_ERROR);
    int context = 0;
    ZB_Stack_SetStaticSettingsHook(noteHookContext, &context);
    EXPECT_EQ(ZB_BT_Device_Config(ignoreConfig), ZB_OK);
    EXPECT_EQ(hookContext, &context);
}

// ---- Completion flags ------------------------------------------------------------

TEST(WaitFlagTest, AlreadySetFlagReturnsAtOnceAndIsCleared) {
    uint8_t flag = 0;
    ASSERT_EQ(ZB_StackWrapper_SignalFlag(&flag), ZB_OK);
    const auto t0 = Clock::now();
    EXPECT_EQ(ZB_StackWrapper_WaitFlag(&flag, 5), ZB_OK);
    EXPECT_LT(Clock::now() - t0, 50ms);
    EXPECT_EQ(flag, 0);
}

// Waits on its own thread, so that a wait that never ends fails the case
// instead of holding the program; the flag lives as long as that thread.
std::optional<ZB_STATUS> waitFlagWithin(const std::shared_ptr<uint8_t>& flag, uint32_t timeoutSeconds,
                                        std::chrono::seconds bound) {
    auto answer = std::make_shared<std::promise<ZB_STATUS>>();
    std::future<ZB_STATUS> done = answer->get_future();
    std::thread([flag, timeoutSeconds, answer] { answer->set_value(ZB_StackWrapper_WaitFlag(flag.get(), timeoutSeconds)); })
        .detach();
    if (done.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return done.get();
}

TEST(WaitFlagTest, TimeoutAnswers150AndLeavesTheFlag) {
    auto flag = std::make_shared<uint8_t>(0);
    const auto t0 = Clock::now();
    const std::optional<ZB_STATUS> status = waitFlagWithin(flag, 1, 10s);
    ASSERT_TRUE(status) << "a wait of one second still waits after ten";
    EXPECT_EQ(*status, ZB_STACKWRAPPER_TIMEOUT);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(*flag, 0);
}

TEST(WaitFlagTest, SignalFromAnotherThreadEndsAnUnlimitedWait) {
    auto flag = std::make_shared<uint8_t>(0);
    std::thread t([flag] {
        std::this_thread::sleep_for(100ms);
        ZB_StackWrapper_SignalFlag(flag.get());
    });
    const std::optional<ZB_STATUS> status = waitFlagWithin(flag, 0, 10s);
    t.join();
    ASSERT_TRUE(status) << "the signalled flag did not end the wait within ten seconds";
    EXPECT_EQ(*status, ZB_OK);
    EXPECT_EQ(*flag, 0);
}

// ---- Packet delivery -------------------------------------------------------------

struct Delivered {
    uint8_t type;
    std::vector<uint8_t> bytes;
    bool lockHeld;
};
std::vector<Delivered> delivered;
std::vector<ZB_RxPacketRecord*> returned;
bool lockFreeAtReturn = true;

std::vector<std::future<void>> probes;

// Called with the stack lock held: a probe thread cannot take it (the probe
// finishes once the lock is released).
void rxSink(uint8_t type, const uint8_t* bytes, uint16_t length) {
    probes.push_back(std::async(std::launch::async, [] {
        ZB_StackLock_Acquire();
        ZB_StackLock_Release();
    }));
    const bool held = probes.back().wait_for(30ms) == std::future_status::timeout;
    delivered.push_back({type, std::vector<uint8_t>(bytes, bytes + length), held});
}

void recordSink(ZB_RxPacketRecord* r) {
    // Every packet was delivered before the first record goes back.
    EXPECT_EQ(delivered.size(), 3u);
    lockFreeAtReturn = lockFreeAtReturn && lockFreeWithin(2s);
    returned.push_back(r);
}

TEST(DeliverPacketsTest, DeliversInOrderUnderOneLockThenReturnsRecords) {
    ZB_HCIIfc_SetRxSink(rxSink);
    ZB_USB_SetRxRecordSink(recordSink);
    const uint8_t ev[] = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    const uint8_t acl[] = {0x01, 0x20, 0x02, 0x00, 0xAA, 0xBB};
    const uint8_t ev2[] = {0x13, 0x00};
    ZB_RxPacketRecord r1{ZB_HCI_PKT_EVENT, ev, sizeof ev};
    ZB_RxPacketRecord r2{ZB_HCI_PKT_ACL, acl, sizeof acl};
    ZB_RxPacketRecord r3{ZB_HCI_PKT_EVENT, ev2, sizeof ev2};
    ZB_RxPacketRecord* records[] = {&r1, &r2, &r3};
    ASSERT_EQ(ZB_StackWrapper_DeliverPackets(records, 3), ZB_OK);
    for (auto& p : probes) p.wait();

    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].type, ZB_HCI_PKT_EVENT);
    EXPECT_EQ(delivered[0].bytes, std::vector<uint8_t>(ev, ev + sizeof ev));
    EXPECT_EQ(delivered[1].type, ZB_HCI_PKT_ACL);
    EXPECT_EQ(delivered[1].bytes, std::vector<uint8_t>(acl, acl + sizeof acl));
    EXPECT_EQ(delivered[2].bytes, std::vector<uint8_t>(ev2, ev2 + sizeof ev2));
    for (const auto& d : delivered) EXPECT_TRUE(d.lockHeld);
    EXPECT_EQ(returned, (std::vector<ZB_RxPacketRecord*>{&r1, &r2, &r3}));
    EXPECT_TRUE(lockFreeAtReturn);

    // No records: only the lock is taken and released.
    delivered.clear();
    returned.clear();
    EXPECT_EQ(ZB_StackWrapper_DeliverPackets(nullptr, 0), ZB_OK);
    EXPECT_EQ(ZB_StackWrapper_DeliverPackets(records, -1), ZB_OK);
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(returned.empty());
    EXPECT_TRUE(lockFreeWithin(2s));
    ZB_HCIIfc_SetRxSink(nullptr);
    ZB_USB_SetRxRecordSink(nullptr);
}

// ---- Sleep and wake ----------------------------------------------------------------

std::atomic<ZB_STATUS> sleepAnswer{ZB_OK};
ZB_STATUS answerSleep(void) { return sleepAnswer; }
ZB_STATUS ok(void) { return ZB_OK; }
ZB_STATUS noCapture(uint32_t) { return ZB_OK; }
const HciDriver_t kDriver = {0, "USB", "auto", nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, noCapture, nullptr, nullptr};
const HciTransport_t kTransport = {0, "USB", ok, ok, ok, nullptr, nullptr, nullptr,
                                   nullptr, answerSleep, nullptr, nullptr, nullptr};

TEST(SleepTest, PrepareSleepAnswersTheTransport) {
    ZB_Transport_Install(&kDriver, &kTransport);
    ASSERT_EQ(ZB_Transport_Select(nullptr, nullptr), ZB_OK);
    sleepAnswer = ZB_BUSY_FAIL;
    EXPECT_EQ(ZB_StackWrapper_PrepareSleep(), ZB_BUSY_FAIL);
    sleepAnswer = ZB_OK;
    EXPECT_EQ(ZB_StackWrapper_PrepareSleep(), ZB_OK);
    EXPECT_EQ(ZB_StackWrapper_Wake(true), ZB_OK);
    EXPECT_EQ(ZB_StackWrapper_Wake(false), ZB_OK);
    ZB_Transport_Install(nullptr, nullptr);
}

std::vector<std::string> sleepNotes;
void noteSleep(void) { sleepNotes.push_back("sleep"); }
void noteWake(bool wokenByBluetooth) { sleepNotes.push_back(wokenByBluetooth ? "woken by Bluetooth" : "woken"); }

// The trace hears of every sleep and wake, and whether Bluetooth woke the host.
TEST(SleepTest, SleepAndWakeAreNotedWithWhatWokeTheHost) {
    ZB_Transport_Install(&kDriver, &kTransport);
    ASSERT_EQ(ZB_Transport_Select(nullptr, nullptr), ZB_OK);
    sleepAnswer = ZB_OK;
    sleepNotes.clear();
    ZB_StackWrapper_SetSleepNotes(noteSleep, noteWake);
    EXPECT_EQ(ZB_StackWrapper_PrepareSleep(), ZB_OK);
    EXPECT_EQ(ZB_StackWrapper_Wake(false), ZB_OK);
    EXPECT_EQ(ZB_StackWrapper_PrepareSleep(), ZB_OK);
    EXPECT_EQ(ZB_StackWrapper_Wake(true), ZB_OK);
    HciTrace_InstallHooks();
    ZB_Transport_Install(nullptr, nullptr);
    EXPECT_EQ(sleepNotes, (std::vector<std::string>{"sleep", "woken", "sleep", "woken by Bluetooth"}));
}

} // namespace
