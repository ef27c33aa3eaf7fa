// Matching and interest notifications: services that appear in the
// description or from a driver process, and that go away.
#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/tests/helper_process.h"
#include "platform/deviceports/user_client.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::deviceports {
namespace {

using namespace std::chrono_literals;
using testing::HelperProcess;

// Collects what a handler was given.
struct Seen {
    std::mutex m;
    std::vector<std::string> events;
    void add(std::string s) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(std::move(s));
    }
    bool waitFor(size_t n) {
        return tessel::testing::waitFor([&] {
            std::lock_guard<std::mutex> lock(m);
            return events.size() >= n;
        }, 30s);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
};

prim::Ref<prim::Dictionary> withWlan(bool present) {
    auto children = prim::array({prim::dict({{"name", "arm-io"}})});
    if (present)
        children->append(prim::dict(
            {{"name", "wlan"},
             {"services", prim::array({prim::dict({{"name", "CorvexBCMWLANCore"},
                                                   {"superclasses", prim::array({"IO80211Controller"})}})})}}));
    return prim::dict({{"DeviceTree", prim::dict({{"children", children}})}});
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_ = dispatch::Queue::create("test.notifications");
        port_ = NotificationPort::create(Target::queue(queue_));
        ASSERT_TRUE(port_);
    }
    void TearDown() override { port_->destroy(); }

    MatchHandler recordNames(Seen& seen, const char* prefix) {
        return [&seen, prefix](std::vector<Entry> entries) {
            for (auto& e : entries) seen.add(std::string(prefix) + e.name());
        };
    }

    dispatch::QueuePtr queue_;
    std::shared_ptr<NotificationPort> port_;
};

TEST_F(NotificationTest, ServiceThatTheDescriptionGainsAndLoses) {
    ASSERT_TRUE(writeDescription(*withWlan(false)).ok());
    Seen seen;
    NotificationId matched = 0, terminated = 0;
    std::vector<Entry> existing;
    ASSERT_EQ(port_->addMatchingNotification(MatchEvent::FirstMatch, Matching::byClass("IO80211Controller"),
                                             recordNames(seen, "+"), &matched, &existing),
              kReturnSuccess);
    EXPECT_TRUE(existing.empty());
    ASSERT_EQ(port_->addMatchingNotification(MatchEvent::Terminated, Matching::byClass("IO80211Controller"),
                                             recordNames(seen, "-"), &terminated),
              kReturnSuccess);
    EXPECT_NE(matched, terminated);

    // Written without the library, as another process would.
    ASSERT_TRUE(prim::writePlistFile(descriptionPath(), *withWlan(true), prim::PlistFormat::XML).ok());
    ASSERT_TRUE(seen.waitFor(1));
    ASSERT_TRUE(prim::writePlistFile(descriptionPath(), *withWlan(false), prim::PlistFormat::XML).ok());
    ASSERT_TRUE(seen.waitFor(2));
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"+CorvexBCMWLANCore", "-CorvexBCMWLANCore"}));

    // A service present at registration is returned, not reported.
    ASSERT_TRUE(writeDescription(*withWlan(true)).ok());
    ASSERT_TRUE(seen.waitFor(3));
    Seen later;
    NotificationId again = 0, againGone = 0;
    ASSERT_EQ(port_->addMatchingNotification(MatchEvent::Matched, Matching::byName("CorvexBCMWLANCore"),
                                             recordNames(later, "+"), &again, &existing),
              kReturnSuccess);
    ASSERT_EQ(existing.size(), 1u);
    EXPECT_EQ(existing[0].name(), "CorvexBCMWLANCore");
    ASSERT_EQ(port_->addMatchingNotification(MatchEvent::Terminated, Matching::byName("CorvexBCMWLANCore"),
                                             recordNames(later, "-"), &againGone),
              kReturnSuccess);
    // After remove(), nothing more is heard.
    port_->remove(matched);
    port_->remove(terminated);
    ASSERT_TRUE(writeDescription(*withWlan(false)).ok());
    ASSERT_TRUE(later.waitFor(1));
    ASSERT_TRUE(writeDescription(*withWlan(true)).ok());
    ASSERT_TRUE(later.waitFor(2));
    EXPECT_EQ(later.get(), (std::vector<std::string>{"-CorvexBCMWLANCore", "+CorvexBCMWLANCore"}));
    EXPECT_EQ(seen.get().size(), 3u);
}

TEST_F(NotificationTest, ServicePublishedByADriverProcessAppearsAndEndsWithIt) {
    ASSERT_TRUE(writeDescription(*withWlan(false)).ok());
    Seen seen;
    std::mutex m;
    std::vector<Entry> found;
    NotificationId first = 0, gone = 0;
    ASSERT_EQ(port_->addMatchingNotification(MatchEvent::FirstMatch, Matching::byName("SimulatedHci"),
                                             [&](std::vector<Entry> entries) {
                                                 std::lock_guard<std::mutex> lock(m);
                                                 found.insert(found.end(), entries.begin(), entries.end());
                                                 seen.add("+");
                                             },
                                             &first),
              kReturnSuccess);
    ASSERT_EQ(port_->addMatchingNotification(MatchEvent::Terminated, Matching::byName("SimulatedHci"),
                                             recordNames(seen, "-"), &gone),
              kReturnSuccess);
    {
        HelperProcess driver({"driver", "SimHci", "publish", "SimulatedHci", "/arm-io"});
        ASSERT_TRUE(driver.waitForLine("ready"));
        ASSERT_TRUE(seen.waitFor(1));
        Entry svc;
        {
            std::lock_guard<std::mutex> lock(m);
            ASSERT_EQ(found.size(), 1u);
            svc = found[0];
        }
        EXPECT_EQ(svc.path(), "IOService:/arm-io/SimulatedHci");
        EXPECT_EQ(svc.className(), "TestDriver");
        EXPECT_EQ(svc.endpoint(), "SimHci");
        EXPECT_EQ(svc.intProperty("published-by"), driver.pid());
        // What was found can be opened.
        std::shared_ptr<UserClient> uc;
        ASSERT_EQ(UserClient::open(svc, 0, &uc), kReturnSuccess);
        uint64_t in[] = {1, 1};
        EXPECT_TRUE(uc->call(0, in, {}, 2, 0).ok());
        driver.kill(); // no chance to withdraw anything
    }
    ASSERT_TRUE(seen.waitFor(2));
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"+", "-SimulatedHci"}));
    EXPECT_FALSE(matchingService(Matching::byName("SimulatedHci")));
}

TEST_F(NotificationTest, InterestMessagesAndTermination) {
    ASSERT_TRUE(writeDescription(*withWlan(false)).ok());
    HelperProcess driver({"driver", "PowerSource", "publish", "Battery"});
    ASSERT_TRUE(driver.waitForLine("ready"));
    Entry battery = matchingService(Matching::byName("Battery"));
    ASSERT_TRUE(battery);
    Seen seen;
    NotificationId id = 0;
    ASSERT_EQ(port_->addInterestNotification(
                  battery,
                  [&](const Entry& e, uint32_t type, const std::vector<uint64_t>& scalars, const std::vector<uint8_t>&) {
                      char line[64];
                      std::snprintf(line, sizeof line, "%s 0x%08x %zu", e.name().c_str(), type, scalars.size());
                      seen.add(line);
                  },
                  &id),
              kReturnSuccess);
    std::shared_ptr<UserClient> uc;
    ASSERT_EQ(UserClient::open(battery, 0, &uc), kReturnSuccess);
    uint64_t type[] = {0x4242};
    ASSERT_TRUE(uc->call(7, type).ok());
    ASSERT_TRUE(seen.waitFor(1));
    driver.kill();
    ASSERT_TRUE(seen.waitFor(2));
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"Battery 0x00004242 1", "Battery 0xe0000010 0"}));
    EXPECT_EQ(port_->addInterestNotification(Entry(), [](auto&&...) {}, &id), kReturnBadArgument);
}

// One watcher thread serves every port of the process: a program that makes
// a port each time it looks for a device keeps no thread per look. A thread
// takes its name from the one that started it, so the ports are made on a
// thread of a name of its own, and no thread of that name may outlive it.
constexpr const char kMaker[] = "port-maker";

TEST_F(NotificationTest, PortsMadeOneAfterAnotherShareOneWatcherThread) {
    std::thread maker([this] {
        ::pthread_setname_np(::pthread_self(), kMaker);
        for (int i = 0; i < 5; ++i) {
            auto port = NotificationPort::create(Target::queue(queue_));
            ASSERT_TRUE(port);
            port->destroy();
        }
    });
    maker.join();
    int named = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
        named += tessel::testing::readFile(task.path() / "comm") == std::string(kMaker) + "\n";
    ASSERT_FALSE(ec);
    EXPECT_EQ(named, 0) << "threads started by the ports' maker outlived it";
}

// The transport's way of waiting for its driver: a first-match
// notification delivered on the waiting thread's run loop.
TEST(NotificationRunLoopTest, RunLoopWaitsForTheDriver) {
    ASSERT_TRUE(writeDescription(*withWlan(false)).ok());
    auto& loop = runloop::RunLoop::current();
    auto port = NotificationPort::create(Target::runLoop(loop));
    Entry found;
    NotificationId id = 0;
    std::vector<Entry> existing;
    ASSERT_EQ(port->addMatchingNotification(MatchEvent::FirstMatch, Matching::byName("CorvexBTHci"),
                                            [&](std::vector<Entry> e) {
                                                found = e.front();
                                                loop.stop();
                                            },
                                            &id, &existing),
              kReturnSuccess);
    ASSERT_TRUE(existing.empty());
    HelperProcess driver({"driver", "CorvexBTHci", "publish", "CorvexBTHci"});
    EXPECT_TRUE(loop.runUntil([&] { return found.valid(); }, 30s));
    EXPECT_EQ(found.name(), "CorvexBTHci");
    port->destroy();
}

} // namespace
} // namespace tessel::deviceports
