// The device's command queue use: enqueue rules, the executor's generic head,
// the flush that fails every command with 82, cancellation by id, clearing
// an executing scan, and the busy retry every driver request goes through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/tests/core_support.h"

namespace {

using namespace tessel;
using prim::Ref;

struct Heard {
    std::string what;
    int32_t code;
    void* context;
};
std::vector<Heard>* gHeard = nullptr;

void resultsCallback(WiFiDevice*, prim::String*, prim::Array*, int32_t error, void* context) {
    gHeard->push_back({"results", error, context});
}
void associationCallback(WiFiDevice*, prim::String*, WiFiNetwork* network, prim::Dictionary*, int32_t error,
                         void* context) {
    gHeard->push_back({network ? "association" : "association(null)", error, context});
}
void statusCallback(WiFiDevice*, prim::String*, int32_t status, void* context) {
    gHeard->push_back({"status", status, context});
}

uintptr_t w(const void* p) { return reinterpret_cast<uintptr_t>(p); }
template <class F>
uintptr_t fw(F f) {
    return reinterpret_cast<uintptr_t>(f);
}

class DeviceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gHeard = &heard_;
        device_ = prim::make<WiFiDevice>();
        device_->bsdName = prim::str("en0");
        device_->interfaces = prim::Dictionary::make();
        device_->interfaces->set(device_->bsdName, prim::null());
        device_->commandQueue = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        WiFiCommandQueueSetCallback(device_->commandQueue.get(), __WiFiDeviceExecuteCommand, device_.get());
        device_->power = kWiFiDevicePowerOn;
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        __WiFiDeviceFlushCommandQueue(device_.get());
        gHeard = nullptr;
    }

    // Queues without running: the executor is detached while records go in.
    void hold() { WiFiCommandQueueSetCallback(queue(), nullptr, nullptr); }
    void release() { WiFiCommandQueueSetCallback(queue(), __WiFiDeviceExecuteCommand, device_.get()); }
    WiFiCommandQueue* queue() { return device_->commandQueue.get(); }
    WiFiDeviceCommandRecord* head() {
        void* p = nullptr;
        size_t n = sizeof(WiFiDeviceCommandRecord);
        return WiFiCommandQueuePeek(queue(), &p, &n, nullptr) == 0 ? static_cast<WiFiDeviceCommandRecord*>(p)
                                                                  : nullptr;
    }
    int32_t enqueue(uint32_t kind, prim::Object* object, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                    uint64_t* id = nullptr, const char* name = "en0") {
        auto n = prim::str(name);
        n->retain();
        if (object) object->retain();
        int32_t err = __WiFiDeviceCommandEnqueue(device_.get(), kind, n.get(), w1, w2, w3, id);
        if (err) {
            if (object) object->release();
            n->release();
        }
        return err;
    }
    // A join, queued with its typed record.
    int32_t enqueueJoin(WiFiNetwork* network, WiFiDeviceCommandAssociationCallback callback, uint64_t* id = nullptr) {
        auto n = prim::str("en0");
        n->retain();
        if (network) network->retain();
        int32_t err = __WiFiDeviceCommandEnqueueAssociation(device_.get(), n.get(), {network, callback, nullptr}, id);
        if (err) {
            if (network) network->release();
            n->release();
        }
        return err;
    }
    static bool logHas(const std::string& text) {
        return WiFiLoggingCopyBufferText().find(text) != std::string::npos;
    }

    Ref<WiFiDevice> device_;
    std::vector<Heard> heard_;
};

TEST_F(DeviceCommandsTest, CommandNamesForTheLogs) {
    const char* names[] = {"Scan",    "Association", "Disassociation", "Start Network Tethering",
                           "Stop Network Tethering", "Start WiFiDirect Group", "Stop WiFi Direct Group",
                           "Set BT State", "Set Power", "Gas", "Start Pairlane", "Stop Pairlane", "Start Ranging"};
    for (uint32_t kind = 0; kind < 13; ++kind) EXPECT_STREQ(__WiFiDeviceGetCommandTypeString(kind), names[kind]);
    EXPECT_STREQ(__WiFiDeviceGetCommandTypeString(13), "Unknown");
}

TEST_F(DeviceCommandsTest, EnqueueNeedsADeviceWithItsRadioOn) {
    EXPECT_EQ(__WiFiDeviceCommandEnqueue(nullptr, 2, nullptr, 0, 0, 0, nullptr), -3900);
    EXPECT_TRUE(logHas("__WiFiDeviceCommandEnqueue: null device"));
    WiFiLoggingResetBuffer();

    device_->power = 0;
    const long nameRefs = device_->bsdName->retainCount();
    auto parameters = prim::dict({{"SSID_STR", "hosted"}});
    EXPECT_EQ(WiFiDeviceStartNetworkTetheringAsync(device_.get(), device_->bsdName.get(), parameters.get(),
                                                   statusCallback, nullptr),
              82);
    EXPECT_EQ(parameters->retainCount(), 1); // given back
    EXPECT_EQ(device_->bsdName->retainCount(), nameRefs);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 0);
    EXPECT_EQ(WiFiLoggingCopyBufferText(), "");
    EXPECT_TRUE(heard_.empty());
}

TEST_F(DeviceCommandsTest, ExecutorMarksTheHeadAndRefusesUnknownKinds) {
    hold();
    uint64_t id = 0;
    ASSERT_EQ(enqueue(13, nullptr, 0, 0, 0, &id), 0);
    EXPECT_TRUE(logHas("Enqueuing command type: \"Unknown\" pending commands: 0"));
    EXPECT_EQ(__WiFiDeviceExecuteCommand(queue(), device_.get()), -3902);
    EXPECT_EQ(WiFiDeviceGetCurrentCommandId(device_.get()), id);
    EXPECT_EQ(head()->inProgress, 0); // cleared again
    EXPECT_TRUE(logHas("Dequeuing command type: \"Unknown\" pending commands: 0"));
}

// An unknown interface ends kinds 3 to 9 at once with -3900; whoever waits
// hears it, and the next command runs within the same call.
TEST_F(DeviceCommandsTest, UnknownInterfaceEndsTheCommandAndTheNextRuns) {
    hold();
    int context = 0;
    ASSERT_EQ(enqueue(kWiFiDeviceCommandStopNetworkTethering, nullptr, fw(statusCallback), w(&context), 0, nullptr,
                      "en9"),
              0);
    ASSERT_EQ(enqueue(kWiFiDeviceCommandStopWiFiDirectGroup, nullptr, fw(statusCallback), w(&context), 0, nullptr,
                      "en7"),
              0);
    release();
    WiFiCommandQueueSignal(queue(), 0);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 0);
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[0].code, -3900);
    EXPECT_EQ(heard_[0].context, &context);
    EXPECT_EQ(heard_[1].code, -3900);
    EXPECT_TRUE(logHas("Unknown interface en9"));
    EXPECT_TRUE(logHas("Unknown interface en7"));
}

TEST_F(DeviceCommandsTest, BluetoothStateOnAVirtualNameIsRefusedAndTheNextRuns) {
    // Any table value other than the device's own marker is a virtual
    // interface as far as the executor is concerned.
    device_->interfaces->set(prim::str("p2p0"), prim::str("placeholder"));
    hold();
    ASSERT_EQ(enqueue(kWiFiDeviceCommandSetBTState, nullptr, 120, 1, 0, nullptr, "p2p0"), 0);
    ASSERT_EQ(enqueue(kWiFiDeviceCommandStopNetworkTethering, nullptr, fw(statusCallback), 0, 0, nullptr, "en9"), 0);
    release();
    WiFiCommandQueueSignal(queue(), 0);
    EXPECT_TRUE(logHas("Set Bluetooth State command is not supported by p2p0"));
    ASSERT_EQ(heard_.size(), 1u); // the Bluetooth command has no callback
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 0);
}

// A flush of an executing scan, a queued association and a disassociation:
// both callers hear 82, the disassociation goes silently, the executing
// command's pending completion is cleared, and the executor is attached
// again afterwards.
TEST_F(DeviceCommandsTest, FlushFailsEveryCommandWithItsOwnCallback) {
    hold();
    const auto transactions = WiFiProcessTransactionCount();
    auto request = prim::dict({{"SCAN_TYPE", 1}});
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}}).get()));
    auto* scanContext = std::malloc(16);
    ASSERT_EQ(enqueue(kWiFiDeviceCommandScan, request.get(), w(request.get()), fw(resultsCallback), w(scanContext)), 0);
    ASSERT_EQ(enqueueJoin(network.get(), associationCallback), 0);
    ASSERT_EQ(enqueue(kWiFiDeviceCommandDisassociation, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(WiFiProcessTransactionCount(), transactions + 1);
    head()->inProgress = 1; // the scan is the one executing
    device_->link.scanCompletion = {resultsCallback, scanContext};
    EXPECT_EQ(request->retainCount(), 2);

    __WiFiDeviceFlushCommandQueue(device_.get());
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[0].what, "results");
    EXPECT_EQ(heard_[0].code, 82);
    EXPECT_EQ(heard_[0].context, scanContext);
    EXPECT_EQ(heard_[1].what, "association");
    EXPECT_EQ(heard_[1].code, 82);
    EXPECT_FALSE(device_->link.scanCompletion);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 0);
    EXPECT_EQ(WiFiProcessTransactionCount(), transactions);
    EXPECT_EQ(request->retainCount(), 1);
    EXPECT_EQ(network->retainCount(), 1);
    EXPECT_EQ(queue()->callback, &__WiFiDeviceExecuteCommand);
    EXPECT_TRUE(logHas("Beginning command queue flush with error 82"));
    EXPECT_TRUE(logHas("Finished command queue flush with error 82"));
    std::free(scanContext); // the flush hands the context to the callback, which owns it
}

TEST_F(DeviceCommandsTest, CancellationWithdrawsOnlyQueuedCommands) {
    hold();
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}}).get()));
    auto request = prim::dict({{"SCAN_TYPE", 1}});
    uint64_t headId = 0, associationId = 0, scanId = 0;
    ASSERT_EQ(enqueue(kWiFiDeviceCommandDisassociation, nullptr, 0, 0, 0, &headId), 0);
    ASSERT_EQ(enqueueJoin(network.get(), associationCallback, &associationId),
              0);
    // A scan's context is a block the command owns: cancelling frees it
    // (the sanitizer would report it otherwise).
    ASSERT_EQ(enqueue(kWiFiDeviceCommandScan, request.get(), w(request.get()), fw(resultsCallback), w(std::malloc(8)),
                      &scanId),
              0);

    WiFiDeviceCancelQueuedCommand(device_.get(), headId);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 3);
    WiFiDeviceCancelQueuedCommand(device_.get(), associationId);
    WiFiDeviceCancelQueuedCommand(device_.get(), scanId);
    WiFiDeviceCancelQueuedCommand(device_.get(), 999999);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 1);
    EXPECT_EQ(network->retainCount(), 1);
    EXPECT_EQ(request->retainCount(), 1);
    EXPECT_TRUE(heard_.empty()); // withdrawn, not failed
}

TEST_F(DeviceCommandsTest, ClearingAPendingScanOnlyTouchesAnExecutingScan) {
    EXPECT_EQ(WiFiDeviceClearPendingCommand(device_.get(), device_->bsdName.get()), -3902);
    hold();
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}}).get()));
    ASSERT_EQ(enqueueJoin(network.get(), associationCallback), 0);
    head()->inProgress = 1;
    EXPECT_EQ(WiFiDeviceClearPendingCommand(device_.get(), device_->bsdName.get()), 0);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 1);
    __WiFiDeviceFlushCommandQueue(device_.get());
    heard_.clear();

    hold();
    auto request = prim::dict({{"SCAN_TYPE", 1}});
    ASSERT_EQ(enqueue(kWiFiDeviceCommandScan, request.get(), w(request.get()), fw(resultsCallback), 0), 0);
    EXPECT_EQ(WiFiDeviceClearPendingCommand(device_.get(), device_->bsdName.get()), 0); // not started
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 1);
    EXPECT_TRUE(heard_.empty());

    head()->inProgress = 1;
    device_->link.scanCompletion = {resultsCallback, nullptr};
    release();
    // The system log's copy keeps the line's own words.
    const size_t copies = wifi_core_test::systemLogCount("]: <private>: Flushing out pending scan request...");
    EXPECT_EQ(WiFiDeviceClearPendingCommand(device_.get(), device_->bsdName.get()), 0);
    EXPECT_TRUE(logHas("WiFiDeviceClearPendingCommand: Flushing out pending scan request..."));
    EXPECT_EQ(wifi_core_test::systemLogCount("]: <private>: Flushing out pending scan request..."), copies + 1);
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0].code, -3905);
    EXPECT_EQ(WiFiCommandQueueGetCount(queue()), 0);
}

TEST_F(DeviceCommandsTest, CurrentCommandIdKeepsTheLastHeadTheExecutorSaw) {
    hold();
    uint64_t first = 0, second = 0;
    enqueue(13, nullptr, 0, 0, 0, &first);
    enqueue(13, nullptr, 0, 0, 0, &second);
    EXPECT_EQ(WiFiDeviceGetCurrentCommandId(device_.get()), 0u);
    __WiFiDeviceExecuteCommand(queue(), device_.get());
    EXPECT_EQ(WiFiDeviceGetCurrentCommandId(device_.get()), first);
    __WiFiDeviceExecuteCommand(queue(), device_.get()); // the head again
    EXPECT_EQ(WiFiDeviceGetCurrentCommandId(device_.get()), first);
    __WiFiDeviceFlushCommandQueue(device_.get()); // reads every head it drains
    EXPECT_EQ(WiFiDeviceGetCurrentCommandId(device_.get()), second);
}

// Driver requests are sent once and, while busy, again after 0.5 s: seven
// attempts at most, the last answer counts.
TEST(DeviceBusyRetry, RetriesOnlyBusyAnswersSevenAttemptsInAll) {
    struct Case {
        std::vector<int32_t> answers;
        int32_t result;
        int attempts;
    };
    const Case cases[] = {
        {{0}, 0, 1},
        {{5}, 5, 1},
        {{82}, 82, 1},
        {{16, 61, -3905, 0}, 0, 4},
        {{-3905, -3905, -3905, -3905, -3905, -3905, -3905, 0}, -3905, 7},
        {{16, 16, 16, 16, 16, 16, 61}, 61, 7},
        {{16, -3900}, -3900, 2},
    };
    std::vector<double> sleeps;
    WiFiDeviceSetRetrySleepForTesting([&](double s) { sleeps.push_back(s); });
    for (const auto& c : cases) {
        sleeps.clear();
        size_t next = 0;
        int32_t result = WiFiDeviceRetryWhileBusy([&] { return c.answers[std::min(next++, c.answers.size() - 1)]; });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(static_cast<int>(next), c.attempts);
        EXPECT_EQ(sleeps, std::vector<double>(static_cast<size_t>(c.attempts - 1), 0.5));
    }
    WiFiDeviceSetRetrySleepForTesting(nullptr);
}

} // namespace
