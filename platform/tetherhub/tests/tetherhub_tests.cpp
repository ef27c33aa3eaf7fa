// The sharing client against the stand-in daemon tetherd, which each test
// starts (and ends) with room for two hosts.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "platform/tethershare/testing/tetherd_process.h"
#include "platform/tetherhub/tetherhub.h"

namespace {

using namespace tessel;
using tetherhub::Client;

// Each test gets a fixture of its own, and with it a newly started daemon, so the host counts
// begin at zero and the literal numbers expected below hold in whatever order the tests run.
class TetherHub : public ::testing::Test {
protected:
    // SIGPIPE is ignored for the whole process, so a write to a peer that has gone returns an
    // error instead of ending the test program. A daemon that fails to start is a fatal failure
    // here, which keeps the test body from running.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(daemon_.start({"--max-hosts", "2"}));
    }
    std::string daemonLine(const std::string& prefix) { return daemon_.line(prefix); }
    tethershare::testing::TetherdProcess daemon_;
};

TEST_F(TetherHub, HostsAreCountedAndRefusedPastTheLimit) {
    std::string why;
    auto client = Client::create(&why);
    ASSERT_TRUE(client) << why;
    EXPECT_TRUE(client->moreHostsAllowed());
    ASSERT_TRUE(client->addHost(tetherhub::kHostTypeBluetooth));
    EXPECT_EQ(daemonLine("hosts "), "hosts 1");
    ASSERT_TRUE(client->addHost(tetherhub::kHostTypeBluetooth));
    EXPECT_FALSE(client->moreHostsAllowed());
    EXPECT_FALSE(client->addHost(tetherhub::kHostTypeBluetooth)) << "a third host past the limit";
    // The refused third host left the count at 2, so one removal is enough to make room again.
    ASSERT_TRUE(client->removeHost(tetherhub::kHostTypeBluetooth));
    EXPECT_TRUE(client->moreHostsAllowed());
    ASSERT_TRUE(client->setHosts(tetherhub::kHostTypeBluetooth, 0));
    EXPECT_FALSE(client->removeHost(tetherhub::kHostTypeBluetooth)) << "no host left to remove";
    // Another client sees the hosts of every client together.
    auto other = Client::create(&why);
    ASSERT_TRUE(other) << why;
    // The first client was set to 0 above, so each client now holds one host, and together they
    // reach the limit of 2.
    ASSERT_TRUE(client->addHost(tetherhub::kHostTypeBluetooth));
    ASSERT_TRUE(other->addHost(tetherhub::kHostTypeBluetooth));
    EXPECT_FALSE(client->moreHostsAllowed());
    // A destroyed client's hosts go with it.
    other.reset();
    // The destructor sends its destroy request and waits for the reply, so the count is already
    // back at 1 when this asks.
    EXPECT_TRUE(client->moreHostsAllowed());
}

TEST_F(TetherHub, SettingTheHostsSetsTheirCount) {
    std::string why;
    auto client = Client::create(&why);
    ASSERT_TRUE(client) << why;
    // The count replaces the old one rather than adding to it: going from 2 to 1 would otherwise
    // ask for 3, past the limit.
    const struct {
        uint32_t count;
        bool moreAllowed;
    } cases[] = {{2, false}, {1, true}, {0, true}, {2, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client->setHosts(tetherhub::kHostTypeBluetooth, c.count)) << c.count;
        EXPECT_EQ(daemonLine("hosts "), "hosts " + std::to_string(c.count));
        EXPECT_EQ(client->moreHostsAllowed(), c.moreAllowed) << c.count << " hosts";
    }
}

TEST_F(TetherHub, TheDeviceTypeGoesToTheService) {
    // The service knows device types up to 5 and refuses the others.
    const struct {
        uint32_t deviceType;
        bool started;
    } cases[] = {{tetherhub::kDeviceTypeBluetooth, true}, {5, true}, {6, false}, {1000, false}};
    for (const auto& c : cases) {
        std::string why;
        // Every case needs a new client, because one that has started refuses a second start, and
        // type 5 would then fail for the wrong reason.
        auto client = Client::create(&why);
        ASSERT_TRUE(client) << why;
        EXPECT_EQ(client->startService(tetherhub::kServiceTypeShared, tetherhub::kNatTypeShared, c.deviceType, "btnap2"),
                  c.started)
            << "device type " << c.deviceType;
    }
}

TEST_F(TetherHub, StartsOnAnInterfaceOnceAndStops) {
    std::string why;
    auto client = Client::create(&why);
    ASSERT_TRUE(client) << why;
    ASSERT_TRUE(client->startService(tetherhub::kServiceTypeShared, tetherhub::kNatTypeShared,
                                     tetherhub::kDeviceTypeBluetooth, "btnap2"));
    const std::string started = daemonLine("started ");
    // The final 500 is no argument of the call above; the client puts it into the interface
    // parameters itself.
    EXPECT_NE(started.find(" btnap2 201 302 500"), std::string::npos) << started;
    EXPECT_FALSE(client->startService(tetherhub::kServiceTypeShared, tetherhub::kNatTypeShared,
                                      tetherhub::kDeviceTypeBluetooth, "btnap2"))
        << "a second start of one client";
    ASSERT_TRUE(client->stopService());
    EXPECT_FALSE(client->stopService()) << "nothing left to stop";
}

// Without the fixture no daemon is started, so the client's first request fails and that failure
// supplies the reason.
TEST(TetherHubWithoutDaemon, NoClientAndTheReason) {
    std::string why;
    EXPECT_FALSE(Client::create(&why));
    EXPECT_FALSE(why.empty());
}

} // namespace
