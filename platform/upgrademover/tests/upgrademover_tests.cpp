// The data-migration host with bundles of each kind: what it reports of
// each, that it runs a migration once, the restore flags it passes on, and
// the program's lines and exit status.
#include "platform/upgrademover/upgrademover.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::upgrademover {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bundle(const char* kind) { return (fs::path(UPGRADEMOVER_TEST_BUNDLES) / kind).string() + ".so"; }

// Gives each test a mark file named after it and an environment without restore flags. Bundles run
// through runMigratorBundle share this process and read both with getenv.
class UpgradeMoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        mark_ = testing::testRoot() / ("mark-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The migrator appends, so a file left by an earlier run would add its lines to marks().
        fs::remove(mark_);
        ::setenv("TEST_MIGRATOR_MARK", mark_.c_str(), 1);
        ::unsetenv("TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP");
        ::unsetenv("TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE");
    }
    void TearDown() override {
        ::unsetenv("TEST_MIGRATOR_MARK");
        ::unsetenv("TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP");
        ::unsetenv("TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE");
    }
    std::string marks() const { return testing::readFile(mark_); }
    fs::path mark_;
};

TEST_F(UpgradeMoverTest, AMigratorIsAskedAndRunOnce) {
    const auto report = runMigratorBundle(bundle("test_migrator_succeeds"));
    ASSERT_TRUE(report.loaded) << report.error;
    EXPECT_EQ(report.dataClass, "TestData");
    EXPECT_FLOAT_EQ(report.estimatedDuration, 2.5f);
    EXPECT_FLOAT_EQ(report.progress, 0.25f);
    EXPECT_TRUE(report.succeeded);
    // Checked before the failing bundle runs, since that migrator also writes its line before it
    // answers false. One line means one call of performMigration.
    EXPECT_EQ(marks(), "ran restored=0 other-device=0\n");

    const auto failed = runMigratorBundle(bundle("test_migrator_fails"));
    ASSERT_TRUE(failed.loaded) << failed.error;
    EXPECT_FALSE(failed.succeeded);
}

TEST_F(UpgradeMoverTest, BundlesWithoutAMigratorAreNotLoaded) {
    // The three ways to end without a migrator, in the order the host meets them: dlopen fails,
    // the entry symbol is absent, the entry returns null. The first error text comes from the
    // dynamic loader, so it only has to be non-empty.
    struct Case {
        std::string path;
        std::string error; // empty: any
    } cases[] = {
        {(testing::testRoot() / "absent.so").string(), ""},
        {bundle("test_migrator_no_entry"), "the bundle has no principal class"},
        {bundle("test_migrator_makes_nothing"), "the bundle made no principal class"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto report = runMigratorBundle(c.path);
        EXPECT_FALSE(report.loaded);
        EXPECT_FALSE(report.succeeded);
        if (c.error.empty())
            EXPECT_FALSE(report.error.empty());
        else
            EXPECT_EQ(report.error, c.error);
    }
    EXPECT_EQ(marks(), "") << "no migration ran";
}

// The host's restore flags reach the migrator only as "1".
TEST_F(UpgradeMoverTest, RestoreFlagsAreOnlyOne) {
    // The flag is compared as a whole string: yes and 11 both read as 0, where a prefix match
    // would let 11 through. The rows with one flag set show that the two are not swapped.
    const struct {
        const char* restored;
        const char* otherDevice;
        const char* ran;
    } cases[] = {
        {"1", "1", "ran restored=1 other-device=1\n"},
        {"1", "0", "ran restored=1 other-device=0\n"},
        {"yes", "1", "ran restored=0 other-device=1\n"},
        {"", "11", "ran restored=0 other-device=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ran);
        // Each round starts with no file, so marks() holds this round's line alone. The bundle
        // stays loaded after the first round, yet new flags take effect because each run calls
        // getenv again.
        fs::remove(mark_);
        ::setenv("TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP", c.restored, 1);
        ::setenv("TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE", c.otherDevice, 1);
        ASSERT_TRUE(runMigratorBundle(bundle("test_migrator_succeeds")).succeeded);
        EXPECT_EQ(marks(), c.ran);
    }
}

TEST_F(UpgradeMoverTest, TheProgramPrintsALinePerBundleAndFailsForAnyThatFailed) {
    const std::string good = bundle("test_migrator_succeeds"), bad = bundle("test_migrator_fails"),
                      none = bundle("test_migrator_no_entry");
    auto all = testing::HelperProcess::run("upgrademover", {good}, 60s);
    EXPECT_EQ(all.status, 0) << all.output;
    // %g drops trailing zeros, and 2.5 and 0.25 are exact in binary, so the whole line can be
    // compared.
    EXPECT_EQ(all.output, good + ": data class TestData, estimated 2.5 s, progress 0.25, migration succeeded\n");

    // The failures come first: the program must go on after them, and the later success must leave
    // the exit status at 1.
    auto mixed = testing::HelperProcess::run("upgrademover", {bad, none, good}, 60s);
    EXPECT_EQ(mixed.status, 1) << mixed.output;
    EXPECT_EQ(mixed.output, bad + ": data class TestData, estimated 2.5 s, progress 0.25, migration failed\n" + none +
                                ": not loaded: the bundle has no principal class\n" + good +
                                ": data class TestData, estimated 2.5 s, progress 0.25, migration succeeded\n");
    // Either failure could have caused the mixed run's status, so each is also tried alone.
    EXPECT_EQ(testing::HelperProcess::run("upgrademover", {none}, 60s).status, 1);
    EXPECT_EQ(testing::HelperProcess::run("upgrademover", {bad}, 60s).status, 1);
    auto usage = testing::HelperProcess::run("upgrademover", {}, 60s);
    // Status 2 tells a missing argument from a failed migration.
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("usage: upgrademover BUNDLE..."), std::string::npos) << usage.output;
}

} // namespace
} // namespace tessel::upgrademover
