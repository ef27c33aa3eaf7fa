// The free-space status and its recovery band, the notifications clients
// stop and restart on, the simulated critical status and the purge trigger.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "mail/app/background/storage/mf_disk_cache_utilities.h"
#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/background/storage/tests/storage_test_support.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// The monitor measures through a replaced source, so a test picks the free space with setFree and
// reads the outcome from the getters and the posted list. The source and the observer may run on
// another thread, so free, failing and posted are touched under the mutex.
class FreeSpaceMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitor = MFDiskFreeSpaceMonitor::create();
        // The block captures this, so the token is kept for TearDown to unregister it before the
        // fixture goes away.
        token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            kMFDiskFreeSpaceMonitorDidChangeNotification, monitor.get(), nullptr, [this](const gnd::GndNotification& n) {
                std::lock_guard lock(mutex);
                posted.push_back(n.userInfo->getBool(kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey).value());
            });
        // The source has three outcomes: null with an error, a dictionary without the size key
        // when free is empty, and a dictionary with the size.
        monitor->setSpaceSourceForTesting([this](prim::Ref<prim::Error>* error) -> prim::Ref<prim::Dictionary> {
            ++measurements;
            std::lock_guard lock(mutex);
            if (failing) {
                if (error) *error = prim::makeError("NSPOSIXErrorDomain", 5, "unreadable");
                return nullptr;
            }
            auto d = prim::dict();
            if (free) d->set(kMFFileSystemFreeSize, prim::Number::fromUInt(*free));
            return d;
        });
        takePosted();
    }
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kSimulateCriticalFreeSpaceStatusKey);
    }
    void setFree(std::optional<uint64_t> bytes, bool fail = false) {
        std::lock_guard lock(mutex);
        free = bytes;
        failing = fail;
    }
    std::vector<bool> takePosted() {
        std::lock_guard lock(mutex);
        return std::exchange(posted, {});
    }

    MFDiskFreeSpaceMonitorRef monitor;
    gnd::GndObserverToken token;
    std::mutex mutex;
    std::vector<bool> posted;
    std::optional<uint64_t> free = 1024 * MiB;
    bool failing = false;
    // Atomic because the source increments it before taking the lock and a test reads it without
    // one.
    std::atomic<int> measurements{0};
};

TEST_F(FreeSpaceMonitorTest, StatusFollowsTheBoundsAndTheRecoveryBand) {
    struct Step {
        const char* what;
        std::optional<uint64_t> free;
        bool fail;
        uint64_t status;
        bool recovering;
        bool allowed;
        std::vector<bool> posted;
    };
    // The rows run in order on one monitor, so a result depends on the row before: 152 MiB is
    // normal, yet writes stay refused because 100 MiB came first. A change of status posts even if
    // the answer stays the same: with no value the status goes from 1 to 0 and true is posted
    // again. An unknown reading keeps the recovery flag, so writes are allowed after 156 MiB and
    // refused after 10 MiB.
    const Step steps[] = {
        {"plenty", 1024 * MiB, false, 1, false, true, {}},
        {"exactly 150 MiB", 157286400, false, 1, false, true, {}},
        {"one byte less", 157286399, false, 2, true, false, {false}},
        {"still critical", 100 * MiB, false, 2, true, false, {}},
        {"152 MiB: normal, still recovering", 152 * MiB, false, 1, true, false, {false}},
        {"same again", 152 * MiB, false, 1, true, false, {}},
        // Recovery ends inside the same status: writes are allowed again, and
        // whoever stopped on the last notification hears so.
        {"156 MiB", 163577856, false, 1, false, true, {true}},
        {"no free-space value", std::nullopt, false, 0, false, true, {true}},
        {"critical again", 10 * MiB, false, 2, true, false, {false}},
        {"unreadable while recovering", 0, true, 0, true, false, {false}},
        {"back above the band", 200 * MiB, false, 1, false, true, {true}},
    };
    for (const auto& s : steps) {
        setFree(s.free, s.fail);
        // False measures anew; the later call with true must repeat the answer from the cached
        // status. The posts are taken last so that an extra one from any of these calls shows up.
        EXPECT_EQ(monitor->canPerformDiskWritesUsingCachedDiskStatus(false), s.allowed) << s.what;
        EXPECT_EQ(monitor->freeSpaceStatus(), s.status) << s.what;
        EXPECT_EQ(monitor->recoveringFromCriticalStatus(), s.recovering) << s.what;
        EXPECT_EQ(monitor->canPerformDiskWritesUsingCachedDiskStatus(true), s.allowed) << s.what;
        EXPECT_EQ(takePosted(), s.posted) << s.what;
    }
}

TEST_F(FreeSpaceMonitorTest, SimulatedCriticalStatusRefusesWrites) {
    // The source still reports 1024 MiB, so the refusal comes from the default alone.
    gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(true, kSimulateCriticalFreeSpaceStatusKey);
    EXPECT_FALSE(monitor->canPerformDiskWritesUsingCachedDiskStatus(false));
    EXPECT_EQ(monitor->freeSpaceStatus(), 2u);
    // The recovery flag keeps what the real figure says.
    EXPECT_FALSE(monitor->recoveringFromCriticalStatus());
    EXPECT_EQ(takePosted(), std::vector<bool>{false});
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kSimulateCriticalFreeSpaceStatusKey);
    EXPECT_TRUE(monitor->canPerformDiskWritesUsingCachedDiskStatus(false));
    EXPECT_EQ(takePosted(), std::vector<bool>{true});
}

TEST_F(FreeSpaceMonitorTest, APurgeAndTheAsynchronousQueryMeasureAgain) {
    const int before = measurements.load();
    setFree(1 * MiB);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailPurgeableStorageDidPurgeSpace, nullptr);
    ASSERT_TRUE(testing::waitFor([&] { return measurements.load() > before; }));
    // The source is called before its figure becomes the cached status, so a higher count is not
    // enough and the cached answer is waited for as well.
    ASSERT_TRUE(testing::waitFor([&] { return !monitor->canPerformDiskWritesUsingCachedDiskStatus(true); }));

    // -1 means no answer yet, since false and true arrive as 0 and 1.
    std::atomic<int> answered{-1};
    std::atomic<bool> onQueue{false};
    // The cached status still refuses writes at 1 MiB, so an answer of 1 shows that the handler
    // got a new measurement.
    setFree(1024 * MiB);
    monitor->canPerformDiskWritesWithCompletionHandler([&](bool allowed) {
        // Stored before answered: once the wait sees an answer, onQueue is set too.
        onQueue = monitor->queue()->isCurrent();
        answered = allowed;
    });
    ASSERT_TRUE(testing::waitFor([&] { return answered.load() != -1; }));
    EXPECT_EQ(answered.load(), 1);
    EXPECT_TRUE(onQueue.load());
}

} // namespace
} // namespace tessel::quillon
