// The power monitors' value mapping, the events' info, and the monitor
// pattern itself: idempotent start and stop, the extra reference while on,
// and the receiver slot set on or off the monitor's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/status/monitor_support.h"
#include "wifi/diagd/status/power_management.h"
#include "wifi/diagd/status/power_source.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
namespace deviceports = tessel::deviceports;

// Names are matched exactly, case included; anything else, the empty text among them, gives
// INT64_MAX, which cannot be mistaken for one of the codes 1 to 3.
TEST(PowerSourceType, TheThreeNamesAndAnythingElse) {
    struct Case {
        const char* type;
        int64_t code;
    };
    const Case cases[] = {
        {"AC Power", 1}, {"Battery Power", 2}, {"UPS Power", 3},
        {"", INT64_MAX}, {"ac power", INT64_MAX}, {"Off Line", INT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(powerSourceTypeCode(c.type), c.code) << c.type;
}

// The level is current / maximum * 100 of the first source whose transport is internal: 30 of 40
// gives 75. With 1 of 4 ahead of 3 of 4 the answer is 25, so later batteries are neither added nor
// averaged. Lists without a usable source give 0.
TEST(InternalBatteryLevel, TheFirstInternalSourceGivesThePercentage) {
    auto internal = [](prim::ValueArg current, prim::ValueArg max) {
        return prim::dict({{"Transport Type", "Internal"}, {"Current Capacity", current}, {"Max Capacity", max}});
    };
    auto external = prim::dict({{"Transport Type", "USB"}, {"Current Capacity", 10}, {"Max Capacity", 20}});
    // Has a maximum but no current capacity, which must count as 0 of 20 and not skip the source
    // or fail.
    auto noCurrent = prim::dict({{"Transport Type", "Internal"}, {"Max Capacity", 20}});
    struct Case {
        const char* name;
        prim::Ref<prim::Array> sources;
        double level;
    };
    const Case cases[] = {
        {"no list", nullptr, 0},
        {"empty list", prim::array({}), 0},
        {"no internal source", prim::array({external}), 0},
        {"internal after another", prim::array({external, internal(30, 40)}), 75},
        {"the first internal wins", prim::array({internal(1, 4), internal(3, 4)}), 25},
        {"a missing current reads as 0", prim::array({noCurrent}), 0},
        {"a maximum of 0 has no level", prim::array({internal(5, 0)}), 0},
        {"fractions stay", prim::array({internal(1, 3)}), 100.0 / 3},
        {"not a dictionary", prim::array({"Internal"}), 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(internalBatteryLevelOf(c.sources.get()), c.level) << c.name;
}

// The getters over the device description's power settings.
TEST(PowerSourceMonitor, ReadsTheDescriptionAndItsDefaults) {
    // The same monitor is used before and after the description changes. It is not restarted in
    // between, so the later values show that the getters read the description when they are
    // called.
    auto monitor = WBIOPowerSource::create();
    ASSERT_TRUE(monitor);
    // Emptied first, so that settings left by another test cannot stand in for the defaults:
    // unknown source, -1 for the time, warning level 1 and battery level 0.
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({})));
    EXPECT_EQ(monitor->powerSourceType(), INT64_MAX);
    EXPECT_EQ(monitor->estimatedTimeRemaining(), -1.0);
    EXPECT_EQ(monitor->batteryWarningLevel(), 1);
    EXPECT_EQ(monitor->internalBatteryLevel(), 0);

    auto power = prim::dict({{"ProvidingPowerSource", "Battery Power"},
                             {"TimeRemaining", 5400},
                             {"BatteryWarningLevel", 3},
                             {"Capabilities", 0x1f},
                             {"Sources", prim::array({prim::dict({{"Transport Type", "Internal"},
                                                                  {"Current Capacity", 45},
                                                                  {"Max Capacity", 90}})})}});
    // 45 of 90 must come out as 50 percent, and the other settings unchanged.
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"Power", power}})));
    EXPECT_EQ(monitor->powerSourceType(), kPowerSourceTypeBattery);
    EXPECT_EQ(monitor->estimatedTimeRemaining(), 5400.0);
    EXPECT_EQ(monitor->batteryWarningLevel(), 3);
    EXPECT_EQ(monitor->internalBatteryLevel(), 50.0);
    // The event info carries the same four readings under its own keys; a key renamed on one side
    // only would show here.
    auto info = monitor->powerSourceInfo();
    EXPECT_EQ(info->getInt("PowerSourceType"), 2);
    EXPECT_EQ(info->getDouble("BatteryEstimatedTime"), 5400.0);
    EXPECT_EQ(info->getDouble("BatteryLevel"), 50.0);
    EXPECT_EQ(info->getInt("BatteryWarningLevel"), 3);
    auto management = WBIOPowerManagement::create();
    ASSERT_TRUE(management);
    EXPECT_EQ(management->caps(), 0x1fu);
    // The description outlives this test, so it is left empty for the next one.
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({})));
}

// A monitor that counts its subscriptions.
class CountingMonitor : public EventMonitoring<CountingMonitor> {
public:
    static std::shared_ptr<CountingMonitor> create() {
        // The constructor is private, which std::make_shared could not reach; create() is the only
        // way in, and the shared pointer it makes is what lets the monitor hold a reference to
        // itself.
        std::shared_ptr<CountingMonitor> m(new CountingMonitor());
        // A monitor without its queue is of no use, so a failed queue gives null instead of a
        // half-made object.
        if (!m->queue_.create("com.corvex.brisanced.tests")) return nullptr;
        return m;
    }
    // Runs in the most derived destructor, while the queue and the slot still exist; in a base
    // destructor these members would already be gone.
    ~CountingMonitor() override { drainBeforeRelease(queue_); }
    // Atomic, so the test may read the counts whichever thread runs the hooks.
    std::atomic<int> subscribes{0};
    std::atomic<int> unsubscribes{0};
    MonitorQueue queue_;
    // Built from the queue, so it must stay declared after it: members are constructed in this
    // order and destroyed in reverse.
    EventSlot slot_{queue_};

protected:
    const MonitorQueue& monitorQueue() const override { return queue_; }
    void __startEventMonitoring() override { ++subscribes; }
    void __stopEventMonitoring() override { ++unsubscribes; }

private:
    CountingMonitor() = default;
};

// Counts the hooks and the references over two cycles. Two starts give one subscription, two stops
// give one unsubscription, and the use count goes 1, 2, 1.
TEST(MonitorPattern, StartAndStopAreIdempotentAndHoldOneReference) {
    auto m = CountingMonitor::create();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->isMonitoringEvents());
    // If this stop ran the hook, the count of 1 expected after the real stop would be 2.
    m->stopEventMonitoring(); // off: nothing
    m->startEventMonitoring();
    m->startEventMonitoring();
    // Starting and stopping take effect on the monitor's queue, so state and counts are read only
    // once the queue has drained.
    m->waitForQueue();
    EXPECT_TRUE(m->isMonitoringEvents());
    EXPECT_TRUE(m->holdsItself());
    EXPECT_EQ(m->subscribes, 1);
    EXPECT_EQ(m.use_count(), 2) << "the monitor's own reference while on";
    m->stopEventMonitoring();
    m->stopEventMonitoring();
    m->waitForQueue();
    EXPECT_FALSE(m->isMonitoringEvents());
    EXPECT_FALSE(m->holdsItself());
    EXPECT_EQ(m->unsubscribes, 1);
    EXPECT_EQ(m.use_count(), 1);
    // A second cycle takes and drops the reference once more.
    m->startEventMonitoring();
    m->waitForQueue();
    EXPECT_EQ(m->subscribes, 2);
    m->stopEventMonitoring();
    m->waitForQueue();
    EXPECT_EQ(m->unsubscribes, 2);
    EXPECT_EQ(m.use_count(), 1);
}

TEST(MonitorPattern, AMonitorLeftOnOutlivesItsOwner) {
    auto m = CountingMonitor::create();
    ASSERT_TRUE(m);
    // Watches the monitor without keeping it alive.
    std::weak_ptr<CountingMonitor> weak = m;
    m->startEventMonitoring();
    m->waitForQueue();
    m.reset();
    // With the owner's pointer gone, only the monitor's own reference can make this lock succeed.
    // It also gives the test a handle for the stop that ends the self-reference.
    auto alive = weak.lock();
    ASSERT_TRUE(alive);
    alive->stopEventMonitoring();
    // Without this wait the monitor could still hold its own reference when expired() is checked.
    alive->waitForQueue();
    alive.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(MonitorPattern, TheLastReferenceMayGoWithTheStop) {
    // The owner lets go while the stop is still queued: the monitor ends
    // on its own queue, when the stop has run.
    for (int i = 0; i < 20; ++i) {
        // Repeated because the owner's reset races with the queued start and stop: either side may
        // drop the last reference, and both ways must end in a clean release.
        auto m = CountingMonitor::create();
        ASSERT_TRUE(m);
        std::weak_ptr<CountingMonitor> weak = m;
        m->startEventMonitoring();
        m->stopEventMonitoring();
        m.reset();
        // The release may happen on the queue's thread at a later moment, so the test polls for
        // it.
        EXPECT_TRUE(tessel::testing::waitFor([&] { return weak.expired(); }));
    }
}

TEST(MonitorPattern, TheSlotIsSetOnAndOffTheQueueAndDeliversOnlyWhenSet) {
    auto m = CountingMonitor::create();
    ASSERT_TRUE(m);
    int delivered = 0;
    // Nothing is set yet: delivering to an empty slot must simply do nothing.
    m->queue_.sync([&] { m->slot_.__deliver(makeStatusEvent(15)); });
    EXPECT_EQ(delivered, 0);
    // Set from the test's thread, off the queue. The event carries the ID it was made with and a
    // timestamp that makeStatusEvent filled in.
    m->slot_.set([&](const WiFiStatusEvent& e) {
        EXPECT_EQ(e.eventID, 15);
        EXPECT_GT(e.timestamp, 0);
        ++delivered;
    });
    EXPECT_TRUE(m->slot_.get());
    m->queue_.sync([&] {
        m->slot_.__deliver(makeStatusEvent(15));
        // Set from the queue itself: assigned directly, no wait.
        m->slot_.set(nullptr);
        m->slot_.__deliver(makeStatusEvent(15));
    });
    // One of three deliveries counts: the first found the slot empty, the last found it cleared.
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(m->slot_.get());
}

} // namespace
} // namespace brisance::status
