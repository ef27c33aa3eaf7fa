// brisanced's coexistence test (20) from end to end: the simulated driver's
// fixture has the radio report hybrid coexistence, and the daemon, reading
// the driver as it always does, detects it.
#include <gtest/gtest.h>

#include <string>

#include "platform/primlib/plist.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_fixture.h"
#include "wifi/diagd/engine/wb_diagnostics_test_request.h"
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"

namespace tessel::brisance {
namespace {

using namespace road;

class BrisancedCoexRoadTest : public BrisancedRoadTest {
protected:
    // The crowded street, its radio in coexistence mode 7.
    fs::path driverFixture() const override {
        const fs::path path = testing::testRoot() / "coex_street.plist";
        if (fs::exists(path)) return path;
        auto fixture = prim::readPlistFile(BrisancedRoadTest::driverFixture());
        auto root = fixture.ok() ? prim::cast<prim::Dictionary>(fixture.value()) : nullptr;
        auto interfaces = root ? root->getArray("Interfaces") : nullptr;
        auto en0 = interfaces && !interfaces->empty() ? interfaces->get<prim::Dictionary>(0) : nullptr;
        EXPECT_TRUE(en0) << "the street has no interface";
        if (!en0) return BrisancedRoadTest::driverFixture();
        en0->set("CoexMode", int64_t(7));
        EXPECT_TRUE(prim::writePlistFile(path, *root, prim::PlistFormat::XML).ok());
        return path;
    }
};

TEST_F(BrisancedCoexRoadTest, CoexistenceIsDetected) {
    auto tests = prim::Array::make();
    for (bool cached : {false, true}) {
        auto test = WBDiagnosticsTestRequest::make();
        test->setTestID(20);
        if (cached) test->setConfiguration(prim::dict({{"UseCachedStatus", true}}));
        tests->append(test);
    }
    auto answer = run(tests, prim::UUID::random());
    ASSERT_FALSE(answer.error()) << answer.error()->description() << "\n" << daemonLog();
    auto list = answer.reply.size() >= 2 ? prim::cast<prim::Array>(answer.reply[1]) : nullptr;
    ASSERT_TRUE(list && list->size() == 2) << daemonLog();
    for (const auto& item : *list) {
        auto r = prim::cast<WBDiagnosticsTestResult>(item);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->testID(), 20);
        EXPECT_EQ(r->result(), 1) << "coexistence is detected";
        EXPECT_FALSE(r->didPass());
    }
}

} // namespace
} // namespace tessel::brisance
