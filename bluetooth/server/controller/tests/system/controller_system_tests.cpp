// The controller object over a running stack and the simulated controller
// playing a chipset: the start-up vendor commands (the LE connection
// manager's each waiting for its answer), statistics reads, a
// command the chip lacks, a stalled command, a failed Command Status and two
// LE meta commands outstanding at once; then, for a chipset of each family,
// the same object end to end with a peer on the air: start-up, statistics
// after ACL traffic, vendor events sent on request reaching listeners, and
// commands the chip lacks leaving nothing on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/vsc/tests/system/peer_host.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/base/paths.h"
#include "platform/deviceports/driver.h"
#include "platform/log/log.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
namespace paths = tessel::paths;
namespace dp = tessel::deviceports;

class ControllerSystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (started_) EXPECT_EQ(StackManager::instance()->stop(), ZB_OK);
        SetCompletionTimeoutMsForTesting(kCompletionTimeoutMs);
        SetRestartHandlerForTesting(nullptr);
        SetErrorEventSinkForTesting(nullptr);
        unsetenv("BT_HCI_TRANSPORT");
        controller_.reset();
        peer_.reset();
    }

    // The simulated controller as `chipset`, and the stack started over it;
    // on the air when a peer is wanted.
    BluetoothController* start(uint32_t chipset, bool air = false) {
        std::vector<std::string> args{"--id", "vsc", "--address", "00:11:22:33:44:66", "--chipset",
                                      std::to_string(chipset)};
        if (!air) args.push_back("--no-air");
        controller_ = std::make_unique<HelperProcess>("btcontroller", args);
        EXPECT_TRUE(controller_->waitForLine("btcontroller ready"));
        const std::string value = "VIRT:VIRT:" + paths::resolve("dev/vsc").string();
        setenv("BT_HCI_TRANSPORT", value.c_str(), 1);
        SetRestartHandlerForTesting([this](uint32_t reason, const std::string&) {
            std::lock_guard<std::mutex> g(mutex_);
            restarts_.push_back(reason);
        });
        SetErrorEventSinkForTesting([](uint32_t, uint32_t, const std::string&) {});
        BluetoothController* controller = BluetoothController::create(chipset);
        EXPECT_EQ(StackManager::instance()->start(), ZB_OK);
        started_ = StackManager::instance()->getState() == STACK_READY;
        EXPECT_TRUE(started_);
        return controller;
    }

    bool control(std::vector<std::string> words) {
        std::vector<std::string> args{"--control", "vsc"};
        args.insert(args.end(), words.begin(), words.end());
        HelperProcess ctl("btcontroller", args);
        const std::string reply = ctl.readLine();
        // A control client that does not end is a fault of its own: killed.
        const int status = ctl.wait(20s);
        EXPECT_GE(status, 0) << "the controller's control client did not end within 20 s";
        return reply == "ok";
    }

    std::vector<uint32_t> restarts() {
        std::lock_guard<std::mutex> g(mutex_);
        return restarts_;
    }

    std::unique_ptr<HelperProcess> controller_;
    std::unique_ptr<HelperProcess> peer_;
    bool started_ = false;
    std::mutex mutex_;
    std::vector<uint32_t> restarts_;
};

TEST_F(ControllerSystemTest, StartUpDecidesTheCommandsAndItsVendorCommandsComplete) {
    BluetoothController* c = start(13);
    ASSERT_TRUE(started_);
    // The stack start handed the layer the chipset and built the table.
    EXPECT_EQ(ZB_VSC_CurrentChipset(), 13u);
    EXPECT_EQ(c->supportedCount(), 96u);
    // Start-up sent the HDR control and read the local HDR features.
    EXPECT_EQ(BluetoothController::hdrControlValue(), 1u);
    EXPECT_EQ(c->setHdrControl(1, true), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->readProprietaryLocalFeatures(true), BT_VSC_RESULT_OK);
    EXPECT_FALSE(c->isPending(kVscHdrControl));

    uint16_t profiling[4] = {};
    EXPECT_EQ(c->readProfilingStats(false, profiling), BT_VSC_RESULT_OK);
    EXPECT_EQ(profiling[0], 25);
    EXPECT_EQ(profiling[3], 25);
    BluetoothEnhancedProfilingStats enhanced{};
    EXPECT_EQ(c->readEnhancedProfilingStats(0, &enhanced), BT_VSC_RESULT_OK);
    EXPECT_TRUE(restarts().empty());
}

TEST_F(ControllerSystemTest, StatisticsTheChipLacksAnswerTwoAndSendNothing) {
    BluetoothController* c = start(8);
    ASSERT_TRUE(started_);
    // A command that went out would not be answered by this chip: with a
    // short limit it would stall and restart.
    SetCompletionTimeoutMsForTesting(500);
    uint32_t sw[4] = {9, 9, 9, 9};
    EXPECT_EQ(c->readTransportSwitchStats(sw), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(sw[0], 9u);
    EXPECT_EQ(c->clearTransportSwitchStats(), BT_VSC_RESULT_NOT_SUPPORTED);
    uint32_t power = 5;
    EXPECT_EQ(c->readPowerConsumption(&power), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(power, 5u);
    uint32_t detailed[14] = {};
    EXPECT_EQ(c->readDetailedProfileStats(detailed), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(c->isPending(kVscReadTransportSwitchStats));
    EXPECT_TRUE(restarts().empty());
    // A command the chip takes still works after the refusals.
    uint16_t profiling[4] = {};
    EXPECT_EQ(c->readProfilingStats(true, profiling), BT_VSC_RESULT_OK);
    EXPECT_EQ(profiling[1], 25);
}

TEST_F(ControllerSystemTest, PowerConsumptionAcceptedByStatusThenReported) {
    BluetoothController* c = start(0);
    ASSERT_TRUE(started_);
    uint32_t power = 0;
    EXPECT_EQ(c->readPowerConsumption(&power), BT_VSC_RESULT_OK);
    EXPECT_EQ(power, 10000u);
}

TEST_F(ControllerSystemTest, StalledCommandAnswersOneAndFreesTheMutex) {
    BluetoothController* c = start(8);
    ASSERT_TRUE(started_);
    SetCompletionTimeoutMsForTesting(300);
    ASSERT_TRUE(control({"drop", "0xfce2"}));
    uint16_t profiling[4] = {1, 1, 1, 1};
    EXPECT_EQ(c->readProfilingStats(false, profiling), BT_VSC_RESULT_FAILED);
    EXPECT_FALSE(c->isPending(kVscReadProfilingStats));
    // The stall still leads to the restart, from another thread.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !restarts().empty(); }, 10s));
    if (!restarts().empty()) EXPECT_EQ(restarts()[0], kRestartReasonVscStall);

    // The mutex is free: another thread takes it at once. (The daemon
    // restarts next, so no further command is tried over the stalled link.)
    std::atomic<bool> taken{false};
    std::thread other([&] {
        if (c->commandMutex().try_lock()) {
            taken = true;
            c->commandMutex().unlock();
        }
    });
    other.join();
    EXPECT_TRUE(taken.load());
    // A command the chip lacks still answers at once.
    uint32_t sw[4] = {};
    EXPECT_EQ(c->readTransportSwitchStats(sw), BT_VSC_RESULT_NOT_SUPPORTED);
}

TEST_F(ControllerSystemTest, FailedCommandStatusFailsTheCommand) {
    BluetoothController* c = start(0);
    ASSERT_TRUE(started_);
    // The simulator would accept the command; it is swallowed and the
    // controller's refusal (Command Disallowed) comes in its place, as the
    // transport hands events to HCI.
    ASSERT_TRUE(control({"drop", "0xfc00"}));
    std::atomic<bool> done{false};
    std::atomic<int32_t> answer{-1};
    uint32_t power = 77;
    std::thread caller([&] {
        answer = c->readPowerConsumption(&power);
        done = true;
    });
    const uint8_t refusal[] = {0x0F, 0x04, 0x0C, 0x01, 0x00, 0xFC};
    const bool answered = tessel::testing::waitFor(
        [&] {
            if (c->isPending(kVscGetPowerConsumption)) {
                StackLockGuard lock;
                ZB_HCI_EventReceived(refusal, sizeof refusal);
            }
            return done.load();
        },
        10s);
    caller.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer.load(), BT_VSC_RESULT_FAILED);
    EXPECT_TRUE(restarts().empty()) << "the refusal ended the wait, not the stall handling";
}

// The controller debug driver as a test publishes it: its log capture's
// enable (method 1) and disable (method 2), each call recorded.
class DebugDriverStandIn {
public:
    explicit DebugDriverStandIn(dp::Return enableAnswer) : server_("btdebug") {
        server_.registerMethod({.selector = 1, .scalarInputs = 2, .structureInputMax = 64,
                                .handler = [this, enableAnswer](const dp::MethodCall& c, dp::MethodOutput&) {
                                    std::lock_guard<std::mutex> g(mutex_);
                                    calls_.push_back("enable");
                                    scalars_ = c.scalars;
                                    pairs_ = c.structure.size() / 8;
                                    return enableAnswer;
                                }});
        server_.registerMethod({.selector = 2, .handler = [this](const dp::MethodCall&, dp::MethodOutput&) {
                                    std::lock_guard<std::mutex> g(mutex_);
                                    calls_.push_back("disable");
                                    return dp::kReturnSuccess;
                                }});
        server_.publishService({.name = "BTDebug"});
        EXPECT_TRUE(server_.start());
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_;
    }
    std::vector<uint64_t> scalars() {
        std::lock_guard<std::mutex> g(mutex_);
        return scalars_;
    }
    size_t pairs() {
        std::lock_guard<std::mutex> g(mutex_);
        return pairs_;
    }

private:
    dp::DriverServer server_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<uint64_t> scalars_;
    size_t pairs_ = 0;
};

// Streaming starts the driver's capture before the controller is asked and
// stops it after; a capture the driver refuses leaves the controller alone.
TEST_F(ControllerSystemTest, FirmwareLogStreamingRunsThroughTheDebugDriversCapture) {
    BluetoothController* c = start(13);
    ASSERT_TRUE(started_);
    {
        DebugDriverStandIn driver(dp::kReturnSuccess);
        EXPECT_EQ(c->setFirmwareLogStreaming(true, 4096, 2), BT_VSC_RESULT_OK);
        EXPECT_EQ(driver.calls(), std::vector<std::string>{"enable"});
        EXPECT_EQ(driver.scalars(), (std::vector<uint64_t>{4096, 2}));
        EXPECT_EQ(driver.pairs(), 3u) << "firmware, HCI and core dump logs";
        EXPECT_EQ(c->setFirmwareLogStreaming(false, 0, 0), BT_VSC_RESULT_OK);
        EXPECT_EQ(driver.calls(), (std::vector<std::string>{"enable", "disable"}));
        EXPECT_FALSE(c->isPending(kVscFirmwareLogStreaming));
    }
    {
        // Were the command sent, the swallowed answer would stall and restart.
        SetCompletionTimeoutMsForTesting(500);
        ASSERT_TRUE(control({"drop", "0xfd1c"}));
        DebugDriverStandIn driver(dp::kReturnNoResources);
        EXPECT_EQ(c->setFirmwareLogStreaming(true, 4096, 2), BT_VSC_RESULT_FAILED);
        EXPECT_EQ(driver.calls(), std::vector<std::string>{"enable"});
        EXPECT_FALSE(c->isPending(kVscFirmwareLogStreaming));
    }
    // Without the driver the controller is not asked either.
    EXPECT_EQ(c->setFirmwareLogStreaming(true, 4096, 2), BT_VSC_RESULT_OK);
    EXPECT_TRUE(restarts().empty());
}

TEST_F(ControllerSystemTest, TwoLeMetaCommandsOutstandingPairBySubOperation) {
    BluetoothController* c = start(8);
    ASSERT_TRUE(started_);
    // The first is not waited for: its completion is still on its way when
    // the second goes out under the same opcode.
    EXPECT_EQ(c->clearIrkList(false), BT_VSC_RESULT_OK);
    uint8_t capability = 0;
    EXPECT_EQ(c->readZoneMonitorCapability(&capability), BT_VSC_RESULT_OK);
    EXPECT_EQ(capability, 1) << "the answer of the zone monitor read, not the list clear's";
    EXPECT_EQ(c->clearIrkList(false), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->sendLeMetaFeatures(true), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->setZoneMonitorFeature(true), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->leMetaEnabledFeatures() & 0x10000u, 0x10000u);
    EXPECT_TRUE(restarts().empty());
}

// The LE connection manager's start commands go one at a time: each only
// once the one before it was answered. The controller swallows them and the
// test answers each in turn; a refusal ends its command's wait and the next
// command still goes.
TEST_F(ControllerSystemTest, LeStartCommandsEachWaitForTheAnswerBeforeTheNext) {
    BluetoothController* c = start(8);
    ASSERT_TRUE(started_);
    ASSERT_TRUE(control({"drop", "0xfce9"}));
    ASSERT_TRUE(control({"drop", "0xfce2"}));
    std::atomic<bool> done{false};
    std::thread sequence([&] {
        SendLeConnectionStartCommands(*c);
        done = true;
    });
    // Command Complete: a credit, the opcode, the status; the LE meta group
    // echoes its sub-operation after it.
    const struct {
        const char* name;
        uint32_t id;
        std::vector<uint8_t> answer;
    } steps[] = {
        {"LE meta features, refused", kVscLeMetaEnableFeatures, {0x0E, 0x05, 0x01, 0xE9, 0xFC, 0x0C, 0x01}},
        {"LE setting 12", kVscChangeLeSettings, {0x0E, 0x04, 0x01, 0xE2, 0xFC, 0x00}},
        {"TX/RX pairs", 82, {0x0E, 0x04, 0x01, 0xE2, 0xFC, 0x00}},
        {"AFH LE channels", 91, {0x0E, 0x04, 0x01, 0xE2, 0xFC, 0x00}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        const bool sent = tessel::testing::waitFor([&] { return c->isPending(steps[i].id); }, 10s);
        EXPECT_TRUE(sent) << "the command is not waiting for its answer";
        if (!sent) break;
        EXPECT_FALSE(done.load());
        for (size_t later = i + 1; later < std::size(steps); ++later)
            EXPECT_FALSE(c->isPending(steps[later].id)) << steps[later].name << " went before this one's answer";
        // Marked pending just before it goes out: answered until it is taken.
        EXPECT_TRUE(tessel::testing::waitFor(
            [&] {
                if (c->isPending(steps[i].id)) {
                    StackLockGuard lock;
                    ZB_HCI_EventReceived(steps[i].answer.data(), uint16_t(steps[i].answer.size()));
                }
                return !c->isPending(steps[i].id);
            },
            10s));
    }
    EXPECT_TRUE(tessel::testing::waitFor([&] { return done.load(); }, 10s));
    // Unanswered, a wait ends at the completion limit: the join is bounded.
    sequence.join();
    EXPECT_TRUE(restarts().empty()) << "every wait ended with its answer, none with the stall handling";
}

// The HDR reports arrive on the stack thread with the stack lock held; their
// handlers store on the link without taking the lock again.
TEST_F(ControllerSystemTest, HdrReportsAreHandledUnderTheStackLock) {
    BluetoothController* c = start(13);
    ASSERT_TRUE(started_);
    std::atomic<bool> done{false};
    std::thread stack([&] {
        StackLockGuard lock;
        const uint8_t table[] = {0xFF, 0x04, 0xFE, 0x40, 0x00, 0x03};
        const uint8_t change[] = {0xFF, 0x07, 0xFD, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00};
        ZB_VSC_VendorEventCallback(table, sizeof table, nullptr);
        ZB_VSC_VendorEventCallback(change, sizeof change, nullptr);
        done = true;
    });
    const bool finished = tessel::testing::waitFor([&] { return done.load(); }, 5s);
    EXPECT_TRUE(finished) << "a handler took the stack lock again";
    if (finished) {
        stack.join();
    } else {
        stack.detach();
    }
    EXPECT_EQ(c->setHdrControl(1, true), BT_VSC_RESULT_OK);
}

// A read the vendor layer refuses (the second family has no calibration
// table 200) sends nothing, so the caller's outputs keep what they held;
// an earlier table's bytes in the answer area are not handed out as its.
TEST_F(ControllerSystemTest, ARefusedReadLeavesTheOutputsAsTheyWere) {
    BluetoothController* c = start(2000);
    ASSERT_TRUE(started_);
    uint16_t length = 0;
    uint8_t data[255] = {};
    ASSERT_EQ(c->readFactoryCalibration(145, &length, data), BT_VSC_RESULT_OK);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(data[0], 0x25);

    length = 77;
    std::fill(std::begin(data), std::end(data), uint8_t(0xEE));
    EXPECT_EQ(c->readFactoryCalibration(200, &length, data), BT_VSC_RESULT_FAILED);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_FALSE(c->isPending(16));
    EXPECT_TRUE(restarts().empty());
}

// Each member against the chip: a command the chip takes is answered by the
// simulated controller (0, never 1); one it lacks answers 2 at once. Which
// chip takes what is the support table's own test; here the wire is.
struct Member {
    const char* name;
    uint32_t id;
    std::function<int32_t(BluetoothController*)> call;
};

// setHighPowerAll's command depends on the chipset: 37 below 11, 48 for 11
// and 12, 64 above.
constexpr uint32_t kByChipset = 0xFFFF;
uint32_t highPowerCommand(uint32_t chip) { return chip < 11 ? 37 : chip <= 12 ? 48 : 64; }
// setLinkQualityStats: 72 below chipset 9, 73 from 9 on (first family).
constexpr uint32_t kLinkStatsByChipset = 0xFFFE;
uint32_t commandFor(uint32_t id, uint32_t chip) {
    if (id == kByChipset) return highPowerCommand(chip);
    if (id == kLinkStatsByChipset) return chip < 9 ? 72 : 73;
    return id;
}

const uint8_t kNoPeer[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const uint8_t kFive[5] = {1, 2, 3, 4, 5};

// Handle 0x0070 names no link: such a member answers 1 before sending when
// the chip takes its command; mapped to 0 for the sweep's expectation.
std::function<int32_t(BluetoothController*)> noLink(std::function<int32_t(BluetoothController*)> call) {
    return [call](BluetoothController* c) {
        const int32_t r = call(c);
        return r == BT_VSC_RESULT_FAILED ? 0 : r;
    };
}

const std::vector<Member>& members() {
    static const std::vector<Member> list = {
        {"setHighPowerAll", kByChipset, [](BluetoothController* c) { return c->setHighPowerAll(kFive); }},
        {"enableEpaVendorEvent", 74, [](BluetoothController* c) { return c->enableEpaVendorEvent(1); }},
        {"writeSleepMode", 2, [](BluetoothController* c) { return c->writeSleepMode(1); }},
        {"resetZoneMonitor", 114, [](BluetoothController* c) { return c->resetZoneMonitor(); }},
        {"resetAdvMatchingRules", 112, [](BluetoothController* c) { return c->resetAdvMatchingRules(); }},
        {"setDuplicateFilterBypass", 92, [](BluetoothController* c) { return c->setDuplicateFilterBypass(1); }},
        {"clearAdvMatchingAddresses", 122, [](BluetoothController* c) { return c->clearAdvMatchingAddresses(); }},
        {"setLeNumCompletedPackets", 81, [](BluetoothController* c) { return c->setLeNumCompletedPackets(4, true); }},
        {"setMaxTxRxPairs", 82, [](BluetoothController* c) { return c->setMaxTxRxPairs(2, true); }},
        {"setA2dpAclSimultaneous", 88, [](BluetoothController* c) { return c->setA2dpAclSimultaneous(1, true); }},
        {"enableExtendedDuplicateFilter", 29, [](BluetoothController* c) { return c->enableExtendedDuplicateFilter(1); }},
        {"setMinAfhLeChannels", 91, [](BluetoothController* c) { return c->setMinAfhLeChannels(20); }},
        {"setCoexMultiHidLe", 94, [](BluetoothController* c) { return c->setCoexMultiHidLe(1, 2, true); }},
        {"setDelayedHostWake", 12, [](BluetoothController* c) { return c->setDelayedHostWake(100); }},
        {"setGpioAudioSyncReport", 98,
         noLink([](BluetoothController* c) { return c->setGpioAudioSyncReport(1, 2, 0x0070, 4, 5); })},
        {"setDelayedHostWakePcie", 123, [](BluetoothController* c) { return c->setDelayedHostWakePcie(10); }},
        {"forceWlan5G", 99, [](BluetoothController* c) { return c->forceWlan5G(1, 0, true); }},
        {"sendLteVscWithType", 22, [](BluetoothController* c) { return c->sendLteVscWithType(1, 2, true); }},
        {"setEncryptionKeySize", 67, [](BluetoothController* c) { return c->setEncryptionKeySize(16); }},
        {"setNumCompletedPacketsThreshold", 68,
         [](BluetoothController* c) { return c->setNumCompletedPacketsThreshold(3, true); }},
        {"setRssiThresholds", 69, [](BluetoothController* c) { return c->setRssiThresholds(true, true); }},
        {"changeLeSettings", 77, [](BluetoothController* c) { return c->changeLeSettings(1, true); }},
        {"writeRemoteApLocalState", 20, [](BluetoothController* c) { return c->writeRemoteApLocalState(1, true); }},
        {"sendLteVsc", 22, [](BluetoothController* c) { return c->sendLteVsc(1, true); }},
        {"setTxPowerCap", 89, [](BluetoothController* c) { return c->setTxPowerCap(10); }},
        {"setPowerLdoDuringSleep", 23, [](BluetoothController* c) { return c->setPowerLdoDuringSleep(1); }},
        {"enableLmpRouting", 39, [](BluetoothController* c) { return c->enableLmpRouting(1); }},
        {"sendVendorCommand40", 40, [](BluetoothController* c) { return c->sendVendorCommand40(1); }},
        {"enableHostWakeReport", 65, [](BluetoothController* c) { return c->enableHostWakeReport(1); }},
        {"enableEpaGpioToggle", 61, [](BluetoothController* c) { return c->enableEpaGpioToggle(1, true); }},
        {"readFirmwareMemoryStatistics", 49, [](BluetoothController* c) { return c->readFirmwareMemoryStatistics(); }},
        {"setDiversityCellCoex", 19,
         [](BluetoothController* c) {
             const uint8_t map[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
             return c->setDiversityCellCoex(1, 2, 0, map, sizeof map);
         }},
        {"setDiversityAfhMaps", 18,
         [](BluetoothController* c) {
             uint8_t maps[ZB_VSC_AFH_MAPS_LENGTH - 1] = {};
             std::fill(std::begin(maps), std::end(maps), uint8_t(0xFF));
             return c->setDiversityAfhMaps(4, maps);
         }},
        {"setAntennaPreference", 87, [](BluetoothController* c) { return c->setAntennaPreference(0x40, 8, 1, 2, 0); }},
        {"setAntennaDiversity", 17,
         [](BluetoothController* c) {
             // The controller echoes the action and the handle's low byte.
             uint16_t length = 26;
             uint8_t data[26] = {};
             const int32_t r = c->setAntennaDiversity(5, 0x40, 1, -70, -60, 100, 200, 0x0504030201ull, &length, data);
             if (r == BT_VSC_RESULT_OK && (length != 2 || data[0] != 5 || data[1] != 0x40)) return 7;
             // Nothing copied beyond the capacity given.
             uint16_t none = 0;
             uint8_t guard = 0xEE;
             const int32_t r2 = c->setAntennaDiversity(0, 0x40, 0, 0, 0, 0, 0, 0, &none, &guard);
             if (r2 == BT_VSC_RESULT_OK && (none != 0 || guard != 0xEE)) return 6;
             return r != r2 ? 5 : r;
         }},
        {"enableWci2", 15, [](BluetoothController* c) { return c->enableWci2(1, 0); }},
        {"triggerWci2", 14, [](BluetoothController* c) { return c->triggerWci2(1, 2); }},
        // Without an ACL link the layer's lookup fails: 1 (mapped to 0) when the chip takes the command.
        {"sendLteCoexLinkQuality (no link)", 13, noLink([](BluetoothController* c) {
             return c->sendLteCoexLinkQuality(0, {1, 2, 3}, kNoPeer);
         })},
        {"setLinkQualityStats (no link)", kLinkStatsByChipset, noLink([](BluetoothController* c) {
             const BluetoothController::LinkQualityStatsSettings s{1, 1, 0, 4, {1, 2, 3, 4}, 1};
             return c->setLinkQualityStats(0, s, kNoPeer);
         })},
        {"readWideBandSpeechSupport", 70,
         [](BluetoothController* c) {
             bool wbs = false;
             return c->readWideBandSpeechSupport(&wbs, true);
         }},
        {"readLeAudioBufferSize", 76,
         [](BluetoothController* c) {
             uint32_t size = 0;
             return c->readLeAudioBufferSize(&size);
         }},
        {"readFactoryCalibration", 16,
         [](BluetoothController* c) {
             uint16_t length = 0;
             uint8_t data[255];
             return c->readFactoryCalibration(1, &length, data);
         }},
        {"readEpaGpioStatus", 62,
         [](BluetoothController* c) {
             uint8_t a = 0, b = 0, s = 0;
             return c->readEpaGpioStatus(&a, &b, &s, true);
         }},
        {"addIrk", 103,
         [](BluetoothController* c) {
             const uint8_t typed[7] = {0xC0, 1, 2, 3, 4, 5, 1};
             const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
             return c->addIrk(typed, key, true);
         }},
        {"removeIrk", 104,
         [](BluetoothController* c) {
             const uint8_t typed[7] = {0xC0, 1, 2, 3, 4, 5, 1};
             return c->removeIrk(typed, true);
         }},
        {"service filter on, UUID added and removed, off", 106,
         [](BluetoothController* c) {
             const uint8_t uuid[2] = {0x0F, 0x18};
             if (c->addServiceUuidFilter(uuid, 2, true) != BT_VSC_RESULT_FAILED) return 9;  // off: refused
             if (int32_t r = c->enableServiceFilter(true)) return r;
             if (!c->serviceFilterEnabled()) return 8;
             if (c->addServiceUuidFilter(uuid, 2, false) != 0) return 7;  // nothing sent
             if (int32_t r = c->addServiceUuidFilter(uuid, 2, true)) return r;
             if (int32_t r = c->removeServiceUuidFilter(uuid, 2, true)) return r;
             if (int32_t r = c->disableServiceFilter(true)) return r;
             return c->serviceFilterEnabled() ? 6 : 0;
         }},
        {"addZoneMonitorEntry", 111,
         [](BluetoothController* c) {
             const uint8_t pattern[4] = {0x4C, 0x00, 0x02, 0x15};
             const int32_t r = c->addZoneMonitorEntry(pattern, sizeof pattern, 3);
             if (r == 0 && (c->leMetaEnabledFeatures() & 0x10000u) == 0) return 5;
             return r;
         }},
        {"removeZoneMonitorEntry", 113,
         [](BluetoothController* c) {
             const uint8_t pattern[4] = {0x4C, 0x00, 0x02, 0x15};
             return c->removeZoneMonitorEntry(pattern, sizeof pattern, true);
         }},
        {"add and remove a matching address", 122,
         [](BluetoothController* c) {
             const uint64_t typed = 0x01C0FFEE123456ull;
             if (int32_t r = c->addAdvMatchingAddress(typed)) return r;
             return c->removeAdvMatchingAddress(typed);
         }},
        {"addToWhiteList", 118,
         [](BluetoothController* c) {
             if (c->addToWhiteList(nullptr) != 3) return 4;
             ZB_VSC_ACCEPT_LIST_ENTRY entry{};
             entry.address = kNoPeer;
             entry.addressType = 0;
             return c->addToWhiteList(&entry);
         }},
        {"writeHighPriorityConnection (no link)", 4,
         [](BluetoothController* c) {
             // The link lookup fails in the vendor layer: nothing is sent.
             return c->writeHighPriorityConnection(kNoPeer, 17, 1, true, true, true) == BT_VSC_RESULT_FAILED ? 0 : 1;
         }},
        {"selectCountryCode", 85,
         [](BluetoothController* c) {
             uint16_t length = 9;
             uint8_t data[4] = {};
             const int32_t r = c->selectCountryCode(1, 'D', 'E', &length, data);
             // The controller answers the 2-byte code: fewer than 4 bytes keep nothing.
             return (r == 0 && length != 0) ? 3 : r;
         }},
        {"readAntennaWifi5GStatus", 101,
         [](BluetoothController* c) {
             uint8_t data[10] = {};
             uint8_t length = 0;
             return c->readAntennaWifi5GStatus(1, data, &length, true);
         }},
        {"readProprietaryRemoteFeatures (no link)", 56,
         [](BluetoothController* c) { return c->readProprietaryRemoteFeatures(0x0040, true); }},
        {"sendVendorCommand28", 28, [](BluetoothController* c) { return c->sendVendorCommand28(kNoPeer, 1, 2, 3); }},
        {"add and remove a matching rule", 115,
         [](BluetoothController* c) {
             const uint8_t pattern[4] = {0x4C, 0x00, 0x10, 0x05};
             const uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0x00};
             const BluetoothController::AdvMatchingRule rule{pattern, 4, mask, 4, 1, 2, 3, 4};
             if (int32_t r = c->addAdvMatchingRule(rule)) return r;
             if ((c->leMetaEnabledFeatures() & 0x40000u) == 0) return 5;
             if (int32_t r = c->removeAdvMatchingRule(rule)) return r;
             return c->resetAdvMatchingRules() == 0 && (c->leMetaEnabledFeatures() & 0x40000u) == 0 ? 0 : 6;
         }},
        // Without a link: 1 when the chip takes the command (mapped to 0 here), 2 when not.
        {"readConnectionRssiHistory (no link)", 117, noLink([](BluetoothController* c) {
             return c->readConnectionRssiHistory(0x70, 1, true);
         })},
        {"monitorRssiForProximity (no link)", 108,
         noLink([](BluetoothController* c) { return c->monitorRssiForProximity(0x70, true); })},
        {"reportWatchPresence (no link)", 84, noLink([](BluetoothController* c) { return c->reportWatchPresence(0x70, 1); })},
        {"select300KhzDeviation (no link)", 86,
         noLink([](BluetoothController* c) { return c->select300KhzDeviation(0x70, 1, true); })},
        {"setLeAudioStreamMode (no link)", 75,
         noLink([](BluetoothController* c) { return c->setLeAudioStreamMode(0x70, 1, 0, true); })},
        {"writeHighPriorityLeConnection (no link)", 30,
         noLink([](BluetoothController* c) { return c->writeHighPriorityLeConnection(0x70, 1); })},
        {"readRawRssi (no link)", 3, noLink([](BluetoothController* c) {
             int8_t rssi = 5;
             const int32_t r = c->readRawRssi(0x70, &rssi);
             return rssi == 5 ? r : 9;
         })},
        {"setBadCompanyIdForLe2M", 66, [](BluetoothController* c) { return c->setBadCompanyIdForLe2M(1); }},
        {"syncBtClock (no LE peer)", 21, noLink([](BluetoothController* c) { return c->syncBtClock(LePeerId{}, 10); })},
        {"setMaxConnectionUpdateInstant (no LE peer)", 52, [](BluetoothController* c) {
             const int32_t r = c->setMaxConnectionUpdateInstant(LePeerId{}, 1);
             return r == 7 ? 0 : r;
         }},
        {"setPrioritizationThreshold (no link)", 38, noLink([](BluetoothController* c) { return c->setPrioritizationThreshold(0x70, 3); })},
        {"setBidirectionalMaxPowerMode (no link)", 63, noLink([](BluetoothController* c) { return c->setBidirectionalMaxPowerMode(0x70, 1); })},
        {"setConnectionDescriptor (no link)", 100, noLink([](BluetoothController* c) { return c->setConnectionDescriptor(0x70, 1, 2); })},
        {"setLowLatencyPriority (no link)", 5,
         [](BluetoothController* c) {
             // Without a link the lookup fails before anything is sent.
             return c->setLowLatencyPriority(kNoPeer, 1) == BT_VSC_RESULT_FAILED ? 0 : 1;
         }},
    };
    return list;
}

class MemberSweepTest : public ControllerSystemTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MemberSweepTest, EachMemberIsAnsweredOrRefusedUnsent) {
    BluetoothController* c = start(GetParam());
    ASSERT_TRUE(started_);
    for (const Member& m : members()) {
        const uint32_t id = commandFor(m.id, GetParam());
        const bool supported = c->isSupported(id) || id == 5;
        EXPECT_EQ(m.call(c), supported ? BT_VSC_RESULT_OK : BT_VSC_RESULT_NOT_SUPPORTED) << m.name;
        EXPECT_FALSE(c->isPending(id)) << m.name;
    }
    EXPECT_TRUE(restarts().empty());
}

INSTANTIATE_TEST_SUITE_P(FirstFamily, MemberSweepTest, ::testing::Values(0u, 8u, 9u, 11u, 13u));

// ---- Both families end to end ---------------------------------------------------------------

// What crosses HCI, from the trace's capture connection: the vendor
// commands sent and the status of each completion received.
struct WireTap {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
};
WireTap gTap;

void tapSend(const uint8_t* b, size_t n) {
    std::lock_guard<std::mutex> g(gTap.mutex);
    gTap.bytes.insert(gTap.bytes.end(), b, b + n);
}

struct WireLog {
    std::vector<uint16_t> vendorSent;
    // The parameters of each vendor command, in the order of vendorSent.
    std::vector<std::vector<uint8_t>> vendorParams;
    // Completion status by opcode (Command Complete, or a failed Command Status).
    std::vector<std::pair<uint16_t, uint8_t>> completions;
};

// Captured records: [u16 length][u32 BE rest, u32 s, u32 us, u8 type, payload].
WireLog readTap() {
    HciTrace_Flush();
    std::lock_guard<std::mutex> g(gTap.mutex);
    WireLog log;
    const std::vector<uint8_t>& b = gTap.bytes;
    for (size_t at = 0; at + 2 <= b.size();) {
        const size_t n = size_t(b[at] | b[at + 1] << 8);
        if (at + 2 + n > b.size() || n < HCITRACE_RECORD_HEADER) break;
        const uint8_t* r = b.data() + at + 2;
        const uint8_t type = r[12];
        const uint8_t* p = r + HCITRACE_RECORD_HEADER;
        const size_t length = n - HCITRACE_RECORD_HEADER;
        const auto opcodeAt = [&](size_t i) { return uint16_t(p[i] | p[i + 1] << 8); };
        if (type == HCITRACE_CMD_SENT && length >= 3 && (opcodeAt(0) >> 10) == 0x3F) {
            log.vendorSent.push_back(opcodeAt(0));
            log.vendorParams.emplace_back(p + 3, p + length);
        }
        if (type == HCITRACE_EVENT_RECEIVED && length >= 6 && p[0] == 0x0E) log.completions.push_back({opcodeAt(3), p[5]});
        if (type == HCITRACE_EVENT_RECEIVED && length >= 6 && p[0] == 0x0F && p[2] != 0)
            log.completions.push_back({opcodeAt(4), p[2]});
        at += 2 + n;
    }
    return log;
}

void clearTap() {
    HciTrace_Flush();
    std::lock_guard<std::mutex> g(gTap.mutex);
    gTap.bytes.clear();
}

// The listener a manager would register, recording what reached it.
struct RecordingListener : ControllerEventListener {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> records;
    void note(std::string s) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(std::move(s));
    }
    static std::string hex(const ByteBuffer& b) {
        std::string s;
        char two[3];
        for (size_t i = 0; i < b.length(); ++i) {
            std::snprintf(two, sizeof two, "%02x", b.data()[i]);
            s += two;
        }
        return s;
    }
    void lostDevicesReported(const ByteBuffer& a, const ByteBuffer& b) override { note("lost " + hex(a) + "/" + hex(b)); }
    void vendorReport4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {
        note("quad " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    }
    void linkQualityReport(const uint8_t* record) override {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back("linkQuality");
        records.emplace_back(record, record + kLinkQualityRecordLength);
    }
    void vendorReport2(uint16_t handle, uint8_t value) override {
        note("byte " + std::to_string(handle) + " " + std::to_string(value));
    }
    void vendorReport3(uint16_t, uint8_t, uint8_t) override { note("triple"); }
    void vendorReportData(uint8_t a, uint8_t b, uint8_t c, const uint8_t* data, size_t length) override {
        note("data " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
             hex(*ByteBuffer::create(data, length)));
    }
    size_t count(const std::string& call) {
        std::lock_guard<std::mutex> g(mutex);
        return size_t(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<uint8_t> lastRecord() {
        std::lock_guard<std::mutex> g(mutex);
        return records.empty() ? std::vector<uint8_t>{} : records.back();
    }
};

uint16_t u16At(const std::vector<uint8_t>& r, size_t at) { return uint16_t(r[at] | r[at + 1] << 8); }

// One chipset of each family: 13 (first) and 2000 (second).
class FamilyEndToEndTest : public ControllerSystemTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void TearDown() override {
        HciTrace_AttachCaptureForTesting(nullptr);
        ControllerSystemTest::TearDown();
    }
    bool firstFamily() const { return GetParam() < BT_CHIPSET_SECOND_FAMILY_FIRST; }

    // The wire is watched from before the stack starts.
    BluetoothController* startTapped(bool air = false) {
        {
            std::lock_guard<std::mutex> g(gTap.mutex);
            gTap.bytes.clear();
        }
        HciTrace_AttachCaptureForTesting(tapSend);
        return start(GetParam(), air);
    }

    // A peer controller on the air that the stack pages; the stack's handle
    // of the link, and the peer's in `peerHandle_`.
    uint16_t startLinked() {
        peer_ = std::make_unique<HelperProcess>(
            "btcontroller", std::vector<std::string>{"--id", "peer", "--address", "00:11:22:33:44:77"});
        EXPECT_TRUE(peer_->waitForLine("btcontroller ready"));
        EXPECT_TRUE(peerHost_.open("peer"));
        EXPECT_TRUE(vsc_test::makeConnectable(peerHost_));
        startTapped(true);
        if (!started_) return 0;
        const uint8_t local[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
        const uint8_t remote[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
        ZB_HCI_CONNECTION* link = vsc_test::connectPeer(peerHost_, local, remote, &peerHandle_);
        EXPECT_NE(link, nullptr);
        if (link == nullptr) return 0;
        StackLockGuard lock;
        return link->lmHandle;
    }

    // `count` L2CAP echo requests from the peer: the controller under test
    // receives them as BR/EDR ACL packets of 8 bytes.
    void peerSendsEchoes(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(peerHost_.acl(peerHandle_, {0x04, 0x00, 0x01, 0x00, 0x08, uint8_t(0x10 + i), 0x00, 0x00}));
    }

    bool vendorEvent(std::vector<std::string> words) {
        words.insert(words.begin(), "vendor-event");
        return control(words);
    }

    vsc_test::PeerHost peerHost_;
    uint16_t peerHandle_ = 0;
};

std::string familyName(const ::testing::TestParamInfo<uint32_t>& info) {
    return info.param < BT_CHIPSET_SECOND_FAMILY_FIRST ? "FirstFamily" : "SecondFamily";
}

TEST_P(FamilyEndToEndTest, StartUpVendorCommandsCompleteThroughTheControllerObject) {
    BluetoothController* c = startTapped();
    ASSERT_TRUE(started_);
    EXPECT_EQ(ZB_VSC_CurrentChipset(), GetParam());
    EXPECT_EQ(c, BluetoothController::instance());
    EXPECT_GT(c->supportedCount(), 0u);
    // What the stack start sent went out as vendor opcodes and each was
    // answered with success (the last ones are not waited for by the start,
    // so their answers may still be on the way); nothing is left pending.
    const auto answered = [](const WireLog& wire, uint16_t opcode) {
        return std::find_if(wire.completions.begin(), wire.completions.end(),
                            [&](const auto& e) { return e.first == opcode; });
    };
    WireLog wire;
    tessel::testing::waitFor(
        [&] {
            wire = readTap();
            return std::all_of(wire.vendorSent.begin(), wire.vendorSent.end(),
                               [&](uint16_t op) { return answered(wire, op) != wire.completions.end(); });
        },
        10s);
    EXPECT_FALSE(wire.vendorSent.empty()) << "start-up sent no vendor command";
    for (uint16_t opcode : wire.vendorSent) {
        const auto it = answered(wire, opcode);
        ASSERT_NE(it, wire.completions.end()) << std::hex << opcode << " never completed";
        EXPECT_EQ(it->second, 0) << std::hex << opcode;
    }
    for (uint32_t id = 0; id < BT_VSC_NAME_COUNT; ++id) EXPECT_FALSE(c->isPending(id)) << BluetoothController::vscName(id);
    // A command both families take completes through the object as well.
    EXPECT_EQ(c->sendLeMetaFeatures(true), BT_VSC_RESULT_OK);
    EXPECT_TRUE(restarts().empty());
}

TEST_P(FamilyEndToEndTest, StatisticsGiveTheControllersCountersAfterAclTraffic) {
    const uint16_t handle = startLinked();
    ASSERT_NE(handle, 0u);
    BluetoothController* c = BluetoothController::instance();
    constexpr uint32_t kEchoes = 3;
    // From a clean count: the link's set-up moved no ACL data, but clear anyway.
    if (firstFamily()) {
        BluetoothEnhancedProfilingStats stats{};
        ASSERT_EQ(c->readEnhancedProfilingStats(1, &stats), BT_VSC_RESULT_OK);
    } else {
        ASSERT_EQ(c->clearDetailedProfileStats(), BT_VSC_RESULT_OK);
        ASSERT_EQ(c->clearTransportSwitchStats(), BT_VSC_RESULT_OK);
    }
    ASSERT_NO_FATAL_FAILURE(peerSendsEchoes(kEchoes));
    if (firstFamily()) {
        // Enhanced profiling: the percentages, then BR/EDR ACL packets sent,
        // bytes sent, packets received, bytes received.
        BluetoothEnhancedProfilingStats stats{};
        // The profile and the amplifier counters are two reads: wait until the
        // stack has answered every echo, so that both see the same traffic.
        EXPECT_TRUE(tessel::testing::waitFor(
            [&] {
                return c->readEnhancedProfilingStats(0, &stats) == BT_VSC_RESULT_OK && stats.values[7] >= kEchoes &&
                       stats.values[5] + stats.values[9] >= kEchoes && stats.values[37] >= kEchoes;
            },
            10s));
        EXPECT_EQ(stats.values[7], kEchoes);
        EXPECT_EQ(stats.values[8], kEchoes * 8);
        for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(stats.values[i], 25u) << i;
        // Whatever the stack sent back counts on the internal amplifier.
        EXPECT_EQ(stats.values[37], stats.values[5] + stats.values[9]);
        EXPECT_EQ(stats.values[38], 0u);
        // The transport-switch statistics are the second family's.
        uint32_t sw[4] = {7, 7, 7, 7};
        EXPECT_EQ(c->readTransportSwitchStats(sw), BT_VSC_RESULT_NOT_SUPPORTED);
        EXPECT_EQ(sw[0], 7u);
    } else {
        // Detailed profile: connectedRxBT counts the packets received on links.
        uint32_t detailed[14] = {};
        EXPECT_TRUE(tessel::testing::waitFor(
            [&] { return c->readDetailedProfileStats(detailed) == BT_VSC_RESULT_OK && detailed[9] >= kEchoes; }, 10s));
        EXPECT_EQ(detailed[9], kEchoes);
        EXPECT_EQ(detailed[10], 0u) << "no LE link";
        EXPECT_EQ(detailed[0], detailed[1]) << "the controller never idles";
        // Transport switches the controller reported (total, successful,
        // downgraded, involuntarily downgraded): error 0 is successful, any
        // other downgraded.
        ASSERT_TRUE(vendorEvent({"transport-switch", std::to_string(handle), "0"}));
        ASSERT_TRUE(vendorEvent({"transport-switch", std::to_string(handle), "0"}));
        ASSERT_TRUE(vendorEvent({"transport-switch", std::to_string(handle), "5"}));
        uint32_t sw[4] = {};
        EXPECT_TRUE(tessel::testing::waitFor(
            [&] { return c->readTransportSwitchStats(sw) == BT_VSC_RESULT_OK && sw[0] >= 3; }, 10s));
        EXPECT_EQ(sw[0], 3u);
        EXPECT_EQ(sw[1], 2u);
        EXPECT_EQ(sw[2], 1u);
        EXPECT_EQ(sw[3], 0u);
        EXPECT_EQ(c->clearTransportSwitchStats(), BT_VSC_RESULT_OK);
        EXPECT_EQ(c->readTransportSwitchStats(sw), BT_VSC_RESULT_OK);
        EXPECT_EQ(sw[0], 0u);
    }
    // The link's statistics settings go out for the link (the enhanced
    // form on the first family, the audio statistics on the second); the
    // second family's SCO kind needs a SCO link, which there is not.
    const uint8_t remote[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
    BluetoothController::LinkQualityStatsSettings settings{1, 0, 1, 4, {100, 200, 0, 0}, 1};
    EXPECT_EQ(c->setLinkQualityStats(0, settings, remote), BT_VSC_RESULT_OK);
    settings.linkKind = 2;
    EXPECT_EQ(c->setLinkQualityStats(0, settings, remote),
              firstFamily() ? BT_VSC_RESULT_OK : BT_VSC_RESULT_FAILED);
    clearTap();
    EXPECT_EQ(c->sendLteCoexLinkQuality(0, {0x0201, 3, 0x0504}, remote),
              firstFamily() ? BT_VSC_RESULT_OK : BT_VSC_RESULT_NOT_SUPPORTED);
    const WireLog wire = readTap();
    if (firstFamily()) {
        // The first field, the link's handle in the zero field, the second, the third.
        ASSERT_EQ(wire.vendorSent.size(), 1u);
        EXPECT_EQ(wire.vendorSent[0], 0xFD0C);  // OCF 0x10C
        const std::vector<uint8_t> want = {0x01, 0x02, uint8_t(handle), uint8_t(handle >> 8), 0x03, 0x04, 0x05};
        EXPECT_EQ(wire.vendorParams[0], want);
    } else {
        EXPECT_TRUE(wire.vendorSent.empty());
    }
    EXPECT_TRUE(restarts().empty());
}

TEST_P(FamilyEndToEndTest, SleepAndStatisticsEventsOnRequestReachTheListeners) {
    const uint16_t handle = startLinked();
    ASSERT_NE(handle, 0u);
    BluetoothController* c = BluetoothController::instance();
    RecordingListener listener;
    c->addListener(&listener);
    ASSERT_NO_FATAL_FAILURE(peerSendsEchoes(2));
    BluetoothEnhancedProfilingStats stats{};
    uint32_t detailed[14] = {};
    // The controller has counted the traffic before the reports are asked for.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            return firstFamily() ? c->readEnhancedProfilingStats(0, &stats) == 0 && stats.values[7] >= 2
                                 : c->readDetailedProfileStats(detailed) == 0 && detailed[9] >= 2;
        },
        10s));

    // The device of the link falls asleep and wakes: the LE connection
    // manager hears it (the link is none of its devices', so no listener is
    // told).
    const std::string h = std::to_string(handle);
    ASSERT_TRUE(vendorEvent({"sleep", h, "asleep"}));
    ASSERT_TRUE(vendorEvent({"sleep", h, "awake"}));
    const auto logged = [](const char* text) {
        return tessel::testing::waitFor(
            [&] { return tessel::testing::readFile(tessel::log::logFilePath()).find(text) != std::string::npos; }, 10s);
    };
    EXPECT_TRUE(logged("is now asleep"));
    EXPECT_TRUE(logged("is now awake"));

    ASSERT_TRUE(vendorEvent({"lost-devices", "0a0b", "0c0d"}));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return listener.count("lost 0a0b/0c0d") == 1; }, 10s));
    if (firstFamily()) {
        // The link record (175 bytes 0, 1, 2, ...) zero-padded to the common layout.
        ASSERT_TRUE(vendorEvent({"link-record"}));
        ASSERT_TRUE(tessel::testing::waitFor([&] { return listener.count("linkQuality") == 1; }, 10s));
        const std::vector<uint8_t> r = listener.lastRecord();
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[0x1C], 0x1C);
        EXPECT_EQ(r[174], 174);
        EXPECT_EQ(r[175], 0);
        // The family's other link reports.
        ASSERT_TRUE(vendorEvent({"quad", "1", "2", "3", "4"}));
        ASSERT_TRUE(vendorEvent({"link-status", h, "7"}));
        ASSERT_TRUE(vendorEvent({"triple", "1", "2", "3", "0a0b0c"}));
        EXPECT_TRUE(tessel::testing::waitFor([&] { return listener.count("data 1 2 3 0a0b0c") == 1; }, 10s));
        EXPECT_EQ(listener.count("quad 1 2 3 4"), 1u);
        EXPECT_EQ(listener.count("byte " + h + " 7"), 1u);
    } else {
        // Both statistics reports, converted to the common layout; report B
        // starts with BR/EDR ACL packets sent, bytes sent, packets received.
        ASSERT_TRUE(vendorEvent({"stats-long"}));
        ASSERT_TRUE(tessel::testing::waitFor([&] { return listener.count("linkQuality") == 1; }, 10s));
        ASSERT_TRUE(vendorEvent({"stats-short"}));
        ASSERT_TRUE(tessel::testing::waitFor([&] { return listener.count("linkQuality") == 2; }, 10s));
        const std::vector<uint8_t> r = listener.lastRecord();
        EXPECT_EQ(u16At(r, 0x16), 2u) << "packets received";
        // 0x10 sums the high half of packets sent (0) and the low half of bytes sent (0x12).
        EXPECT_EQ(u16At(r, 0x10), u16At(r, 0x12));
    }
    c->removeListener(&listener);
    // A removed listener hears nothing more.
    ASSERT_TRUE(vendorEvent({"lost-devices", "0a0b", "0c0d"}));
    ASSERT_TRUE(vendorEvent({"lost-devices", "0102", "0304"}));
    EXPECT_FALSE(tessel::testing::waitFor([&] { return listener.count("lost 0102/0304") > 0; }, 1s));
    EXPECT_EQ(listener.count("lost 0a0b/0c0d"), 1u);
    EXPECT_TRUE(restarts().empty());
}

// Commands the chipset's family lacks, each with the out value it must leave.
struct Lacking {
    const char* name;
    std::function<int32_t(BluetoothController*)> call;
};

const std::vector<Lacking>& lackingCommands(bool first) {
    static const std::vector<Lacking> firstFamily = {
        {"readTransportSwitchStats",
         [](BluetoothController* c) {
             uint32_t sw[4] = {9, 9, 9, 9};
             const int32_t r = c->readTransportSwitchStats(sw);
             return sw[0] == 9 ? r : 99;
         }},
        {"clearTransportSwitchStats", [](BluetoothController* c) { return c->clearTransportSwitchStats(); }},
        {"readDetailedProfileStats",
         [](BluetoothController* c) {
             uint32_t d[14] = {9};
             const int32_t r = c->readDetailedProfileStats(d);
             return d[0] == 9 ? r : 99;
         }},
        {"readPowerConsumption",
         [](BluetoothController* c) {
             uint32_t power = 9;
             const int32_t r = c->readPowerConsumption(&power);
             return power == 9 ? r : 99;
         }},
    };
    static const std::vector<Lacking> secondFamily = {
        {"readProfilingStats",
         [](BluetoothController* c) {
             uint16_t p[4] = {9, 9, 9, 9};
             const int32_t r = c->readProfilingStats(false, p);
             return p[0] == 9 ? r : 99;
         }},
        {"readEnhancedProfilingStats",
         [](BluetoothController* c) {
             BluetoothEnhancedProfilingStats s{};
             s.values[7] = 9;
             const int32_t r = c->readEnhancedProfilingStats(0, &s);
             return s.values[7] == 9 ? r : 99;
         }},
        {"readPowerConsumption",
         [](BluetoothController* c) {
             uint32_t power = 9;
             const int32_t r = c->readPowerConsumption(&power);
             return power == 9 ? r : 99;
         }},
        {"writeSleepMode", [](BluetoothController* c) { return c->writeSleepMode(1); }},
        {"setAntennaPreference", [](BluetoothController* c) { return c->setAntennaPreference(0x40, 1, 2, 0, 0); }},
        {"setAntennaDiversity",
         [](BluetoothController* c) {
             uint16_t length = 26;
             uint8_t data[26] = {9};
             const int32_t r = c->setAntennaDiversity(5, 0x40, 1, -70, -60, 100, 200, 0, &length, data);
             return length == 26 && data[0] == 9 ? r : 99;
         }},
        {"enableWci2", [](BluetoothController* c) { return c->enableWci2(1, 0); }},
        {"triggerWci2", [](BluetoothController* c) { return c->triggerWci2(1, 0); }},
        {"sendLteCoexLinkQuality", [](BluetoothController* c) { return c->sendLteCoexLinkQuality(0, {1, 2, 3}, kNoPeer); }},
    };
    return first ? firstFamily : secondFamily;
}

TEST_P(FamilyEndToEndTest, CommandsTheChipLacksAnswerTwoAndNothingGoesOnTheWire) {
    BluetoothController* c = startTapped();
    ASSERT_TRUE(started_);
    clearTap();
    for (const Lacking& l : lackingCommands(firstFamily())) {
        EXPECT_EQ(l.call(c), BT_VSC_RESULT_NOT_SUPPORTED) << l.name;
    }
    EXPECT_TRUE(readTap().vendorSent.empty()) << "a command the chip lacks was sent";
    // The tap sees a command the chip takes.
    EXPECT_EQ(c->clearIrkList(true), BT_VSC_RESULT_OK);
    const WireLog wire = readTap();
    EXPECT_EQ(wire.vendorSent.size(), 1u);
    for (uint32_t id = 0; id < BT_VSC_NAME_COUNT; ++id) EXPECT_FALSE(c->isPending(id)) << BluetoothController::vscName(id);
    EXPECT_TRUE(restarts().empty());
}

// Private mode's 2M PHY setting: the second family takes it as its
// company list (one company, 0x0059, then three empty entries; none when
// off) and answers it; the first lacks it and nothing is sent.
TEST_P(FamilyEndToEndTest, TheTwoMegabitPhySettingOfPrivateModeIsTheCompanyList) {
    BluetoothController* c = startTapped();
    ASSERT_TRUE(started_);
    clearTap();
    const int32_t expected = firstFamily() ? BT_VSC_RESULT_NOT_SUPPORTED : BT_VSC_RESULT_OK;
    EXPECT_EQ(c->enable2MBPHYForBlacklistedDevices(true), expected);
    EXPECT_EQ(c->enable2MBPHYForBlacklistedDevices(false), expected);
    const WireLog wire = readTap();
    if (firstFamily()) {
        EXPECT_TRUE(wire.vendorSent.empty());
    } else {
        ASSERT_EQ(wire.vendorSent.size(), 2u);
        const std::vector<std::vector<uint8_t>> want = {{0x01, 0x59, 0x00, 0, 0, 0, 0, 0, 0},
                                                        {0x00, 0, 0, 0, 0, 0, 0, 0, 0}};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(wire.vendorSent[i], 0xFD80); // OCF 0x180
            EXPECT_EQ(wire.vendorParams[i], want[i]);
        }
        const size_t answered = size_t(std::count(wire.completions.begin(), wire.completions.end(),
                                                  std::pair<uint16_t, uint8_t>{0xFD80, 0}));
        EXPECT_EQ(answered, 2u);
    }
    EXPECT_FALSE(c->isPending(66));
    EXPECT_TRUE(restarts().empty());
}

// The hands-free audio's settings reach the chip as asked: the RSSI
// thresholds of a call (60 and 40, or 10 and 1 when the maximum is forced)
// and the link's wide-band speech switch, on and off.
TEST_P(FamilyEndToEndTest, RssiThresholdsAndTheWideBandSpeechSwitchGoOutAsAsked) {
    const uint16_t handle = startLinked();
    ASSERT_NE(handle, 0u);
    BluetoothController* c = BluetoothController::instance();
    const uint8_t remote[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
    // The last vendor command's parameters after `call`, which the chip answered.
    const auto sentBy = [&](const std::function<int32_t()>& call) -> std::vector<uint8_t> {
        clearTap();
        const int32_t r = call();
        const WireLog wire = readTap();
        if (r == BT_VSC_RESULT_NOT_SUPPORTED) {
            EXPECT_TRUE(wire.vendorSent.empty()) << "a command the chip lacks was sent";
            return {};
        }
        EXPECT_EQ(r, BT_VSC_RESULT_OK);
        EXPECT_EQ(wire.vendorSent.size(), 1u);
        return wire.vendorParams.empty() ? std::vector<uint8_t>{} : wire.vendorParams.back();
    };
    const std::vector<uint8_t> normal = sentBy([&] { return c->setRssiThresholds(false, true); });
    const std::vector<uint8_t> forced = sentBy([&] { return c->setRssiThresholds(true, true); });
    if (firstFamily()) {
        // The settings command's sub-command 1, then both thresholds as 32-bit words.
        EXPECT_EQ(normal, (std::vector<uint8_t>{0x01, 0, 0, 0, 60, 0, 0, 0, 40, 0, 0, 0}));
        EXPECT_EQ(forced, (std::vector<uint8_t>{0x01, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0}));
    } else {
        EXPECT_EQ(normal, forced) << "the family lacks it, or takes both the same way";
    }
    const std::vector<uint8_t> on = sentBy([&] { return c->enableWideBandSpeech(remote, true, true); });
    const std::vector<uint8_t> off = sentBy([&] { return c->enableWideBandSpeech(remote, false, true); });
    ASSERT_FALSE(on.empty());
    ASSERT_EQ(on.size(), off.size());
    EXPECT_EQ(on[0], 1) << "on";
    EXPECT_EQ(off[0], 0) << "off";
    EXPECT_EQ(std::vector<uint8_t>(on.begin() + 1, on.end()), std::vector<uint8_t>(off.begin() + 1, off.end()))
        << "the rest names the same link";
    EXPECT_TRUE(restarts().empty());
}

// What the audio sync reports brought: toggles and transmit-complete records.
struct AudioSyncRecorder : AudioSyncReportListener {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, uint64_t>> toggles; // host, domain
    std::vector<uint16_t> recordHandles;
    void audioSyncToggle(uint64_t hostTime, uint64_t domainTime, uint32_t) override {
        std::lock_guard<std::mutex> g(mutex);
        toggles.push_back({hostTime, domainTime});
    }
    void audioTransmitComplete(uint8_t count, uint8_t, const uint8_t* records, size_t length) override {
        std::lock_guard<std::mutex> g(mutex);
        if (length != size_t(count) * ZB_VSC_TX_COMPLETE_RECORD_LENGTH) return;
        for (uint8_t i = 0; i < count; ++i) {
            const uint8_t* r = records + i * ZB_VSC_TX_COMPLETE_RECORD_LENGTH;
            recordHandles.push_back(uint16_t(r[8] | r[9] << 8));
        }
    }
    size_t toggleCount() {
        std::lock_guard<std::mutex> g(mutex);
        return toggles.size();
    }
    size_t recordCount() {
        std::lock_guard<std::mutex> g(mutex);
        return recordHandles.size();
    }
};

// The A2DP start's link settings (high priority, A2DP beside ACL, FEC
// ignored) are answered by the chip; the GPIO audio sync report of the live
// link brings toggles whose domain times rise with the host's, and the
// link's packets as transmit-complete records of its handle; a link that
// does not exist is refused, and off ends the reports.
TEST_P(FamilyEndToEndTest, AudioSyncReportsOfTheLinkReachTheirListener) {
    if (!firstFamily()) GTEST_SKIP() << "the audio sync report is the first family's";
    const uint16_t handle = startLinked();
    ASSERT_NE(handle, 0u);
    BluetoothController* c = BluetoothController::instance();
    AudioSyncRecorder recorder;
    SetAudioSyncReportListener(&recorder);
    const uint8_t remote[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
    EXPECT_EQ(c->writeHighPriorityConnection(remote, 0, 2, true, true, true), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->setA2dpAclSimultaneous(1, true), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->setIgnoreFec(remote, 1, true), BT_VSC_RESULT_OK);
    EXPECT_EQ(c->configureAudioSyncReport(1, 2, 0x0070, 2, 2), BT_VSC_RESULT_FAILED) << "no such link";

    ASSERT_EQ(c->configureAudioSyncReport(1, 2, handle, 2, 2), BT_VSC_RESULT_OK);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return recorder.toggleCount() >= 3; }, 10s));
    // The stack answers the peer's echoes on the link: its packets leave as records.
    ASSERT_NO_FATAL_FAILURE(peerSendsEchoes(3));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return recorder.recordCount() >= 3; }, 10s));
    {
        std::lock_guard<std::mutex> g(recorder.mutex);
        for (size_t i = 1; i < recorder.toggles.size(); ++i) {
            EXPECT_GT(recorder.toggles[i].first, recorder.toggles[i - 1].first);
            EXPECT_EQ(recorder.toggles[i].second - recorder.toggles[i - 1].second, 100000u);
        }
        for (uint16_t h : recorder.recordHandles) EXPECT_EQ(h, handle);
    }

    // Off: the stack's answer to one more echo leaves (the controller counts
    // it) and no record follows; the list it would have waited in is gone.
    ASSERT_EQ(c->configureAudioSyncReport(0, 2, handle, 0, 0), BT_VSC_RESULT_OK);
    BluetoothEnhancedProfilingStats stats{};
    ASSERT_EQ(c->readEnhancedProfilingStats(0, &stats), BT_VSC_RESULT_OK);
    const uint32_t sent = stats.values[5];
    const size_t records = recorder.recordCount();
    ASSERT_NO_FATAL_FAILURE(peerSendsEchoes(1));
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return c->readEnhancedProfilingStats(0, &stats) == BT_VSC_RESULT_OK && stats.values[5] > sent; }, 10s));
    EXPECT_EQ(recorder.recordCount(), records);
    SetAudioSyncReportListener(nullptr);
    EXPECT_TRUE(restarts().empty());
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, FamilyEndToEndTest, ::testing::Values(13u, 2000u), familyName);

} // namespace
} // namespace kelp
