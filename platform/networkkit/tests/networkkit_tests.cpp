// The Network framework stand-in: NOI tracking reports on the manager's
// queue, attachment statistics, agent registration and asserts.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/networkkit/networkkit.h"
#include "platform/testing/testing.h"

namespace nk = tessel::networkkit;
namespace dispatch = tessel::dispatch;

namespace {

struct Recorder : nk::NWNetworkOfInterestManagerDelegate {
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(std::move(e));
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> g(mu);
        return events;
    }
    void didStartTrackingNOI(const nk::NOIPtr& n) override { add("start " + n->typePrettyPrint); }
    void didStopTrackingNOI(const nk::NOIPtr& n) override { add("stop " + n->typePrettyPrint); }
    void didStopTrackingAllNOIs(const std::string& r) override { add("all " + r); }
};

class NOITest : public ::testing::Test {
protected:
    void SetUp() override {
        nk::noi::reset();
        manager = nk::NWNetworkOfInterestManager::create();
        ASSERT_TRUE(manager);
        manager->setQueue(queue);
        manager->setDelegate(&recorder);
    }
    void TearDown() override {
        manager->setDelegate(nullptr);
        queue->sync([] {});
        nk::noi::reset();
    }
    std::vector<std::string> settled() {
        queue->sync([] {});
        return recorder.copy();
    }
    dispatch::QueuePtr queue = dispatch::Queue::create("noi.test");
    Recorder recorder;
    std::shared_ptr<nk::NWNetworkOfInterestManager> manager;
};

TEST_F(NOITest, TrackingReportsBuiltinNOIsOfTheTypeNowAndLater) {
    nk::noi::addBuiltinNOI({1, true, "Home", {}, false});
    nk::noi::addBuiltinNOI({2, true, "Cell", {}, false});
    manager->trackAllBuiltinNOIsForInterfaceTypeOptions(1, nullptr);
    auto later = nk::noi::addBuiltinNOI({1, false, "Work", {}, false});
    EXPECT_EQ(settled(), (std::vector<std::string>{"start Home", "start Work"}));
    nk::noi::removeBuiltinNOI(later);
    nk::noi::stopAll("reset");
    EXPECT_EQ(settled(), (std::vector<std::string>{"start Home", "start Work", "stop Work", "all reset"}));
    EXPECT_EQ(nk::noi::trackRequests(), 1);
}

TEST_F(NOITest, StopTrackingReportsOnlyTrackedNOIsAndEndsTracking) {
    auto home = nk::noi::addBuiltinNOI({1, true, "Home", {}, false});
    auto other = std::make_shared<const nk::NWNetworkOfInterest>();
    manager->trackAllBuiltinNOIsForInterfaceTypeOptions(1, nullptr);
    manager->stopTrackingNOIs({home, other});
    nk::noi::addBuiltinNOI({1, true, "New", {}, false});
    nk::noi::stopAll("none tracked");
    EXPECT_EQ(settled(), (std::vector<std::string>{"start Home", "stop Home", "all none tracked"}));
    EXPECT_EQ(nk::noi::stopRequests(), 1);
}

TEST_F(NOITest, AttachmentStatisticsAndTheirError) {
    auto good = nk::noi::addBuiltinNOI({1, true, "Home", {{"A", 10}, {"B", 30}}, false});
    auto bad = nk::noi::addBuiltinNOI({1, true, "Home", {}, true});
    std::mutex mu;
    double b = 0;
    bool failed = false;
    manager->networkAttachmentInfoForScopedNOIReply(good, [&](const tessel::prim::Dictionary* info,
                                                              const tessel::prim::Error* error) {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_TRUE(info && !error);
        b = info->getDouble("B").value_or(0);
    });
    manager->networkAttachmentInfoForScopedNOIReply(bad, [&](const tessel::prim::Dictionary* info,
                                                             const tessel::prim::Error* error) {
        std::lock_guard<std::mutex> g(mu);
        failed = !info && error;
    });
    queue->sync([] {});
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(b, 30);
    EXPECT_TRUE(failed);
}

TEST(NOIFramework, MissingFrameworkGivesNoManager) {
    nk::noi::setAvailable(false);
    EXPECT_FALSE(nk::NWNetworkOfInterestManager::create());
    nk::noi::reset();
    EXPECT_TRUE(nk::NWNetworkOfInterestManager::create());
}

struct CountingAgent : nk::NWNetworkAgent {
    std::shared_ptr<nk::NWNetworkAgentRegistration> registration;
    int asserts = 0, unasserts = 0;
    bool active = false;
    std::string agentUUID() const override { return "u"; }
    std::string agentDescription() const override { return "d"; }
    bool isActive() const override { return active; }
    bool isKernelActivated() const override { return true; }
    bool isUserActivated() const override { return true; }
    bool isVoluntary() const override { return true; }
    bool isSpecificUseOnly() const override { return true; }
    bool isNetworkProvider() const override { return false; }
    bool assertAgentWithOptions(const tessel::prim::Dictionary*) override {
        ++asserts;
        active = true;
        registration->updateNetworkAgent(this); // republishing from the service's thread
        return true;
    }
    void unassertAgentWithOptions(const tessel::prim::Dictionary*) override { ++unasserts; }
};

TEST(NetworkAgents, RegisterAttachAssertAndUnregister) {
    nk::agents::reset();
    CountingAgent agent;
    agent.registration = nk::NWNetworkAgentRegistration::initWithNetworkAgentClass("D", "T");
    ASSERT_TRUE(agent.registration);
    EXPECT_FALSE(nk::agents::assertAgent("D", "T")); // not registered yet
    ASSERT_TRUE(agent.registration->registerNetworkAgent(&agent));
    EXPECT_FALSE(agent.registration->addNetworkAgentToInterfaceNamed(""));
    ASSERT_TRUE(agent.registration->addNetworkAgentToInterfaceNamed("en0"));
    EXPECT_EQ(nk::agents::attachedInterface("D", "T"), "en0");
    EXPECT_TRUE(nk::agents::assertAgent("D", "T"));
    EXPECT_TRUE(nk::agents::unassertAgent("D", "T"));
    EXPECT_EQ(agent.asserts, 1);
    EXPECT_EQ(agent.unasserts, 1);
    EXPECT_EQ(nk::agents::updateCount("D", "T"), 1);
    EXPECT_TRUE(nk::agents::publishedActive("D", "T"));
    EXPECT_TRUE(agent.registration->removeNetworkAgentFromInterfaceNamed("en0"));
    EXPECT_EQ(nk::agents::attachedInterface("D", "T"), "");
    EXPECT_TRUE(agent.registration->unregisterNetworkAgent());
    EXPECT_FALSE(nk::agents::isRegistered("D", "T"));
    EXPECT_FALSE(nk::agents::assertAgent("D", "T"));
    EXPECT_EQ(agent.asserts, 1);
}

TEST(NetworkAgents, FailedRegistrationAndMissingService) {
    nk::agents::reset();
    CountingAgent agent;
    agent.registration = nk::NWNetworkAgentRegistration::initWithNetworkAgentClass("D", "F");
    nk::agents::failRegistration(true);
    EXPECT_FALSE(agent.registration->registerNetworkAgent(&agent));
    EXPECT_FALSE(nk::agents::isRegistered("D", "F"));
    nk::agents::setAvailable(false);
    EXPECT_FALSE(nk::NWNetworkAgentRegistration::initWithNetworkAgentClass("D", "F"));
    nk::agents::reset();
}

TEST(NetworkAgents, OneAgentPerClassAndARegistrationSpeaksOnlyForItsOwn) {
    nk::agents::reset();
    CountingAgent first, second;
    first.registration = nk::NWNetworkAgentRegistration::initWithNetworkAgentClass("D", "One");
    second.registration = nk::NWNetworkAgentRegistration::initWithNetworkAgentClass("D", "One");
    ASSERT_TRUE(first.registration && second.registration);
    ASSERT_TRUE(first.registration->registerNetworkAgent(&first));
    EXPECT_FALSE(first.registration->registerNetworkAgent(&second)) << "the registration holds an agent";
    EXPECT_FALSE(second.registration->registerNetworkAgent(&second)) << "the class has its agent";
    EXPECT_FALSE(second.registration->addNetworkAgentToInterfaceNamed("en0")) << "nothing registered through it";

    EXPECT_FALSE(first.registration->updateNetworkAgent(&second));
    EXPECT_EQ(nk::agents::updateCount("D", "One"), 0);
    ASSERT_TRUE(first.registration->addNetworkAgentToInterfaceNamed("en0"));
    EXPECT_FALSE(first.registration->removeNetworkAgentFromInterfaceNamed("en1"));
    EXPECT_EQ(nk::agents::attachedInterface("D", "One"), "en0");

    ASSERT_TRUE(first.registration->unregisterNetworkAgent());
    EXPECT_FALSE(first.registration->unregisterNetworkAgent());
    EXPECT_EQ(nk::agents::attachedInterface("D", "One"), "");
    // The class is free again.
    ASSERT_TRUE(second.registration->registerNetworkAgent(&second));
    EXPECT_TRUE(nk::agents::assertAgent("D", "One"));
    EXPECT_EQ(second.asserts, 1);
    EXPECT_EQ(first.asserts, 0);
    EXPECT_TRUE(second.registration->unregisterNetworkAgent());
    nk::agents::reset();
}

} // namespace
