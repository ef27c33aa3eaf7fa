// Usage counters: adding, setting, key checks, and counts shared by
// writers that each open the store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/counterlog/counterlog.h"

namespace tessel::counterlog {
namespace {

// The store lives in the root as long as the root does: each case starts
// from an empty one, as a fresh root has it.
class CounterLogTest : public ::testing::Test {
protected:
    void SetUp() override { clearScalarsForTesting(); }
};

TEST_F(CounterLogTest, AddsAndSetsScalars) {
    EXPECT_EQ(valueForScalarKey("com.corvex.quillon.launch"), std::nullopt);
    EXPECT_TRUE(addValueForScalarKey("com.corvex.quillon.launch", 1));
    EXPECT_TRUE(addValueForScalarKey("com.corvex.quillon.launch", 2));
    EXPECT_EQ(valueForScalarKey("com.corvex.quillon.launch"), 3);
    EXPECT_TRUE(setValueForScalarKey("com.corvex.quillon.launch", -5));
    EXPECT_EQ(valueForScalarKey("com.corvex.quillon.launch"), -5);
    EXPECT_EQ(valueForScalarKey("com.corvex.quillon.other"), std::nullopt);
    clearScalarsForTesting();
    EXPECT_EQ(valueForScalarKey("com.corvex.quillon.launch"), std::nullopt);
}

TEST_F(CounterLogTest, BadKeysAreRefused) {
    for (std::string key : {std::string(), std::string("a b"), std::string("x'; DROP TABLE scalars; --"),
                            std::string(201, 'a'), std::string("a\0b", 3)}) {
        EXPECT_FALSE(addValueForScalarKey(key, 1)) << key;
        EXPECT_EQ(valueForScalarKey(key), std::nullopt);
    }
    EXPECT_TRUE(addValueForScalarKey(std::string(200, 'a'), 1));
}

// Keys of every character a reverse-DNS name may hold, for each kind of
// write; the store's directory is the owner's alone.
TEST_F(CounterLogTest, KeysWithDashesAndUnderscoresAreTakenAndTheStoreIsPrivate) {
    const std::string key = "com.corvex.quillon.x-y_Z9";
    ASSERT_TRUE(setValueForScalarKey(key, 7));
    EXPECT_EQ(valueForScalarKey(key), 7);
    ASSERT_TRUE(pushValueForDistributionKey(key, 0.5));
    EXPECT_EQ(valuesForDistributionKey(key), std::vector<double>{0.5});
    EXPECT_FALSE(setValueForScalarKey("a/b", 1));
    struct stat st {};
    ASSERT_EQ(::stat(paths::resolve("var/counterlog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CounterLogTest, DistributionsKeepTheirSamplesInOrder) {
    const char* key = "com.corvex.quillon.timing.waitingTime";
    EXPECT_TRUE(valuesForDistributionKey(key).empty());
    EXPECT_TRUE(pushValueForDistributionKey(key, 0.25));
    EXPECT_TRUE(pushValueForDistributionKey(key, 0.125));
    EXPECT_EQ(valuesForDistributionKey(key), (std::vector<double>{0.25, 0.125}));
    EXPECT_FALSE(pushValueForDistributionKey("a b", 1.0));
    EXPECT_TRUE(valuesForDistributionKey("a b").empty());
    // A scalar of the same name is another counter.
    EXPECT_EQ(valueForScalarKey(key), std::nullopt);
    clearScalarsForTesting();
    EXPECT_TRUE(valuesForDistributionKey(key).empty());
}

TEST_F(CounterLogTest, ConcurrentWritersLoseNoCounts) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 25; ++i) addValueForScalarKey("com.corvex.test.shared", 1);
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(valueForScalarKey("com.corvex.test.shared"), 100);
}

// Another process holding the store's write lock for a few seconds (a busy
// machine) delays a count; it never loses it.
TEST_F(CounterLogTest, AWriterHeldUpByAnotherKeepsItsCount) {
    ASSERT_TRUE(addValueForScalarKey("com.corvex.test.held", 1));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((paths::resolve("var/counterlog") / "scalars.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread writer([] { EXPECT_TRUE(addValueForScalarKey("com.corvex.test.held", 1)); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    writer.join();
    sqlite3_close(other);
    EXPECT_EQ(valueForScalarKey("com.corvex.test.held"), 2);
}

} // namespace
} // namespace tessel::counterlog
