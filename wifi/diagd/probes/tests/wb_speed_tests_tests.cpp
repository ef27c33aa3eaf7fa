#include "wifi/diagd/probes/wb_speed_tests.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "wifi/diagd/probes/tests/wb_speed_test_context.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

// A probe that answers a given speed and notes what it was asked.
struct ScriptedProbe {
    explicit ScriptedProbe(std::optional<double> s) : speed(s) {}
    std::optional<double> speed; // none: no result at all
    struct Asked {
        int64_t direction, size;
        std::optional<geoposition::Location> location;
    };
    std::vector<Asked> asked;

    WBSpeedTestProbe probe() {
        return [this](int64_t direction, int64_t size, const std::optional<geoposition::Location>& at) -> WBSpeedTestResultRef {
            asked.push_back({direction, size, at});
            if (!speed) return nullptr;
            auto r = WBSpeedTestResult::make();
            r->setDirection(direction);
            r->setSize(size);
            r->setSpeed(*speed);
            return r;
        };
    }
};

WBDiagnosticsTestResultRef run(testing::SpeedTestContext& context, int64_t id, const Ref<prim::Dictionary>& configuration) {
    auto request = WBDiagnosticsTestRequest::make();
    request->setTestID(id);
    request->setConfiguration(configuration);
    return context.runDiagnosticsTest(request);
}

TEST(WBSpeedtests, PassAtTheirThresholds) {
    struct Case {
        int64_t id;
        std::optional<double> speed;
        bool pass;
    };
    const Case cases[] = {
        {49, 0.4, true},  {49, 0.39, false}, {49, 12.0, true}, {49, 0.0, false}, {49, std::nullopt, false},
        {50, 0.2, true},  {50, 0.19, false}, {50, 0.4, true},  {50, 0.0, false}, {50, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " at " << c.speed.value_or(-1));
        testing::SpeedTestContext context;
        ScriptedProbe probe(c.speed);
        WBAddSpeedTestsWithProbe(context.ops, probe.probe());
        auto configuration = prim::Dictionary::make();
        configuration->set("SpeedTestSize", 3);
        auto r = run(context, c.id, configuration);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->testID(), c.id);
        EXPECT_EQ(r->didPass(), c.pass);
        EXPECT_EQ(r->result(), c.pass ? 1 : 0);
        ASSERT_TRUE(r->testStarted() && r->testCompleted());
        EXPECT_LT(*r->testStarted(), *r->testCompleted());
        // The test keeps the configuration it was given.
        EXPECT_EQ(r->configuration().get(), configuration.get());
        ASSERT_EQ(probe.asked.size(), 1u);
        EXPECT_EQ(probe.asked[0].direction, c.id == 49 ? 2 : 1);
        // The measured result whenever there is one.
        auto measured = r->info() ? r->info()->get<WBSpeedTestResult>("SpeedTestResult") : nullptr;
        EXPECT_EQ(measured != nullptr, c.speed.has_value());
    }
}

TEST(WBSpeedtests, SizeFallsBackToTwoAndLocationIsPassedOn) {
    auto located = prim::Dictionary::make();
    located->set("SpeedTestSize", 6);
    auto where = prim::Dictionary::make();
    where->set("latitude", 48.1);
    where->set("longitude", 11.6);
    located->set("SpeedTestLocation", where);
    auto zero = prim::Dictionary::make();
    zero->set("SpeedTestSize", 0);
    auto odd = prim::Dictionary::make();
    odd->set("SpeedTestSize", 9);
    odd->set("SpeedTestLocation", "48.1,11.6"); // not a location: none
    struct Case {
        const char* name;
        Ref<prim::Dictionary> configuration;
        int64_t size;
        bool located;
    };
    const Case cases[] = {
        {"no configuration", nullptr, 2, false},
        {"no size key", prim::Dictionary::make(), 2, false},
        {"size and location", located, 6, true},
        {"size 0 goes to the probe as 0", zero, 0, false},
        {"size out of the table", odd, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SpeedTestContext context;
        ScriptedProbe probe(0.0);
        WBAddSpeedTestsWithProbe(context.ops, probe.probe());
        ASSERT_TRUE(run(context, 49, c.configuration));
        ASSERT_EQ(probe.asked.size(), 1u);
        EXPECT_EQ(probe.asked[0].size, c.size);
        ASSERT_EQ(probe.asked[0].location.has_value(), c.located);
        if (c.located) EXPECT_DOUBLE_EQ(probe.asked[0].location->coordinate().longitude, 11.6);
    }
}

TEST(WBSpeedtests, WithTheRealManagerBothFailAtSpeedZeroWithoutError) {
    auto speed = WBSpeedTestManager::init();
    ASSERT_TRUE(speed);
    testing::SpeedTestContext context;
    WBAddSpeedTests(context.ops, speed);
    for (int64_t id : {49, 50}) {
        SCOPED_TRACE(id);
        auto configuration = prim::Dictionary::make();
        auto where = prim::Dictionary::make();
        where->set("latitude", -33.9);
        where->set("longitude", 151.2);
        configuration->set("SpeedTestLocation", where);
        auto r = run(context, id, configuration);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->didPass());
        EXPECT_EQ(r->result(), 0);
        auto measured = r->info() ? r->info()->get<WBSpeedTestResult>("SpeedTestResult") : nullptr;
        ASSERT_TRUE(measured);
        EXPECT_EQ(measured->speed(), 0.0);
        EXPECT_FALSE(measured->error());
        EXPECT_EQ(measured->direction(), id == 49 ? 2 : 1);
        EXPECT_EQ(measured->size(), 2);
        ASSERT_TRUE(measured->location());
        EXPECT_EQ(measured->location()->getDouble("latitude"), -33.9);
    }
    // Only 49 and 50 are added; no manager adds nothing.
    EXPECT_EQ(context.ops.size(), 2u);
    WBDiagnosticsTestOperations none;
    WBAddSpeedTests(none, nullptr);
    EXPECT_TRUE(none.empty());
}

TEST(WBSpeedtests, TheProbeAnswersACopyAndTurnsSizeZeroIntoTwo) {
    auto speed = WBSpeedTestManager::init();
    ASSERT_TRUE(speed);
    auto r = WBPerformSpeedTestWithDirectionSizeLocation(*speed, 2, 0, geoposition::Location(1, 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2);
    EXPECT_EQ(r->direction(), 2);
    auto sideways = WBPerformSpeedTestWithDirectionSizeLocation(*speed, 5, 4, std::nullopt);
    ASSERT_TRUE(sideways); // the reply's error (code 1) is not looked at
    EXPECT_FALSE(sideways->direction());
}

} // namespace
} // namespace tessel::brisance
