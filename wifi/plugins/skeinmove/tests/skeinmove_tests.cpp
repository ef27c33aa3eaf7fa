// The migrator's ladder by stored version, and what it tells the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wifi/plugins/skeinmove/skeinmove.h"

namespace {

using S = skein::MigrationStep;

struct LadderCase {
    int32_t stored;
    std::vector<S> steps;
    int32_t newVersion;
};

const std::vector<S> kFromRow5 = {S::PatchCaptiveBypassNetworks, S::DisableWAPIForUnsupportedDevices,
                                  S::EnableHomeNetwork, S::RemoveLeakyAPData};
const std::vector<S> kFromRow3 = [] {
    std::vector<S> steps = {S::PatchHiddenNetworks, S::MigratePreferencesToWiFiDomain};
    steps.insert(steps.end(), kFromRow5.begin(), kFromRow5.end());
    return steps;
}();
const std::vector<S> kAll = [] {
    std::vector<S> steps = {S::DisableAutoJoinAdhocNetworks, S::DisableAskToJoin, S::DisableWow,
                            S::RemoveNetworkChannelList, S::RemoveDefaultAcceptedTypeLEAP};
    steps.insert(steps.end(), kFromRow3.begin(), kFromRow3.end());
    return steps;
}();

std::vector<S> tail(const std::vector<S>& steps, size_t from) { return {steps.begin() + long(from), steps.end()}; }

class Ladder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(Ladder, EntersAtTheStoredVersionsRow) {
    const auto& c = GetParam();
    const auto plan = skein::planMigration(c.stored);
    EXPECT_EQ(plan.steps, c.steps);
    EXPECT_EQ(plan.newVersion, c.newVersion);
}

INSTANTIATE_TEST_SUITE_P(
    StoredVersions, Ladder,
    ::testing::Values(LadderCase{0, kAll, 9}, LadderCase{1, tail(kAll, 1), 9}, LadderCase{2, tail(kAll, 2), 9},
                      LadderCase{3, kFromRow3, 9},
                      // Version 4 is an entry point only: it goes to 5 with no step of its own.
                      LadderCase{4, kFromRow5, 9}, LadderCase{5, kFromRow5, 9}, LadderCase{6, tail(kFromRow5, 1), 9},
                      LadderCase{7, tail(kFromRow5, 2), 9}, LadderCase{8, tail(kFromRow5, 3), 9},
                      // Beyond the ladder (or a stored value that is not a version): nothing, unchanged.
                      LadderCase{9, {}, 9}, LadderCase{12, {}, 12}, LadderCase{-1, {}, -1}),
    [](const auto& info) {
        const int32_t v = info.param.stored;
        return v < 0 ? std::string("negative") : "version_" + std::to_string(v);
    });

TEST(Migrator, AnswersTheHostsQuestions) {
    skein::skeinmove migrator;
    EXPECT_EQ(migrator.dataClassName(), "WiFiManager");
    EXPECT_EQ(migrator.estimatedDuration(), 10.0f);
    EXPECT_EQ(migrator.migrationProgress(), -1.0f);
}

TEST(Migrator, OnlyThreeProductTypesLoseWAPI) {
    int without = 0;
    for (const char* product : {"Phone7,1", "Phone7,2", "Phone8,4"}) without += skein::productTypeLacksWAPI(product);
    EXPECT_EQ(without, 3);
    for (const char* product : {"Phone9,1", "Phone7,3", "", "Watch3,1"}) EXPECT_FALSE(skein::productTypeLacksWAPI(product)) << product;
}

} // namespace
