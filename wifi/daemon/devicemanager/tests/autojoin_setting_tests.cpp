// The user's auto-join switch: leaving the network, the soft-error events,
// the stored off-events and the metric that pairs them with the switch-on.
#include <cstring>
#include <optional>

#include "devicemanager_support.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

constexpr double kMetresPerDegree = 111320.0;

// The submitted record, read back from the metric's payload.
struct UserEvent {
    std::string identifier;
    int32_t authFlags = 0, enabled = 0;
    int64_t trigger = 0;
    double seconds = 0;
    int64_t distance = 0;
    int32_t locationState = 0;
    std::string payload;
};

std::optional<UserEvent> lastUserEvent() {
    std::string p;
    if (!WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitUserBlacklistEvent", nullptr, &p))
        return std::nullopt;
    UserEvent e;
    e.payload = p;
    size_t at = 0;
    auto take = [&](void* out, size_t n) {
        if (at + n > p.size()) throw std::runtime_error("short payload");
        std::memcpy(out, p.data() + at, n);
        at += n;
    };
    uint16_t length = 0;
    take(&length, 2);
    e.identifier.resize(length);
    take(e.identifier.data(), length);
    take(&e.authFlags, 4);
    take(&e.enabled, 4);
    take(&e.trigger, 8);
    take(&e.seconds, 8);
    take(&e.distance, 8);
    take(&e.locationState, 4);
    EXPECT_EQ(at, p.size());
    return e;
}

struct SoftErrors {
    std::vector<int32_t> events;
};
void onSoftError(WiFiDeviceManager*, int32_t event, prim::Value*, void* context) {
    static_cast<SoftErrors*>(context)->events.push_back(event);
}

class UserAutoJoin : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        store_ = attachLoadedStore(dm_.get());
        WiFiDeviceManagerRegisterCallback<K::SoftError>(dm_.get(), onSoftError, &heard_);
    }
    void TearDown() override {
        if (dm_) {
            WiFiLocationTestAuthorize(false);
            dm_->networkStore = nullptr;
        }
        DeviceManagerTest::TearDown();
    }
    // A location that many metres north of 0,0, `age` seconds old.
    static Ref<WiFiLocation> at(double metresNorth, double age = 0, double accuracy = 10) {
        return Ref<WiFiLocation>::adopt(
            WiFiLocationCreate(metresNorth / kMetresPerDegree, 0, accuracy,
                               prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - age).get()));
    }
    void locate(const Ref<WiFiLocation>& location) {
        WiFiLocationTestAuthorize(true);
        WiFiLocationTestReport(dm_->locationManager, location.get());
    }
    size_t storedEvents() const { return storedUserAutoJoinEvents(store_.get()); }
    Ref<Dictionary> firstStoredEvent() const {
        auto events = Ref<prim::Array>::adopt(store_->copyUserAutoJoinEvents());
        return events && !events->empty() ? events->get<Dictionary>(0) : nullptr;
    }

    Ref<WiFiNetworkStoreController> store_;
    SoftErrors heard_;
};

TEST_F(UserAutoJoin, TheAttachTimeCallAndTheSameValueAgain) {
    const auto before = lastUserEvent();
    // Attach: the setting arrives with no trigger.
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
    EXPECT_EQ(__WiFiDeviceManagerGetUserAutoJoin(dm_.get()), 1);
    EXPECT_EQ(heard_.events, (std::vector<int32_t>{7}));
    EXPECT_TRUE(logHas("skipping metrics due to no trigger"));
    EXPECT_EQ(dm_->autoJoinTrigger, 16u);
    EXPECT_TRUE(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 16"));
    EXPECT_EQ(storedEvents(), 0u);
    const auto after = lastUserEvent();
    EXPECT_EQ(before.has_value(), after.has_value());
    if (before && after) EXPECT_EQ(before->payload, after->payload);

    // The same value again: no event, no reset, no metric.
    WiFiLoggingResetBuffer();
    dm_->autoJoinTrigger = 3;
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, 0, 0);
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetUserAutoJoin: user auto join is already 1"));
    EXPECT_EQ(heard_.events.size(), 1u);
    EXPECT_EQ(dm_->autoJoinTrigger, 3u);
    EXPECT_FALSE(logHas("skipping metrics"));

    // A null manager answers 0 for the setting.
    EXPECT_EQ(__WiFiDeviceManagerGetUserAutoJoin(nullptr), 0);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerGetUserAutoJoin: null device manager"));
    WiFiDeviceManagerSetUserAutoJoin(nullptr, 1, 0, 0);
}

TEST_F(UserAutoJoin, SwitchingOffLeavesTheNetworkAndStoresTheOffEvent) {
    openAndSchedule();
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
    auto network = joined("CoffeeShop");
    ASSERT_TRUE(network);
    heard_.events.clear();
    WiFiLoggingResetBuffer();

    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 0, 0, 2);
    EXPECT_TRUE(logHas("user auto join disabled, disconnecting from current network"));
    EXPECT_EQ(heard_.events, (std::vector<int32_t>{8}));
    // Switching off starts no attempt of its own.
    EXPECT_FALSE(logHas("WiFiDeviceManagerTriggerAutoJoin"));
    EXPECT_EQ(dm_->autoJoinTrigger, 16u);
    EXPECT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 10s));
    EXPECT_EQ(device_->lastDisassociationReason, 17);

    auto event = lastUserEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->identifier, "CoffeeShop");
    EXPECT_EQ(event->authFlags, WiFiNetworkGetSecurityFlags(network.get()));
    EXPECT_EQ(event->enabled, 0);
    EXPECT_EQ(event->trigger, 0);
    EXPECT_EQ(event->locationState, 2);
    ASSERT_EQ(storedEvents(), 1u);
    auto stored = firstStoredEvent();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getString("ssid"), "CoffeeShop");
    EXPECT_TRUE(stored->getDate("blacklistDate"));
    EXPECT_FALSE(stored->get("location")) << "location services are not authorized";
}

TEST_F(UserAutoJoin, SwitchingOffWhileNotAssociatedStoresAFreshIdentifier) {
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
    locate(at(0));
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 0, 0, 0);
    EXPECT_TRUE(logHas("WiFiDeviceManagerSetUserAutoJoin: No current network"));
    EXPECT_TRUE(logHas("no network creating UUID"));
    auto event = lastUserEvent();
    ASSERT_TRUE(event);
    EXPECT_TRUE(prim::UUID::parse(event->identifier)) << event->identifier;
    EXPECT_EQ(event->authFlags, -1);
    ASSERT_EQ(storedEvents(), 1u);
    auto stored = firstStoredEvent();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getString("ssid"), event->identifier);
    EXPECT_EQ(stored->getInt("authFlag"), -1);
    EXPECT_TRUE(stored->getData("location")) << "a fresh accurate location goes with the event";
}

TEST_F(UserAutoJoin, SwitchingOnReportsTheFirstStoredEventAndRemovesAll) {
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 0, -1, 0);
    const double now = prim::Date::now()->secondsSinceReferenceDate();
    // The switch-off above stored one; these two are the ones to report.
    store_->removeAllUserAutoJoinEvents();
    storeUserAutoJoinEvent(store_.get(), "Office", 4, now - 600);
    storeUserAutoJoinEvent(store_.get(), "Home", 2, now - 60);
    heard_.events.clear();

    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, 5, 1);
    EXPECT_EQ(heard_.events, (std::vector<int32_t>{7}));
    auto event = lastUserEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->identifier, "Office");
    EXPECT_EQ(event->authFlags, 4);
    EXPECT_EQ(event->enabled, 1);
    EXPECT_EQ(event->trigger, 5);
    EXPECT_NEAR(event->seconds, 600, 30);
    EXPECT_EQ(event->distance, 0);
    EXPECT_EQ(event->locationState, 1);
    EXPECT_TRUE(logHas("no location for enable event"));
    EXPECT_EQ(storedEvents(), 0u);
    EXPECT_TRUE(logHas("WiFiDeviceManagerTriggerAutoJoin: trigger 16, reset 2"));

    // Nothing stored: no metric at all.
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 0, -1, 0);
    const auto before = lastUserEvent();
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, 5, 1);
    EXPECT_TRUE(logHas("no user auto join events in store"));
    EXPECT_EQ(lastUserEvent()->payload, before->payload);
}

TEST_F(UserAutoJoin, TheDistanceNeedsAFreshAccurateLocationAtBothEnds) {
    struct Case {
        const char* name;
        Ref<WiFiLocation> enableAt; // null: no location now
        bool disableLocation;       // the stored event has one (at 0,0)
        uint64_t distance;
        int32_t locationState;
        const char* log;
    };
    const Case cases[] = {
        {"both known", at(1000), true, 1000, 1, "distance between disable and enable"},
        {"no location at the switch-off", at(1000), false, 0, 3, "no location for disable event"},
        {"location too old", at(1000, 200), true, 0, 1, "leeched location is NOT high accuracy discarding"},
        {"location not accurate", at(1000, 0, 500), true, 0, 1, "leeched location is NOT high accuracy discarding"},
        {"none now", nullptr, true, 0, 1, "no location for enable event"},
    };
    WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, -1, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 0, -1, 0);
        store_->removeAllUserAutoJoinEvents();
        auto origin = at(0);
        storeUserAutoJoinEvent(store_.get(), "Office", 2, prim::Date::now()->secondsSinceReferenceDate(),
                               c.disableLocation ? origin.get() : nullptr);
        WiFiLocationTestAuthorize(c.enableAt != nullptr);
        if (c.enableAt) WiFiLocationTestReport(dm_->locationManager, c.enableAt.get());
        WiFiLoggingResetBuffer();
        WiFiDeviceManagerSetUserAutoJoin(dm_.get(), 1, 0, 1);
        auto event = lastUserEvent();
        ASSERT_TRUE(event);
        EXPECT_NEAR(double(event->distance), double(c.distance), 2);
        EXPECT_EQ(event->locationState, c.locationState);
        EXPECT_TRUE(logHas(c.log));
    }
}

TEST(UserAutoJoinOnEvent, StoredFieldsOfTheWrongTypeCountAsMissing) {
    auto here = Ref<WiFiLocation>::adopt(WiFiLocationCreate(0, 0, 10, prim::Date::now().get()));
    struct Case {
        const char* name;
        Ref<prim::Value> stored;
        const char* identifier;
        int32_t flags;
        int32_t locationState;
    };
    const Case cases[] = {
        {"not a dictionary", prim::str("Office"), "", 0, 3},
        {"wrong types", prim::dict({{"ssid", 7}, {"authFlag", "4"}, {"blacklistDate", 1.0}, {"location", "north"}}), "",
         0, 3},
        {"flags out of range", prim::dict({{"ssid", "Office"}, {"authFlag", int64_t(1) << 40}}), "Office", 0, 3},
        {"a location that is no archive", prim::dict({{"ssid", "Office"}, {"location", prim::Data::make("xx", 2)}}),
         "Office", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WiFiUserAutoJoinEventRecord> record(
            __WiFiDeviceManagerCreateUserAutoJoinOnEvent(c.stored.get(), here.get(), 1000, 4, 0));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->networkIdentifier ? record->networkIdentifier->value() : "", c.identifier);
        EXPECT_EQ(record->authFlags, c.flags);
        EXPECT_EQ(record->secondsDisabled, 0);
        EXPECT_EQ(record->distanceMetres, 0u);
        EXPECT_EQ(record->locationState, c.locationState);
        EXPECT_EQ(record->enabled, 1);
        EXPECT_EQ(record->trigger, 4);
    }
}

} // namespace
} // namespace dmtest
