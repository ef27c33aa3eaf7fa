// Accessory battery power sources: what each publication hands to the
// platform's power-source registry (read back as another process would),
// for the part, device type, Device ID, name and charging cases, and a
// device's own battery through the device model.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "bluetooth/server/accessory/power_source_publisher.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device_manager.h"
#include "platform/deviceports/power_sources.h"

namespace kelp {
namespace {

namespace dp = tessel::deviceports;
namespace prim = tessel::prim;

constexpr BdAddr kAddress = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
constexpr const char* kAddressText = "00:1B:DC:0A:0B:0C";

// Devices whose batteries go to publishers, as in the daemon.
class PublishingHooks : public DeviceHooks {
public:
    std::unique_ptr<DevicePowerSource> createPowerSource(Device* device) override {
        return PowerSourcePublisher::create(device);
    }
};

// The published details of a source; none when it is not published.
prim::Ref<prim::Dictionary> published(dp::PowerSourceID id) {
    for (const auto& s : dp::copyPublishedPowerSources())
        if (s.id == id && s.pid == ::getpid()) return s.details;
    return nullptr;
}

// The one source of this process published since `before`.
std::optional<dp::PublishedPowerSource> newSource(const std::vector<dp::PublishedPowerSource>& before) {
    std::optional<dp::PublishedPowerSource> found;
    for (const auto& s : dp::copyPublishedPowerSources()) {
        if (s.pid != ::getpid()) continue;
        const bool old = std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.id == s.id; });
        if (!old) found = s;
    }
    return found;
}

class PowerSourcePublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = SetDeviceHooks(&hooks);
        device = std::make_unique<Device>(kAddress);
    }
    void TearDown() override {
        device.reset();
        GetRootQueue()->sync([] {});
        SetDeviceHooks(previous);
    }
    PublishingHooks hooks;
    DeviceHooks* previous = nullptr;
    std::unique_ptr<Device> device;
};

TEST_F(PowerSourcePublisherTest, TheFirstPublicationCreatesTheSourceWithItsStaticKeys) {
    auto publisher = PowerSourcePublisher::create(device.get());
    publisher->setCurrentCapacity(55);
    publisher->setPartIdentifier(kPowerSourcePartLeft);
    publisher->setGroupIdentifier(kAddressText);
    publisher->setPartName("Left bud");
    EXPECT_EQ(publisher->powerSourceId(), 0u) << "the setters alone reach nothing";
    publisher->publish("Buds");
    ASSERT_NE(publisher->powerSourceId(), 0u);
    auto details = published(publisher->powerSourceId());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->getString("Power Source State"), "Battery Power");
    EXPECT_EQ(details->getString("Type"), "Accessory Source");
    EXPECT_EQ(details->getString("Transport Type"), "Bluetooth");
    EXPECT_EQ(details->getInt("Max Capacity"), 100);
    EXPECT_EQ(details->getString("Accessory Identifier"), kAddressText);
    EXPECT_EQ(details->getString("Name"), "Buds");
    EXPECT_EQ(details->getString("Part Identifier"), "Left");
    EXPECT_EQ(details->getString("Group Identifier"), kAddressText);
    EXPECT_EQ(details->getString("Part Name"), "Left bud");
    EXPECT_EQ(details->getInt("Current Capacity"), 55);

    // A later change stays in the publisher until it publishes again.
    publisher->setCurrentCapacity(20);
    EXPECT_EQ(published(publisher->powerSourceId())->getInt("Current Capacity"), 55);
    const auto id = publisher->powerSourceId();
    publisher->publish("Buds");
    EXPECT_EQ(publisher->powerSourceId(), id) << "one source, its details replaced";
    EXPECT_EQ(published(id)->getInt("Current Capacity"), 20);
}

TEST_F(PowerSourcePublisherTest, PartIdentifiers) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Left"}, {1, "Right"}, {2, "Case"}, {3, "Single"}, {4, "Other"}, {5, "Left"}, {-1, "Left"},
    };
    auto publisher = PowerSourcePublisher::create(device.get());
    for (const auto& [part, text] : cases) {
        publisher->setPartIdentifier(part);
        publisher->publish("Buds");
        const auto details = published(publisher->powerSourceId());
        ASSERT_TRUE(details) << part;
        EXPECT_EQ(details->getString("Part Identifier"), text) << part;
    }
}

TEST_F(PowerSourcePublisherTest, AccessoryCategoryFollowsTheDeviceTypeAndTheCase) {
    struct Case {
        uint32_t type;
        int32_t part;
        std::optional<std::string> category;
    };
    const Case cases[] = {
        {kDeviceTypeHeadphones, kPowerSourcePartLeft, "Headphone"},
        {kDeviceTypeSpeaker, kPowerSourcePartSingle, "Speaker"},
        {kDeviceTypeGeneric, kPowerSourcePartSingle, std::nullopt},
        {kDeviceTypeHandsfree, kPowerSourcePartOther, std::nullopt},
        {kDeviceTypeHeadphones, kPowerSourcePartCase, "Audio Battery Case"},
        {kDeviceTypeSpeaker, kPowerSourcePartCase, "Audio Battery Case"},
        {kDeviceTypeGeneric, kPowerSourcePartCase, "Audio Battery Case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " part " << c.part);
        auto d = std::make_unique<Device>(kAddress);
        if (c.type != kDeviceTypeGeneric) d->setDeviceType(c.type, CurrentTime());
        auto publisher = PowerSourcePublisher::create(d.get());
        publisher->setPartIdentifier(c.part);
        publisher->publish("Buds");
        auto details = published(publisher->powerSourceId());
        ASSERT_TRUE(details);
        EXPECT_EQ(details->getString("Accessory Category"), c.category);
    }
}

TEST_F(PowerSourcePublisherTest, DeviceIdKeysAppearOnceTheRecordIsSet) {
    auto publisher = PowerSourcePublisher::create(device.get());
    publisher->publish("Buds");
    auto details = published(publisher->powerSourceId());
    for (const char* key : {"Vendor ID Source", "Vendor ID", "Product ID"}) EXPECT_FALSE(details->contains(key)) << key;
    device->setDeviceId(1, 0x004C, 0x2002, 0x0100);
    publisher->publish("Buds");
    details = published(publisher->powerSourceId());
    EXPECT_EQ(details->getInt("Vendor ID Source"), 1);
    EXPECT_EQ(details->getInt("Vendor ID"), 0x004C);
    EXPECT_EQ(details->getInt("Product ID"), 0x2002);
}

TEST_F(PowerSourcePublisherTest, ChargingStatesAndNames) {
    struct Case {
        int32_t state;
        bool charging;
        const char* source;
    };
    const Case cases[] = {{1, true, "AC Power"}, {2, false, "Battery Power"}, {0, false, "Battery Power"},
                          {1, true, "AC Power"}, {-1, false, "Battery Power"}};
    auto publisher = PowerSourcePublisher::create(device.get());
    for (const auto& c : cases) {
        publisher->setChargingState(c.state);
        publisher->publish("Buds");
        auto details = published(publisher->powerSourceId());
        EXPECT_EQ(details->getBool("Is Charging"), c.charging) << c.state;
        EXPECT_EQ(details->getString("Power Source State"), c.source) << c.state;
    }
    publisher->publish("");
    EXPECT_FALSE(published(publisher->powerSourceId())->contains("Name")) << "an empty name is removed";
    device->setName("Remote buds", CurrentTime());
    publisher->publishWithDeviceName();
    EXPECT_EQ(published(publisher->powerSourceId())->getString("Name"), "Remote buds");
    int32_t level = 0;
    EXPECT_FALSE(publisher->getCurrentCapacity(&level));
    publisher->setCurrentCapacity(0);
    EXPECT_TRUE(publisher->getCurrentCapacity(&level));
    EXPECT_EQ(level, 0);
}

TEST_F(PowerSourcePublisherTest, DeletingWithdrawsAndANewPublisherStartsAfresh) {
    auto publisher = PowerSourcePublisher::create(device.get());
    publisher->setCurrentCapacity(80);
    publisher->publish("Buds");
    const auto first = publisher->powerSourceId();
    ASSERT_TRUE(published(first));
    publisher.reset();
    EXPECT_FALSE(published(first)) << "the power source goes with its publisher";

    auto again = PowerSourcePublisher::create(device.get());
    again->publish("Buds");
    EXPECT_NE(again->powerSourceId(), first);
    auto details = published(again->powerSourceId());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->getString("Type"), "Accessory Source");
    EXPECT_EQ(details->getString("Accessory Identifier"), kAddressText);
    EXPECT_FALSE(details->contains("Current Capacity")) << "nothing of the old publisher is kept";
}

TEST_F(PowerSourcePublisherTest, ADevicesOwnBatteryThroughTheDeviceModel) {
    const auto before = dp::copyPublishedPowerSources();
    int32_t level = -1;
    EXPECT_EQ(device->getBatteryLevel(&level), 602);
    device->updatePowerSourceCharging(1);
    EXPECT_FALSE(newSource(before)) << "a charging report without a publisher publishes nothing";

    device->setName("Headset", CurrentTime());
    device->updatePowerSource(70);
    auto source = newSource(before);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->details->getInt("Current Capacity"), 70);
    EXPECT_EQ(source->details->getString("Name"), "Headset");
    EXPECT_EQ(device->getBatteryLevel(&level), 0);
    EXPECT_EQ(level, 70);

    device->updatePowerSourceCharging(1);
    EXPECT_EQ(published(source->id)->getString("Power Source State"), "AC Power");
    // A new Device ID record republishes with the device's name.
    device->setDeviceId(1, 0x004C, 0x2002, 1);
    EXPECT_EQ(published(source->id)->getInt("Product ID"), 0x2002);
    // So does a new device type.
    device->setDeviceType(kDeviceTypeHeadphones, CurrentTime());
    EXPECT_EQ(published(source->id)->getString("Accessory Category"), "Headphone");
    device->updatePowerSource(65);
    EXPECT_EQ(published(source->id)->getInt("Current Capacity"), 65);

    device->removePowerSource();
    EXPECT_FALSE(published(source->id));
    EXPECT_EQ(device->getBatteryLevel(&level), 602);
}

TEST_F(PowerSourcePublisherTest, AFailedCreationIsTriedAgainAtTheNextPublication) {
    // The registry cannot be written while its lock file is a directory.
    const std::filesystem::path lock = dp::powerSourcesStatePath().string() + ".lock";
    std::filesystem::remove(lock);
    ASSERT_TRUE(std::filesystem::create_directories(lock));
    auto publisher = PowerSourcePublisher::create(device.get());
    publisher->setCurrentCapacity(30);
    publisher->publish("Buds");
    EXPECT_EQ(publisher->powerSourceId(), 0u);
    std::filesystem::remove(lock);
    publisher->publish("Buds");
    ASSERT_NE(publisher->powerSourceId(), 0u);
    auto details = published(publisher->powerSourceId());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->getString("Type"), "Accessory Source");
    EXPECT_EQ(details->getInt("Current Capacity"), 30);
}

TEST_F(PowerSourcePublisherTest, TheDaemonsDevicesGetPublishers) {
    DeviceManager* manager = DeviceManager::instance();
    manager->setPowerSourceFactory(nullptr);
    auto plain = manager->createPowerSource(device.get());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(dynamic_cast<PowerSourcePublisher*>(plain.get())) << "without the accessory layer a level only";
    InstallPowerSourcePublishers();
    auto made = manager->createPowerSource(device.get());
    auto* publisher = dynamic_cast<PowerSourcePublisher*>(made.get());
    ASSERT_TRUE(publisher);
    publisher->publishWithDeviceName();
    EXPECT_EQ(published(publisher->powerSourceId())->getString("Accessory Identifier"), kAddressText);
}

} // namespace
} // namespace kelp
