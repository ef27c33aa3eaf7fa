// Power admission over the simulated driver and the budget service: the
// admission check, the service's answers and budget updates, and what each
// availability does to the queued requests, auto-join and the network.
#include <optional>

#include "platform/thermalbudget/thermalbudget.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/wifi_command_queue.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Dictionary;
using prim::Ref;

class PowerAdmissionTest : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        ASSERT_TRUE(thermalbudget::configureService(100));
        collectAutoJoinStatuses(dm_.get(), &statuses_);
        openAndSchedule();
        ASSERT_TRUE(dm_->voltraClient);
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        // An attempt the tests started ends before the manager goes.
        if (dm_) {
            WiFiDeviceManagerDisable(dm_.get());
            EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 10s));
            // A scan already running when the attempt stopped still
            // completes (and frees its context).
            EXPECT_TRUE(loop().runUntil(
                [&] { return WiFiCommandQueueGetCount(device_->commandQueue.get()) == 0; }, 10s));
        }
        thermalbudget::removeService();
        DeviceManagerTest::TearDown();
    }
    // Every block posted to the manager's run loop before this one has run.
    void drain() {
        bool done = false;
        __WiFiDeviceManagerPostBack(dm_->handle, [&done](WiFiDeviceManager*) { done = true; });
        ASSERT_TRUE(loop().runUntil([&] { return done; }, 5s));
    }
    void queue(std::initializer_list<uint32_t> kinds) {
        dm_->voltraPendingRequests.clear();
        for (uint32_t kind : kinds) dm_->voltraPendingRequests.push_back({kind, nullptr});
    }
    // Auto-join on and every gate of an attempt open.
    void autoJoinReady() {
        WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
        dm_->joinMode = 3;
        dm_->autoJoinEnabled = true;
        dm_->voltraAdmitted = 1;
    }
    std::vector<std::string> statuses_;
};

TEST(PowerAdmissionCheck, WithoutManagerOrBudgetServiceNothingIsAsked) {
    EXPECT_EQ(WiFiDeviceManagerPerformVoltraAdmissionCheck(nullptr), -3900);
    WiFiDeviceManagerHandleVoltraAdmissionResponse(nullptr, 1);
    EXPECT_TRUE(logHas("WiFiDeviceManagerPerformVoltraAdmissionCheck: null manager."));
    EXPECT_TRUE(logHas("WiFiDeviceManagerHandleVoltraAdmissionResponse: null manager."));
}

TEST_F(DeviceManagerTest, AdmissionCheckWithoutBudgetServiceFailsAndAutoJoinIsAdmitted) {
    openAndSchedule();
    ASSERT_FALSE(dm_->voltraClient);
    EXPECT_EQ(WiFiDeviceManagerPerformVoltraAdmissionCheck(dm_.get()), -3900);
    EXPECT_TRUE(logHas("WiFiDeviceManagerPerformVoltraAdmissionCheck: Voltra not attached."));
    EXPECT_TRUE(__WiFiDeviceManagerAutoJoinAdmitted(dm_.get()));
}

TEST_F(PowerAdmissionTest, AdmissionCheckWithoutRequestOnlyAsksAndAKnownGrantIsServedAtOnce) {
    // The client the manager attached as.
    EXPECT_EQ(dm_->voltraClient->attribute(), "com.corvex.tandem.voltra-attr.wifi");
    EXPECT_EQ(WiFiDeviceManagerPerformVoltraAdmissionCheck(dm_.get()), 0);
    EXPECT_TRUE(logHas("no pending request; admission check only."));
    // The answer is applied like any other: nothing is pending to serve.
    EXPECT_TRUE(loop().runUntil(
        [] { return logHas("WiFiDeviceManagerHandleVoltraAdmissionResponse: no pending admission request."); }, 5s));
    EXPECT_TRUE(logHas("Voltra: admission check response[1]"));

    // Granted already: no question to the service, the stored availability
    // serves the record.
    dm_->voltraAdmitted = 1;
    dm_->voltraAvailability = 1;
    queue({0});
    EXPECT_EQ(WiFiDeviceManagerPerformVoltraAdmissionCheck(dm_.get()), 0);
    EXPECT_TRUE(logHas("Voltra resource is already known and available for AutoJoin request type."));
    EXPECT_EQ(dm_->voltraPendingRequests.size(), 1u) << "served on the run loop, not inside the check";
    drain();
    EXPECT_TRUE(dm_->voltraPendingRequests.empty());
    EXPECT_TRUE(logHas("resource availability unchanged."));
}

// The service's answer, by its number: 1 serves with 1, 2 changes nothing,
// any other serves with 0.
TEST_F(PowerAdmissionTest, AdmissionAnswersServeTheFirstRecordOrAreIgnored) {
    struct Case {
        uint32_t answer;
        uint32_t availability;
        size_t queued;
    } cases[] = {{1, 1, 0}, {0, 0, 0}, {2, 7, 1}, {3, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        dm_->voltraAvailability = 7;
        queue({0});
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerVoltraAdmissionResponseHandler(dm_->handle, thermalbudget::Admission(c.answer), nullptr);
        drain();
        EXPECT_TRUE(logHas("Voltra: admission check response[" + std::to_string(c.answer) + "]"));
        EXPECT_EQ(dm_->voltraAvailability, c.availability);
        EXPECT_EQ(dm_->voltraPendingRequests.size(), c.queued);
        if (c.queued == 0) EXPECT_EQ(dm_->voltraAdmitted, c.availability);
    }
}

// What the service answers for its own levels: the request asked at level
// 100 is refused above the service's limit, and a service with no limit
// to decide by defers.
TEST_F(PowerAdmissionTest, TheServiceRefusesAboveItsLevelAndDefersWithoutOne) {
    struct Case {
        const char* name;
        std::optional<uint32_t> limit;
        uint32_t availability;
        size_t queued;
    } cases[] = {{"admitted", 100, 1, 0}, {"refused", 50, 0, 0}, {"deferred", std::nullopt, 7, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limit)
            ASSERT_TRUE(thermalbudget::configureService(*c.limit));
        else
            ASSERT_TRUE(thermalbudget::removeService());
        dm_->voltraAvailability = 7;
        dm_->voltraAdmitted = 0;
        dm_->autoJoinEnabled = false;
        queue({0});
        WiFiLoggingResetBuffer();
        ASSERT_EQ(WiFiDeviceManagerPerformVoltraAdmissionCheck(dm_.get()), 0);
        ASSERT_TRUE(loop().runUntil([] { return logHas("Voltra: admission check response["); }, 5s));
        // The answer is logged on the manager's serial queue before it is
        // handed to the run loop: once that queue has finished it, the
        // hand-over is queued ahead of the drain.
        dm_->serialQueue->sync([] {});
        drain();
        EXPECT_EQ(dm_->voltraAvailability, c.availability) << WiFiLoggingCopyBufferText();
        EXPECT_EQ(dm_->voltraPendingRequests.size(), c.queued);
    }
    dm_->voltraPendingRequests.clear();
}

TEST_F(PowerAdmissionTest, BudgetUpdatesWithoutABudgetChangeNothing) {
    dm_->voltraAvailability = 7;
    const std::vector<Ref<Dictionary>> updates = {
        nullptr,
        Dictionary::make(),
        prim::dict({{thermalbudget::kRetryReasonKey, Dictionary::make()}}),
        prim::dict({{thermalbudget::kRetryReasonKey, prim::dict({{thermalbudget::kWiFiBudgetKey, "high"}})}}),
        prim::dict({{thermalbudget::kRetryReasonKey, 5}}),
    };
    for (const auto& update : updates) __WiFiDeviceManagerVoltraResourceUpdateHandler(dm_->handle, update.get());
    drain();
    EXPECT_EQ(dm_->voltraAvailability, 7u);
    EXPECT_TRUE(logHas("Voltra: resource update handler"));

    // The keys the service's notification carries.
    __WiFiDeviceManagerVoltraResourceUpdateHandler(
        dm_->handle,
        prim::dict({{"TdqResourceAvailabilityKeyRetryReason", prim::dict({{"com.corvex.tandem.voltra-bgt.wifi", 5}})}})
            .get());
    drain();
    EXPECT_EQ(dm_->voltraAvailability, 5u);
}

// One availability applied to a queue: the log, the queue left, the grant
// and whether auto-join restarted.
TEST_F(PowerAdmissionTest, AnAvailabilityIsAppliedAndTheFirstRecordServed) {
    struct Case {
        const char* name;
        uint32_t stored;
        std::vector<uint32_t> kinds;
        bool autoJoin;
        uint32_t value;
        std::vector<const char*> lines;
        bool restarted;
    };
    const std::vector<Case> cases = {
        {"unchanged still serves", 1, {0}, true, 1, {"resource availability unchanged."}, true},
        {"auto-join record while auto-join is off", 1, {0}, false, 1, {"resource availability unchanged."}, false},
        {"empty queue", 1, {}, false, 1, {"no pending admission request."}, false},
        {"withdrawn, not associated", 1, {}, true, 0,
         {"resource no longer available for auto-join. Aborting...", "Aborted current auto-join session.",
          "Voltra attached - autojoin still enabled."},
         false},
        {"returned with auto-join on", 0, {}, true, 1,
         {"resource has become available for auto-join.", "Voltra resource request for AutoJoin added. Pending=1."}, true},
        {"refused record of a hosted network", 0, {1, 0}, false, 0, {"resource availability unchanged.", "null request."},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->voltraAvailability = c.stored;
        dm_->voltraAdmitted = c.stored;
        dm_->autoJoinEnabled = c.autoJoin;
        dm_->autoJoinState = c.value == 0 && c.autoJoin ? 1 : 0; // waiting for retry: something to abort
        dm_->voltraPendingRequests.clear();
        for (uint32_t kind : c.kinds) dm_->voltraPendingRequests.push_back({kind, nullptr});
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerHandleVoltraAdmissionResponse(dm_.get(), c.value);
        for (const char* line : c.lines) EXPECT_TRUE(logHas(line)) << line << "\n" << WiFiLoggingCopyBufferText();
        EXPECT_EQ(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 9, reset 2"), c.restarted);
        EXPECT_EQ(dm_->voltraAvailability, c.value);
        if (!c.kinds.empty() || c.restarted) EXPECT_EQ(dm_->voltraAdmitted, c.value);
        EXPECT_FALSE(logHas("Disassociating"));
        // What a served record left behind is decided on the run loop.
        ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraPendingRequests.empty(); }, 5s));
        drain();
        dm_->autoJoinEnabled = false;
        EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 10s));
    }
}

TEST_F(PowerAdmissionTest, WithTwoRecordsServingTheFirstChecksTheSecond) {
    dm_->voltraAvailability = 0;
    dm_->voltraAdmitted = 0;
    dm_->autoJoinEnabled = false;
    queue({0, 0});
    WiFiDeviceManagerHandleVoltraAdmissionResponse(dm_.get(), 1);
    EXPECT_EQ(dm_->voltraPendingRequests.size(), 1u);
    EXPECT_TRUE(logHas("Voltra resource is already known and available for AutoJoin request type."));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraPendingRequests.empty(); }, 5s));
}

// The budget withdrawn during an attempt aborts it and releases nothing
// while auto-join is on; given back, it restarts the attempt.
TEST_F(PowerAdmissionTest, WithdrawnBudgetAbortsTheAttemptAndReturnedRestartsIt) {
    autoJoinReady();
    dm_->autoJoinTrigger = 4;
    WiFiDeviceManagerTriggerAutoJoin(dm_.get(), 2);
    ASSERT_NE(dm_->autoJoinState, 0) << WiFiLoggingCopyBufferText();
    statuses_.clear();

    ASSERT_TRUE(thermalbudget::postWiFiBudget(0));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraAvailability == 0; }, 5s));
    EXPECT_EQ(dm_->autoJoinState, 0);
    EXPECT_EQ(dm_->voltraAdmitted, 0u);
    EXPECT_TRUE(logHas("resource no longer available for auto-join. Aborting..."));
    EXPECT_EQ(statuses_, (std::vector<std::string>{"autoJoinAborted"}));
    // Not admitted: a new attempt does not start.
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_EQ(dm_->autoJoinState, 0);

    statuses_.clear();
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(thermalbudget::postWiFiBudget(3));
    ASSERT_TRUE(loop().runUntil([&] { return logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 9, reset 2"); }, 5s));
    EXPECT_TRUE(logHas("resource has become available for auto-join."));
    // The budget's level (3) stands only until the admission answer the
    // restart asked for arrives, which records its own value (1, admitted).
    EXPECT_TRUE(dm_->voltraAvailability == 3u || dm_->voltraAvailability == 1u) << dm_->voltraAvailability;
    EXPECT_NE(dm_->voltraAdmitted, 0u);
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.front(), "kWiFiAutoJoinStatusBegan");
}

TEST_F(PowerAdmissionTest, WithdrawnBudgetWhileJoinedLeavesTheNetworkAndKeepsAutoJoin) {
    auto network = scanned("CoffeeShop");
    ASSERT_TRUE(network);
    ASSERT_EQ(join(network).error, 0);
    dm_->autoJoinEnabled = true;
    dm_->autoJoinState = 1;
    WiFiLoggingResetBuffer();
    ASSERT_TRUE(thermalbudget::postWiFiBudget(0));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->voltraAvailability == 0; }, 5s));
    EXPECT_TRUE(logHas("resource no longer available for connection. Disassociating..."));
    EXPECT_EQ(device_->lastDisassociationReason, 12);
    EXPECT_FALSE(logHas("Aborting..."));
    EXPECT_FALSE(logHas("Voltra attached - autojoin still enabled.")) << "no release is tried";
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
}

} // namespace
