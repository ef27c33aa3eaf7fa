// Loading agent bundles, and the control requests that show and run their
// activities.
#include "platform/usereventagent/usereventagent.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/usereventagent/control.h"

namespace {

using namespace tessel;
namespace as = activityscheduler;

TEST(UserEventAgentHost, ABundleThatCannotBeLoadedOrInstalledIsAnError) {
    usereventagent::EventModule module;
    ASSERT_TRUE(module.queue);
    EXPECT_EQ(usereventagent::eventModuleQueue(&module), module.queue);
    EXPECT_EQ(usereventagent::eventModuleQueue(nullptr), nullptr);

    auto missing = usereventagent::loadAgentBundle(paths::resolve("no-such-bundle.so"), module);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error()->is(usereventagent::kUserEventAgentErrorDomain, usereventagent::kBundleNotLoaded));
    // A shared object without the entry: the C library.
    auto noEntry = usereventagent::loadAgentBundle("libc.so.6", module);
    ASSERT_FALSE(noEntry);
    EXPECT_TRUE(noEntry.error()->is(usereventagent::kUserEventAgentErrorDomain, usereventagent::kNoInstallEntry));
}

TEST(UserEventAgentHost, ControlRequestsShowAndRunActivities) {
    std::atomic<int> runs{0};
    ASSERT_TRUE(as::registerCheckInActivity("test.control", [&](const as::ActivityPtr& a) {
        if (a->state() == as::kStateCheckIn) a->setCriteria(prim::dict({{as::kCriteriaInterval, 3600}}).get());
        if (a->state() == as::kStateRun) ++runs;
    }));
    auto server = usereventagent::ControlServer::start();
    ASSERT_TRUE(server);

    auto listed = usereventagent::sendControlRequest("activities");
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("test.control\n"), std::string::npos);

    auto run = usereventagent::sendControlRequest("run test.control");
    ASSERT_TRUE(run);
    EXPECT_EQ(*run, "ok");
    EXPECT_EQ(runs, 1);

    auto criteria = usereventagent::sendControlRequest("criteria test.control");
    ASSERT_TRUE(criteria);
    auto parsed = prim::readPlist(*criteria);
    ASSERT_TRUE(parsed);
    auto dictionary = prim::cast<prim::Dictionary>(*parsed);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->getInt(as::kCriteriaInterval), 3600);

    struct Case {
        const char* request;
        const char* answer;
    };
    for (const Case& c : {Case{"run test.absent", "none"}, Case{"criteria test.absent", "none"},
                          Case{"launch everything", "error"}}) {
        SCOPED_TRACE(c.request);
        auto answer = usereventagent::sendControlRequest(c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.answer);
    }
    EXPECT_TRUE(as::unregisterActivity("test.control"));
    server.reset();
    EXPECT_FALSE(usereventagent::sendControlRequest("activities"));
}

} // namespace
