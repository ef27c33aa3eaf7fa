// WiFiMIGMachPort on a run loop: requests, no-senders notifications (only
// the port space's own), scheduling, and the port registry.
#include <gtest/gtest.h>

#include "platform/mach/mig.h"
#include "platform/mach/port.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_server.h"
#include "wifi/daemon/wifi_mig_port.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;

namespace {

struct Seen {
    int requests = 0;
    int noSenders = 0;
    int32_t lastId = 0;
};

void onRequest(WiFiMIGMachPort*, mach::MessageHeader* request, mach::MessageHeader* reply, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->requests;
    seen->lastId = request->id;
    mach::setReturnCode(reply, 7);
}

void onNoSenders(WiFiMIGMachPort*, void* context) { ++static_cast<Seen*>(context)->noSenders; }

class MigPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = WiFiMIGMachPortCreate(nullptr, 60, 0);
        ASSERT_NE(port_, nullptr);
        WiFiMIGMachPortSetDemuxCallback(port_, onRequest, &seen_);
        WiFiMIGMachPortSetNoSendersCallback(port_, onNoSenders, &seen_);
        ASSERT_TRUE(WiFiMIGMachPortScheduleWithRunLoop(port_, &loop(), runloop::kDefaultMode));
    }
    void TearDown() override { port_->release(); }
    runloop::RunLoop& loop() { return runloop::RunLoop::current(); }

    // Sends a header-only request with a reply port and waits for the answer.
    mach::KernReturn request(int32_t id) {
        mach::PortName reply;
        mach::portAllocate(mach::kRightReceive, &reply);
        mach::MessageHeader h{};
        h.bits = mach::msgBits(mach::kCopySend, mach::kMakeSendOnce);
        h.size = sizeof h;
        h.remotePort = WiFiMIGMachPortGetPort(port_);
        h.localPort = reply;
        h.id = id;
        EXPECT_EQ(mach::msg(&h, mach::kSendMsg, sizeof h, 0, 0), mach::kSuccess);
        alignas(8) uint8_t buffer[128] = {};
        auto* in = reinterpret_cast<mach::MessageHeader*>(buffer);
        mach::KernReturn kr = -1;
        loop().runUntil(
            [&] {
                if (mach::msg(in, mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof buffer, reply, 0) != mach::kSuccess)
                    return false;
                EXPECT_EQ(in->id, id + 100);
                kr = mach::returnCode(in);
                return true;
            },
            5s);
        mach::portDestroy(reply);
        return kr;
    }

    WiFiMIGMachPort* port_ = nullptr;
    Seen seen_;
};

TEST_F(MigPortTest, RequestsReachTheCallbackAndAreAnswered) {
    EXPECT_EQ(request(69700), 7);
    EXPECT_EQ(seen_.requests, 1);
    EXPECT_EQ(seen_.lastId, 69700);
    WiFiMIGMachPortSetDemuxCallback(port_, nullptr, nullptr);
    EXPECT_EQ(request(69701), mach::kMigBadId); // no callback: bad id
}

TEST_F(MigPortTest, OnlyTheSpacesOwnNoSendersNotificationCounts) {
    // A peer's message that merely carries the notification's id is a request.
    EXPECT_EQ(request(mach::kNotifyNoSenders), 7);
    EXPECT_EQ(seen_.noSenders, 0);
    // The real one: the last send right goes away.
    mach::PortName name = WiFiMIGMachPortGetPort(port_);
    mach::PortName previous = 0;
    ASSERT_EQ(mach::portRequestNotification(name, mach::kNotifyNoSenders, 0, name, mach::kMakeSendOnce, &previous),
              mach::kSuccess);
    ASSERT_EQ(mach::portModRefs(name, mach::kRightSend, -1), mach::kSuccess);
    EXPECT_TRUE(loop().runUntil([&] { return seen_.noSenders == 1; }, 5s));
}

TEST_F(MigPortTest, CreationAndSchedulingRules) {
    EXPECT_EQ(WiFiMIGMachPortCreate(nullptr, 0, 0), nullptr);
    EXPECT_EQ(WiFiMIGMachPortCreate(nullptr, -1, 0), nullptr);
    // Unscheduling from another mode leaves the port where it is.
    WiFiMIGMachPortUnscheduleFromRunLoop(port_, &loop(), "other");
    EXPECT_EQ(request(69700), 7);
    WiFiMIGMachPortUnscheduleFromRunLoop(port_, &loop(), runloop::kDefaultMode);
    EXPECT_EQ(port_->runLoop, nullptr);
}

TEST(PortRegistryTest, LookupsAreTypedAndRetained) {
    auto* manager = reinterpret_cast<WiFiManager*>(0x10); // held, never used
    WiFiServer* server = WiFiServerCreate(nullptr, kWiFiManagerServiceName, manager);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(WiFiServerCreate(nullptr, nullptr, manager), nullptr);
    EXPECT_EQ(WiFiServerCreate(nullptr, kWiFiManagerServiceName, nullptr), nullptr);
    WiFiPortRegistryAdd(77, server);
    prim::Object* found = WiFiPortRegistryCopyObjectOfType(77, WiFiServerGetTypeID());
    ASSERT_EQ(found, server);
    EXPECT_EQ(server->retainCount(), 2);
    found->release();
    EXPECT_EQ(WiFiPortRegistryCopyObjectOfType(77, WiFiClientGetTypeID()), nullptr);
    EXPECT_EQ(server->retainCount(), 1);
    WiFiPortRegistryRemoveObject(77, nullptr); // another object: stays
    EXPECT_NE(WiFiPortRegistryCopyObject(77), nullptr);
    server->release();
    WiFiPortRegistryRemove(77);
    EXPECT_EQ(WiFiPortRegistryCopyObject(77), nullptr);
    server->release();
}

} // namespace
