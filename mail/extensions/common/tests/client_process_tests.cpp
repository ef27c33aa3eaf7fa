// A client of PostDesk and the mail application as a process: while it is
// not running, a proxy that may not launch it fails at once, and one that
// may finds nothing to start (no launch description names the application
// here); when the running application goes away, a proxy's handler hears
// of it. Either way the handler runs once.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "mail/extensions/common/tests/running_quillon.h"
#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/base/paths.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"

namespace tessel::postdesk {
namespace {

TEST(PostDeskClientAbsentTest, AClientThatMayNotLaunchTheApplicationFailsAtOnce) {
    // Nobody holds the application's name in this process's root.
    ASSERT_NE(warden::isRunning(PDMailServicesMachServiceName), warden::kSuccess);
    struct Case {
        const char* name;
        bool launch;
        int64_t code;
    } cases[] = {
        {"asked not to launch it", false, PDClientErrorNotRunning},
        // No launch description names it here, so there is nothing to start.
        {"allowed to launch it", true, PDClientErrorConnectionInvalid},
    };
    for (const auto& c : cases) {
        std::mutex mu;
        std::vector<prim::Ref<prim::Error>> errors;
        auto count = [&] {
            std::lock_guard lock(mu);
            return errors.size();
        };
        auto proxy = PDHopwireService::remoteProxyForHopwireInterface(
            GndHopwireInterface::interfaceWithProtocol(PDDSearchProtocol, searchProtocolInterface()), c.launch,
            [&](prim::Ref<prim::Error> e) {
                std::lock_guard lock(mu);
                errors.push_back(e);
            });
        const hopwire::Arguments call{prim::Array::make(), prim::Dictionary::make(), prim::Number::fromUInt(0)};
        proxy->invoke(PDDSearchFindSelector, call);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return count() >= 1; }, std::chrono::seconds(60))) << c.name;
        // Calls after the failure go nowhere, and the handler runs no more.
        proxy->invoke(PDDSearchFindSelector, call);
        EXPECT_EQ(count(), 1u) << c.name;
        EXPECT_EQ(errors[0]->domain(), PDClientErrorDomain) << c.name;
        EXPECT_EQ(errors[0]->code(), c.code) << c.name;
        proxy->invalidate();
    }
}

TEST(PostDeskClientProcessTest, TheApplicationGoingAwayReachesTheHandler) {
    // This test program may use the services.
    const auto security = paths::resolve("System/Library/Security");
    std::filesystem::create_directories(security);
    auto policy = prim::Dictionary::make();
    policy->set(std::filesystem::canonical("/proc/self/exe").string(),
                prim::dict({{"Entitlements", prim::dict({{PDMailServicesEntitlement, true}})}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();

    quillon::testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();

    std::mutex mu;
    std::vector<prim::Ref<prim::Error>> errors;
    std::optional<hopwire::Arguments> answer;
    auto proxy = PDHopwireService::remoteProxyForHopwireInterface(
        GndHopwireInterface::interfaceWithProtocol(PDDDebugGathererProtocol, debugGathererProtocolInterface()), false,
        [&](prim::Ref<prim::Error> e) {
            std::lock_guard lock(mu);
            errors.push_back(e);
        });
    // It may not launch the application, but finds it running.
    proxy->invoke(PDDDebugGathererGatherSelector, {prim::Number::fromUInt(PDDDebugGathererOptionDiagnostics)},
                  [&](hopwire::Arguments a) {
                      std::lock_guard lock(mu);
                      answer = std::move(a);
                  });
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            std::lock_guard lock(mu);
            return answer.has_value() || !errors.empty();
        },
        std::chrono::seconds(60)));
    {
        std::lock_guard lock(mu);
        ASSERT_TRUE(errors.empty()) << errors[0]->message();
        auto reply = answer->empty() ? nullptr : prim::cast<prim::Dictionary>((*answer)[0]);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->getString(std::to_string(PDDDebugGathererOptionDiagnostics)));
    }

    quillon.kill();
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            std::lock_guard lock(mu);
            return !errors.empty();
        },
        std::chrono::seconds(60)));
    std::lock_guard lock(mu);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->domain(), PDClientErrorDomain);
    EXPECT_TRUE(errors[0]->code() == PDClientErrorConnectionInterrupted || errors[0]->code() == PDClientErrorConnectionInvalid)
        << errors[0]->code();
}

} // namespace
} // namespace tessel::postdesk
