/*
 * Runs the client and service sides of the budget service against the real settings file and real
 * notifications. Cases that need a service write the file with configureService and delete it at
 * their end, because a file left behind would be a service to the next case. Clients outlive the
 * cases, one per attribute for the whole process, so handlers left registered own their counters
 * through shared pointers. Answers arrive on a dispatch queue, and waitFor polls for them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/thermalbudget/thermalbudget.h"

namespace {

using namespace tessel;
using thermalbudget::Admission;
using thermalbudget::VoltraClient;

// Tries up to 1000 times, 10 ms apart, so a failure takes about ten seconds and a success returns
// at once. `done` runs on the test's thread, so what it shares with a handler must be atomic.
template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ThermalBudget, NoServiceNoClient) {
    // A settings file from an earlier run would count as a service, so it is removed first.
    thermalbudget::removeService();
    EXPECT_FALSE(VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi"));
}

TEST(ThermalBudget, AdmissionByLevelAndBudgetNotifications) {
    ASSERT_TRUE(thermalbudget::configureService(50));
    auto client = VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi");
    ASSERT_TRUE(client);
    // The same attribute gives the same object, not merely an equal one.
    EXPECT_EQ(client, VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi"));
    auto queue = dispatch::Queue::create("thermalbudget-tests");
    // The answers' numbers are what clients act on: 1 admitted, 0 refused.
    struct Case {
        // With the limit at 50, level 50 is admitted because the limit is inclusive, 100 is
        // refused and 0 admitted. No level at all is admitted because a service is present.
        std::optional<uint32_t> level;
        int want;
    } cases[] = {{50, 1}, {100, 0}, {0, 1}, {std::nullopt, 1}};
    for (const auto& c : cases) {
        // 999 only labels the case without a level in failure output; it is never sent.
        SCOPED_TRACE(c.level.value_or(999));
        // -1 is no Admission value, so it marks that no answer has come yet.
        std::atomic<int> answer{-1};
        prim::Ref<prim::Dictionary> info;
        ASSERT_TRUE(client->admissionCheckWithLevel(c.level, queue, [&](Admission a, prim::Ref<prim::Dictionary> i) {
            // Written before the atomic answer, so a test thread that has seen the answer can read
            // info without a race.
            info = i;
            answer = int(a);
        }));
        ASSERT_TRUE(waitFor([&] { return answer != -1; }));
        EXPECT_EQ(answer, c.want);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getInt("AdmitUpToLevel"), 50);
        // The level asked is told back; none when none was asked.
        EXPECT_EQ(info->getInt("Level"), c.level ? std::optional<int64_t>(*c.level) : std::nullopt);
    }
    // Without a service to decide, the answer is 2: no decision yet.
    thermalbudget::removeService();
    // The client obtained earlier still answers, since each check reads the settings anew: level
    // 100, refused a moment ago, is now deferred.
    std::atomic<int> deferred{-1};
    ASSERT_TRUE(client->admissionCheckWithLevel(100, queue, [&](Admission a, prim::Ref<prim::Dictionary>) {
        deferred = int(a);
    }));
    ASSERT_TRUE(waitFor([&] { return deferred != -1; }));
    EXPECT_EQ(deferred, 2);
    ASSERT_TRUE(thermalbudget::configureService(50));

    // The shared client keeps its handler after this case: the handler holds what it writes.
    auto budget = std::make_shared<std::atomic<int64_t>>(-1);
    ASSERT_TRUE(client->registerForNotificationsWithHandler(queue, [budget](prim::Ref<prim::Dictionary> info) {
        // -3 means the inner dictionary is missing and -2 that the Wi-Fi key is, which keeps both
        // apart from the posted 0 and 100 and from the initial -1.
        auto reason = info->getDict("TdqResourceAvailabilityKeyRetryReason");
        *budget = reason ? reason->getInt("com.corvex.tandem.voltra-bgt.wifi").value_or(-2) : -3;
    }));
    ASSERT_TRUE(thermalbudget::postWiFiBudget(0));
    // Waits for 0 before 100 is posted: the notification's state holds one value, so two quick
    // posts could both be read as 100.
    EXPECT_TRUE(waitFor([&] { return *budget == 0; }));
    ASSERT_TRUE(thermalbudget::postWiFiBudget(100));
    EXPECT_TRUE(waitFor([&] { return *budget == 100; }));
    // The shared client counts for the life of the process: this case's one.
    const auto stoppedBefore = client->activitiesStopped();
    EXPECT_TRUE(client->activityStoppedWithLevel(0));
    EXPECT_EQ(client->activitiesStopped(), stoppedBefore + 1);
    thermalbudget::removeService();
}

TEST(ThermalBudget, OneClientPerAttributeAndNoneWithoutOne) {
    ASSERT_TRUE(thermalbudget::configureService(10));
    auto wifi = VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.wifi");
    auto other = VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.other");
    ASSERT_TRUE(wifi);
    ASSERT_TRUE(other);
    EXPECT_NE(wifi, other);
    EXPECT_EQ(wifi->attribute(), "com.corvex.tandem.voltra-attr.wifi");
    EXPECT_EQ(other->attribute(), "com.corvex.tandem.voltra-attr.other");
    // An empty attribute gets no client even while a service is configured.
    EXPECT_FALSE(VoltraClient::sharedInstanceWithClientRepresentation(""));
    // Requests without a queue or a handler are refused.
    auto queue = dispatch::Queue::create("thermalbudget-refused");
    // Each call leaves out one argument and passes the other properly, so each check is tested by
    // itself.
    EXPECT_FALSE(other->admissionCheckWithLevel(1, nullptr, [](Admission, prim::Ref<prim::Dictionary>) {}));
    EXPECT_FALSE(other->admissionCheckWithLevel(1, queue, nullptr));
    EXPECT_FALSE(other->registerForNotificationsWithHandler(nullptr, [](prim::Ref<prim::Dictionary>) {}));
    EXPECT_FALSE(other->registerForNotificationsWithHandler(queue, nullptr));
    thermalbudget::removeService();
}

// Covers two kinds of bad settings: text that is no property list, and a well-formed list whose
// top value is an array.
TEST(ThermalBudget, SettingsThatAreNotADictionaryAreNoService) {
    ASSERT_TRUE(thermalbudget::configureService(10));
    ASSERT_TRUE(thermalbudget::serviceConfigured());
    // configureService made the file: find it by its name under the settings folder.
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(paths::prefsDir()))
        if (entry.path().filename() == "com.corvex.thermalbudget.plist") file = entry.path();
    // Stops here if the search found nothing, before the lines below write to an empty path.
    ASSERT_FALSE(file.empty());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next check reads it.
    std::ofstream(file, std::ofstream::trunc) << "not settings";
    EXPECT_FALSE(thermalbudget::serviceConfigured());
    // This file can be read, so only the cast to a dictionary turns it away.
    ASSERT_TRUE(prim::writePlistFile(file, *prim::array({int64_t(10)}), prim::PlistFormat::XML).ok());
    EXPECT_FALSE(thermalbudget::serviceConfigured()) << "a list of settings";
    EXPECT_FALSE(VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.fresh"));
    thermalbudget::removeService();
}

TEST(ThermalBudget, ASecondRegistrationReplacesTheFirst) {
    ASSERT_TRUE(thermalbudget::configureService(10));
    auto client = VoltraClient::sharedInstanceWithClientRepresentation("com.corvex.tandem.voltra-attr.again");
    ASSERT_TRUE(client);
    auto queue = dispatch::Queue::create("thermalbudget-again");
    // The client lives on past this case, and so does its handler: it holds what it counts.
    auto first = std::make_shared<std::atomic<int>>(0), second = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(client->registerForNotificationsWithHandler(queue, [first](prim::Ref<prim::Dictionary>) { ++*first; }));
    ASSERT_TRUE(client->registerForNotificationsWithHandler(queue, [second](prim::Ref<prim::Dictionary>) { ++*second; }));
    ASSERT_TRUE(thermalbudget::postWiFiBudget(-1));
    ASSERT_TRUE(waitFor([&] { return *second >= 1; })) << "the second handler never ran";
    // Both handlers were given this queue, so waiting for an empty block lets a stray call of the
    // first one, queued earlier, run before it is counted.
    queue->sync([] {});
    EXPECT_EQ(*first, 0);
    thermalbudget::removeService();
}

} // namespace
