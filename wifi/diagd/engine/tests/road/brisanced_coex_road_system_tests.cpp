// brisanced's coexistence and peer-link real-time tests (20, 22) from end to
// end: the simulated driver's fixture has the radio report hybrid
// coexistence and its peer-link interface the real-time strategy, and the
// daemon, reading the driver as it always does, detects them.
#include <gtest/gtest.h>

#include <string>

#include "platform/primlib/plist.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_fixture.h"
#include "wifi/diagd/engine/wb_diagnostics_test_request.h"
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"

namespace tessel::brisance {
namespace {

using namespace road;

class BrisancedCoexRoadTest : public BrisancedRoadTest {
protected:
    // The crowded street, its radio in coexistence mode 7 and its peer link
    // in strategy 9.
    fs::path driverFixture() const override {
        return streetVariant("coex_street.plist", [](prim::Dictionary& en0, prim::Array&) {
            en0.set("CoexMode", int64_t(7));
            en0.set("PairlaneStrategy", int64_t(9));
        });
    }
    // The peer-link interface, its sync on, is there before the daemon
    // first reads the driver (it finds it when it makes its interface).
    void driverStarted() override {
        CorvexSessionRef session = nullptr;
        ASSERT_EQ(Corvex80211Open(&session), 0);
        struct Close {
            CorvexSessionRef s;
            ~Close() { Corvex80211Close(s); }
        } close{session};
        ASSERT_EQ(Corvex80211BindToInterface(session, prim::str(net_->interfaceName()).get()), 0);
        auto created = prim::dict({{"VIRT_IF_ROLE", 4}});
        ASSERT_EQ(Corvex80211Set(session, 94, 0, created.get(), 8), 0);
        auto name = created->getString("VIRT_IF_NAME");
        ASSERT_TRUE(name);
        CorvexSessionRef vif = nullptr;
        ASSERT_EQ(Corvex80211Open(&vif), 0);
        Close closeVif{vif};
        ASSERT_EQ(Corvex80211BindToInterface(vif, prim::str(*name).get()), 0);
        int32_t on = 1;
        ASSERT_EQ(Corvex80211Set(vif, 117, 0, &on, sizeof on), 0);
    }
};

TEST_F(BrisancedCoexRoadTest, CoexistenceAndRealTimePeerLinkAreDetected) {
    auto tests = prim::Array::make();
    for (int64_t id : {20, 21, 22})
        for (bool cached : {false, true}) {
            auto test = WBDiagnosticsTestRequest::make();
            test->setTestID(id);
            if (cached) test->setConfiguration(prim::dict({{"UseCachedStatus", true}}));
            tests->append(test);
        }
    auto answer = run(tests, prim::UUID::random());
    ASSERT_FALSE(answer.error()) << answer.error()->description() << "\n" << daemonLog();
    auto list = answer.reply.size() >= 2 ? prim::cast<prim::Array>(answer.reply[1]) : nullptr;
    ASSERT_TRUE(list && list->size() == 6) << daemonLog();
    for (const auto& item : *list) {
        auto r = prim::cast<WBDiagnosticsTestResult>(item);
        ASSERT_TRUE(r);
        SCOPED_TRACE(r->testID().value_or(-1));
        EXPECT_EQ(r->result(), 1) << "detected";
        EXPECT_FALSE(r->didPass());
    }
}

} // namespace
} // namespace tessel::brisance
