// The client command objects over a real LE link: this process's stack is
// the client, the peer program publishes a battery service (0x180F at 0x1
// to 0x5: level characteristic 0x2 with value 0x3, read, write and notify,
// and its client configuration at 0x4). Each command runs the stack's GATT
// client against it, folds the answer into the cache, and is answered from
// the cache when asked again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/gatt/gatt_command.h"
#include "bluetooth/server/gatt/gatt_command_access.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using l2cap_test::replyValues;
using l2cap_test::splitWords;

constexpr const char* kLocalAddress = "00:1B:DC:00:00:5A";
constexpr const char* kPeerAddress = "00:1B:DC:00:00:5B";
constexpr LePeerId kDevice = {0x5B, 0x1B, 0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

struct Finished {
    ZB_STATUS status;
    GattResults results;
};

// The owner: every completion, from whatever thread it comes.
class Recorder final : public GattCommandOwner {
public:
    void commandFinished(GattCommand*, ZB_STATUS status, GattResults results) override {
        std::lock_guard<std::mutex> lock(mu_);
        done_.push_back({status, std::move(results)});
        changed_.notify_all();
    }
    // The next completion; status 0xFFFF after 15 s.
    Finished next() {
        std::unique_lock<std::mutex> lock(mu_);
        if (!changed_.wait_for(lock, 15s, [&] { return !done_.empty(); })) return {0xFFFF, {}};
        Finished f = std::move(done_.front());
        done_.erase(done_.begin());
        return f;
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(mu_);
        return done_.size();
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Finished> done_;
};

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }

class GattCommands : public l2cap_test::TwoStackTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startStacks(kLocalAddress, kPeerAddress));
        const std::vector<std::string> published = replyValues(peer_->command("gatt-publish 64"));
        ASSERT_EQ(published, (std::vector<std::string>{"0", "0x1", "0x3"}));
        ASSERT_NO_FATAL_FAILURE(connectOverLe(kLocalAddress, kPeerAddress));
        uint8_t typed[7] = {0};
        ASSERT_TRUE(l2cap_test::parseAddress(kPeerAddress, typed + 1));
        StackLockGuard lock;
        link_ = GATT_GetHandle(ZB_HCI_LeConnectionFromAddr(typed));
        ASSERT_NE(link_, 0);
        // The sequences continue only while the gateway holds the link, as
        // the GATT connection tracker reports it in the daemon.
        GetShoalkitQueue()->sync([&] { GattGateway::instance()->deviceConnected(kDevice, link_); });
        logMark_ = logText().size();
    }

    void TearDown() override {
        GetShoalkitQueue()->sync([] { GattGateway::instance()->deviceDisconnected(kDevice); });
        l2cap_test::TwoStackTest::TearDown();
    }

    // Runs the command on the link with `cache`; its one completion.
    Finished run(GattCommand* command, const RefPtr<GattDatabaseCache>& cache, uint16_t link = 0) {
        RefPtr<GattCommand> held = RefPtr<GattCommand>::adopt(command);
        held->execute(kDevice, cache, link != 0 ? link : link_);
        Finished f = owner_.next();
        EXPECT_EQ(owner_.pending(), 0u) << "one completion per command";
        return f;
    }
    // As run, and the completion came before execute returned.
    Finished runFromCache(GattCommand* command, const RefPtr<GattDatabaseCache>& cache) {
        RefPtr<GattCommand> held = RefPtr<GattCommand>::adopt(command);
        held->execute(kDevice, cache, link_);
        EXPECT_EQ(owner_.pending(), 1u) << "not answered inside execute";
        return owner_.next();
    }
    bool logged(const std::string& line) { return logText().find(line, logMark_) != std::string::npos; }
    std::string peerValue() { return replyValues(peer_->command("gatt-value")).back(); }
    // Services and characteristics of the peer in `cache`.
    void discover(const RefPtr<GattDatabaseCache>& cache) {
        ASSERT_EQ(run(new DiscoverAllPrimaryServicesCommand(&owner_), cache).status, 0);
        ASSERT_EQ(run(new DiscoverAllCharacteristicsCommand(&owner_, 1, 5), cache).status, 0);
    }

    Recorder owner_;
    uint16_t link_ = 0;
    size_t logMark_ = 0;
};

TEST_F(GattCommands, DiscoveriesFoldIntoTheCacheWhichAnswersThemAgain) {
    auto cache = MakeRef<GattDatabaseCache>();
    Finished f = run(new DiscoverAllPrimaryServicesCommand(&owner_), cache);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.results.size(), 1u);
    auto* s = dynamic_cast<GattServiceDecl*>(f.results[0].get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->handle(), 1);
    EXPECT_EQ(s->groupEnd(), 5);
    EXPECT_TRUE(s->uuid.isSameUuid(UuidValue(uint16_t(0x180F))));
    EXPECT_TRUE(s->isType(kGattPrimaryService));
    EXPECT_EQ(cache->attributeAt(1)->handle(), 1);

    f = runFromCache(new DiscoverAllPrimaryServicesCommand(&owner_), cache);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.results.size(), 1u);
    EXPECT_TRUE(logged("Returning primary services from cache"));
    f = runFromCache(new DiscoverPrimaryServicesByUuidCommand(&owner_, UuidValue(uint16_t(0x1800))), cache);
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(f.results.empty()) << "the full list is known: no such service";

    f = run(new DiscoverIncludedServicesCommand(&owner_, 1, 5), cache);
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(f.results.empty());
    EXPECT_TRUE(logged("No included services found in range [0x0001, 0x0005]"));
    EXPECT_EQ(runFromCache(new DiscoverIncludedServicesCommand(&owner_, 1, 5), cache).status, 0);

    f = run(new DiscoverAllCharacteristicsCommand(&owner_, 1, 5), cache);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.results.size(), 1u);
    auto* c = dynamic_cast<GattCharacteristicDecl*>(f.results[0].get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->handle(), 2);
    EXPECT_EQ(c->valueHandle, 3);
    EXPECT_EQ(c->properties, kGattPropRead | kGattPropWrite | kGattPropNotify);
    EXPECT_TRUE(c->valueUuid.isSameUuid(UuidValue(uint16_t(0x2A19))));
    f = runFromCache(new DiscoverCharacteristicsByUuidCommand(&owner_, 1, 5, UuidValue(uint16_t(0x2A19))), cache);
    EXPECT_EQ(f.results.size(), 1u);

    // The descriptors lie between the value and the service's end.
    f = run(new DiscoverCharacteristicDescriptorsCommand(&owner_, 2), cache);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_NE(dynamic_cast<GattConfigDescriptor*>(f.results[0].get()), nullptr);
    EXPECT_EQ(f.results[0]->handle(), 4);
    EXPECT_TRUE(logged("Attempting to discover descriptors in range [0x0004, 0x0005]"));
    EXPECT_EQ(runFromCache(new DiscoverAllDescriptorsCommand(&owner_, 4, 5), cache).results.size(), 1u);
}

TEST_F(GattCommands, ServiceListsDiscoverByUuidOneAfterAnotherOrAllAtOnce) {
    // Three UUIDs: three discoveries by UUID; the battery service matches
    // twice, the GATT service not at all.
    auto cache = MakeRef<GattDatabaseCache>();
    const UuidValue battery(uint16_t(0x180F));
    Finished f = run(new DiscoverServicesByUuidsCommand(&owner_, {battery, UuidValue(uint16_t(0x1801)), battery}),
                     cache);
    EXPECT_EQ(f.status, 0);
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_EQ(f.results[0]->handle(), 1);
    EXPECT_EQ(f.results[1]->handle(), 1);
    EXPECT_TRUE(logged("Attempting to discover services for first UUID 0x180F"));
    EXPECT_TRUE(logged("Attempting to discover services for next UUID 0x1801"));

    // Four: one discovery of every service.
    cache = MakeRef<GattDatabaseCache>();
    f = run(new DiscoverServicesByUuidsCommand(&owner_, {battery, UuidValue(uint16_t(0x1800)),
                                                         UuidValue(uint16_t(0x1801)), UuidValue(uint16_t(0x180A))}),
            cache);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.results.size(), 1u);
    EXPECT_TRUE(logged("Number of UUIDs exceeds maximum (4) - discovering all services"));
    GattResults all;
    EXPECT_EQ(cache->findPrimaryServices(nullptr, all), GattDatabaseCache::kAnswered);
}

TEST_F(GattCommands, ReadsAndWritesReachThePeerAndRefusalsComeBackAsTheirStatus) {
    auto cache = MakeRef<GattDatabaseCache>();
    ASSERT_NO_FATAL_FAILURE(discover(cache));

    Finished f = run(new ReadCharacteristicValueCommand(&owner_, 3), cache);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(ByteBuffer::toHexString(f.results[0]->value), "64");
    ASSERT_NE(cache->attributeAt(3), nullptr) << "the value is cached under its characteristic";
    EXPECT_EQ(ByteBuffer::toHexString(cache->attributeAt(3)->value), "64");

    f = run(new ReadCharacteristicValueCommand(&owner_, 9), cache);
    EXPECT_EQ(f.status, 1) << "Invalid Handle from the peer";
    EXPECT_TRUE(f.results.empty());
    EXPECT_TRUE(logged("No characteristic value could be read at handle 0x0009"));
    EXPECT_EQ(run(new ReadCharacteristicValueCommand(&owner_, 3), cache, 0xBEEF).status, ZB_STATUS_INVALID_PARAMETERS)
        << "no GATT link of that handle";

    const uint8_t one = 0x20;
    EXPECT_EQ(run(new ValidatedWriteCommand(&owner_, 2, true, ByteBuffer::create(&one, 1)), cache).status, 0);
    EXPECT_EQ(peerValue(), "20");
    EXPECT_TRUE(logged("Using Write Characteristic value"));
    EXPECT_EQ(run(new ValidatedWriteCommand(&owner_, 2, false, ByteBuffer::create(&one, 1)), cache).status, 3)
        << "the level offers no Write Without Response";

    // At MTU 23, 20 bytes fit one request, 21 do not.
    std::vector<uint8_t> value(21);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i + 1);
    EXPECT_EQ(run(new ValidatedWriteCommand(&owner_, 2, true, ByteBuffer::create(value.data(), 20)), cache).status, 0);
    EXPECT_FALSE(logged("Using Write Long"));
    // The peer's database takes no prepared writes: the long write's
    // cancellation comes back as the stack's status, and the value stays.
    EXPECT_EQ(run(new ValidatedWriteCommand(&owner_, 2, true, ByteBuffer::create(value.data(), 21)), cache).status,
              LE_GATT_EXE_LONGCHARVALUE_RSP_ERROR);
    EXPECT_TRUE(logged("Using Write Long Characteristic Value, as data exceeds PDU capacity at current MTU (21 of "
                       "available 20 bytes)"));
    EXPECT_EQ(peerValue(), l2cap_test::toHex(value.data(), 20));
    f = run(new ReadLongCharacteristicValueCommand(&owner_, 3, 18), cache);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(ByteBuffer::toHexString(f.results.at(0)->value), "13 14");

    f = run(new ReadUsingCharacteristicUuidCommand(&owner_, UuidValue(uint16_t(0x2A19)), 1, 0xFFFF, 1), cache);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(f.results[0]->handle(), 3);

    // A write command with nothing outstanding, then the MTU.
    EXPECT_EQ(run(new WriteWithoutResponseCommand(&owner_, 3, ByteBuffer::create(&one, 1)), cache).status, 0);
    EXPECT_EQ(run(new ExchangeMtuCommand(&owner_, 185), cache).status, 0);
    EXPECT_TRUE(logged("Remote response with MTU 185"));
    EXPECT_EQ(run(new ExchangeMtuCommand(&owner_, 185), cache).status, 0);
    EXPECT_TRUE(logged("Ignoring MTU exchange request - MTU already set for device"));
    std::vector<uint8_t> big(182, 0x33);
    logMark_ = logText().size();
    EXPECT_EQ(run(new ValidatedWriteCommand(&owner_, 2, true, ByteBuffer::create(big.data(), big.size())), cache)
                  .status,
              0);
    EXPECT_FALSE(logged("Using Write Long")) << "182 bytes fit one request at MTU 185";
}

TEST_F(GattCommands, NotificationsAreSwitchedThroughTheConfigurationDescriptor) {
    auto cache = MakeRef<GattDatabaseCache>();
    ASSERT_NO_FATAL_FAILURE(discover(cache));
    // The descriptors were never discovered: they are first.
    EXPECT_EQ(run(new SetNotificationCommand(&owner_, 2, true), cache).status, 0);
    EXPECT_TRUE(logged("Enabling notifications on client configuration descriptor for characteristic at handle "
                       "0x0002"));
    Finished f = run(new ReadDescriptorCommand(&owner_, 4), cache);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.results.size(), 1u);
    auto* config = dynamic_cast<GattConfigDescriptor*>(f.results[0].get());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->configuration, 1) << "notifications";

    EXPECT_EQ(run(new SetNotificationCommand(&owner_, 2, false), cache).status, 0);
    f = run(new ReadDescriptorCommand(&owner_, 4), cache);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_EQ(dynamic_cast<GattConfigDescriptor*>(f.results[0].get())->configuration, 0);
    EXPECT_EQ(dynamic_cast<GattConfigDescriptor*>(cache->attributeAt(4))->configuration, 0);

    // A descriptor write goes only to a handle the cache holds.
    EXPECT_EQ(run(new WriteDescriptorCommand(&owner_, 4, ByteBuffer::create("\x01\x00", 2)), cache).status, 0);
    EXPECT_EQ(run(new WriteDescriptorCommand(&owner_, 0x30, ByteBuffer::create("\x01\x00", 2)), cache).status, 1)
        << "a handle the cache does not hold";

    // A descriptor read where the cache holds nothing: 0, nothing reported.
    auto empty = MakeRef<GattDatabaseCache>();
    f = run(new ReadDescriptorCommand(&owner_, 4), empty);
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(f.results.empty());
    EXPECT_TRUE(logged("No descriptor could be read at handle 0x0004"));
}

} // namespace
} // namespace kelp
