#include "platform/kelpclient/kelpclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::kelpclient;

namespace {

struct Events {
    std::mutex lock;
    std::vector<int> session, local;
    std::vector<std::pair<uint32_t, int>> service; // (services, event)
    BTSession attached = nullptr;
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return session.size() + local.size() + service.size();
    }
};

void onSession(BTSession s, int32_t event, int32_t, void* ud) {
    auto* e = static_cast<Events*>(ud);
    std::lock_guard<std::mutex> g(e->lock);
    e->session.push_back(event);
    if (event == kBTSessionAttached) e->attached = s;
}
void onService(BTDevice, uint32_t services, int32_t, int32_t event, int32_t, void* ud) {
    auto* e = static_cast<Events*>(ud);
    std::lock_guard<std::mutex> g(e->lock);
    e->service.push_back({services, event});
}
void onLocal(BTLocalDevice, int32_t event, int32_t, void* ud) {
    auto* e = static_cast<Events*>(ud);
    std::lock_guard<std::mutex> g(e->lock);
    e->local.push_back(event);
}

class KelpClient : public ::testing::Test {
protected:
    void SetUp() override { resetForTesting(); }
    BTSession attach() {
        BTSessionCallbacks cb;
        cb.sessionEvent = onSession;
        EXPECT_EQ(BTSessionAttachWithQueue("com.corvex.wifi.manager", &cb, &events, queue), BT_SUCCESS);
        EXPECT_TRUE(tessel::testing::waitFor([&] { return events.count() == 1; }));
        std::lock_guard<std::mutex> g(events.lock);
        return events.attached;
    }
    // Attached, with a service callback of every service and a status callback.
    BTLocalDevice attachWithEveryCallback(BTSession* session) {
        *session = attach();
        EXPECT_EQ(BTServiceAddCallbacksWithFilter(*session, onService, 0xFFFFFFFFu, &events), BT_SUCCESS);
        BTLocalDevice local = nullptr;
        EXPECT_EQ(BTLocalDeviceGetDefault(*session, &local), BT_SUCCESS);
        BTLocalDeviceCallbacks lcb;
        lcb.statusEvent = onLocal;
        EXPECT_EQ(BTLocalDeviceAddCallbacks(local, &lcb, &events), BT_SUCCESS);
        return local;
    }
    dispatch::QueuePtr queue = dispatch::Queue::create("kelpclient.test");
    Events events;
};

} // namespace

TEST_F(KelpClient, AttachServicesLocalDeviceAndPower) {
    BTSession session = nullptr;
    BTLocalDevice local = attachWithEveryCallback(&session);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(local, nullptr);

    int32_t power = -1;
    ASSERT_EQ(BTLocalDeviceGetPower(local, &power), BT_SUCCESS);
    EXPECT_EQ(power, kBTPowerOff);
    simulateLocalDevicePower(true);
    simulateServiceEvent(0x20, 0, 11);
    simulateLocalDeviceEvent(kBTLocalDeviceInquiryStarted);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.count() == 4; }));
    ASSERT_EQ(BTLocalDeviceGetPower(local, &power), BT_SUCCESS);
    EXPECT_EQ(power, kBTPowerOn);
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_EQ(events.local, (std::vector<int>{kBTLocalDevicePowerChanged, kBTLocalDeviceInquiryStarted}));
    ASSERT_EQ(events.service.size(), 1u);
    EXPECT_EQ(events.service[0], (std::pair<uint32_t, int>{0x20, 11}));
}

TEST_F(KelpClient, FilterSelectsServiceEvents) {
    BTSession session = attach();
    ASSERT_EQ(BTServiceAddCallbacksWithFilter(session, onService, 0x02, &events), BT_SUCCESS);
    simulateServiceEvent(0x20, 2, 201); // not in the filter
    simulateServiceEvent(0x02, 2, 201);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.count() == 2; }));
    std::lock_guard<std::mutex> g(events.lock);
    ASSERT_EQ(events.service.size(), 1u);
    EXPECT_EQ(events.service[0].first, 0x02u);
}

TEST_F(KelpClient, TerminationEndsTheSessionAndItsCalls) {
    BTSession session = attach();
    ASSERT_EQ(attachedSessionCount(), 1);
    simulateSessionEvent(kBTSessionTerminatedReattach);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.count() == 2; }));
    EXPECT_EQ(attachedSessionCount(), 0);
    BTLocalDevice local = nullptr;
    EXPECT_EQ(BTLocalDeviceGetDefault(session, &local), BT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(BTServiceAddCallbacksWithFilter(session, onService, 1, &events), BT_ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_EQ(events.session, (std::vector<int>{kBTSessionAttached, kBTSessionTerminatedReattach}));
}

TEST_F(KelpClient, ArmedFailuresAndBadArguments) {
    BTSessionCallbacks cb;
    cb.sessionEvent = onSession;
    EXPECT_EQ(BTSessionAttachWithQueue(nullptr, &cb, nullptr, queue), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTSessionAttachWithQueue("x", nullptr, nullptr, queue), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTSessionAttachWithQueue("x", &cb, nullptr, nullptr), BT_ERROR_BAD_ARGUMENT);
    failNext("attach", 0x77);
    EXPECT_EQ(BTSessionAttachWithQueue("x", &cb, &events, queue), 0x77);
    BTSession session = attach(); // the failure was used up
    failNext("localdevice", 9);
    BTLocalDevice local = nullptr;
    EXPECT_EQ(BTLocalDeviceGetDefault(session, &local), 9);
    EXPECT_EQ(BTLocalDeviceGetDefault(session, &local), BT_SUCCESS);
    failNext("power", 5);
    int32_t power = 0;
    EXPECT_EQ(BTLocalDeviceGetPower(local, &power), 5);
    EXPECT_EQ(BTLocalDeviceGetPower(local, nullptr), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTSessionDetachWithQueue(&session), BT_SUCCESS);
    EXPECT_EQ(session, nullptr);
}

TEST_F(KelpClient, ASessionThatEndedAnswersNothingButInvalidHandleAndHearsNothing) {
    for (const bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detached" : "terminated");
        resetForTesting();
        {
            std::lock_guard<std::mutex> g(events.lock);
            events.session.clear();
            events.local.clear();
            events.service.clear();
        }
        BTSession session = nullptr;
        BTLocalDevice local = attachWithEveryCallback(&session);
        ASSERT_NE(local, nullptr);
        BTLocalDeviceCallbacks lcb;
        lcb.statusEvent = onLocal;
        int32_t power = -1;
        ASSERT_EQ(BTLocalDeviceGetPower(local, &power), BT_SUCCESS);
        EXPECT_EQ(power, kBTPowerOff) << "a reset turns the power off";
        BTSession kept = session;
        if (detach) {
            ASSERT_EQ(BTSessionDetachWithQueue(&session), BT_SUCCESS);
        } else {
            simulateSessionEvent(kBTSessionTerminated);
        }
        const size_t before = detach ? 1 : 2; // attached (and terminated)
        ASSERT_TRUE(tessel::testing::waitFor([&] { return events.count() == before; }));
        BTSession again = kept;
        EXPECT_EQ(BTSessionDetachWithQueue(&again), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(BTServiceAddCallbacksWithFilter(kept, onService, 1, &events), BT_ERROR_INVALID_HANDLE);
        BTLocalDevice other = nullptr;
        EXPECT_EQ(BTLocalDeviceGetDefault(kept, &other), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(BTLocalDeviceAddCallbacks(local, &lcb, &events), BT_ERROR_INVALID_HANDLE);
        EXPECT_EQ(BTLocalDeviceGetPower(local, &power), BT_ERROR_INVALID_HANDLE);

        // Nothing more reaches it: no event, no second termination.
        simulateLocalDevicePower(true);
        simulateServiceEvent(0x20, 0, 11);
        simulateSessionEvent(kBTSessionTerminatedReattach);
        queue->sync([] {});
        EXPECT_EQ(events.count(), before);
    }
    BTSession none = nullptr;
    EXPECT_EQ(BTSessionDetachWithQueue(&none), BT_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(BTSessionDetachWithQueue(nullptr), BT_ERROR_BAD_ARGUMENT);
}

TEST_F(KelpClient, EachArmedFailureIsTheNextCallsOnlyAndAllBitsHearEventsOfNoService) {
    BTSession session = attach();
    failNext("service", 12);
    EXPECT_EQ(BTServiceAddCallbacksWithFilter(session, onService, 0xFFFFFFFFu, &events), 12);
    ASSERT_EQ(BTServiceAddCallbacksWithFilter(session, onService, 0xFFFFFFFFu, &events), BT_SUCCESS);
    BTLocalDevice local = nullptr;
    ASSERT_EQ(BTLocalDeviceGetDefault(session, &local), BT_SUCCESS);
    BTLocalDeviceCallbacks lcb;
    lcb.statusEvent = onLocal;
    failNext("callbacks", 13);
    EXPECT_EQ(BTLocalDeviceAddCallbacks(local, &lcb, &events), 13);
    ASSERT_EQ(BTLocalDeviceAddCallbacks(local, &lcb, &events), BT_SUCCESS);
    simulateServiceEvent(0, 1, 7);
    simulateLocalDeviceEvent(kBTLocalDeviceInquiryStopped);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return events.count() == 3; }));
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_EQ(events.service, (std::vector<std::pair<uint32_t, int>>{{0, 7}})) << "one registration, every event";
    EXPECT_EQ(events.local, (std::vector<int>{kBTLocalDeviceInquiryStopped}));
}
