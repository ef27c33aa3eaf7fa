// A client of PostDesk while the mail application is not running: a proxy
// that may not launch it fails at once, and one that may finds nothing to
// start (no launch description names the application here); either way the
// error handler runs once.
#include <gtest/gtest.h>

#include <mutex>

#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/postdesk/postdesk.h"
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

} // namespace
} // namespace tessel::postdesk
