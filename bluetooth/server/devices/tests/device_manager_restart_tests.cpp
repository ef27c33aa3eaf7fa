// What a paired device's settings and SDP record cache are after the device
// manager starts again: each life of the manager is a process of its own
// over the same root (preference files, key store, lock state), so nothing
// but what reached the disk carries over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "platform/lockvault/lockvault.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace kelp::testing;

constexpr BdAddr kCar = {0x00, 0x1B, 0xDC, 0x7E, 0x57, 0x01};
constexpr uint32_t kHeadphonesClass = 0x200418; // audio/video, minor 6
constexpr uint16_t kHandsfreeClass = 0x111E;
constexpr uint32_t kHandsfreeMask = 0x1;

DeviceManager* dm() { return DeviceManager::instance(); }

// The device's dictionary as a process that never wrote it reads the file.
bool storedOnDisk(const BdAddr& address) {
    auto domain = DeviceSettings::preferences();
    if (!domain) return false;
    (void)domain->synchronize();
    return domain->getDictionary(BDAddrToString(address)) != nullptr;
}

bool waitForSettingsGate() {
    const bool open = tessel::testing::waitFor([] { return dm()->arePrefsAvailable(); }, std::chrono::seconds(30));
    GetRootQueue()->sync([] {}); // the rest of the reload
    return open;
}

// A paired car kit of the maker (only those have their SDP records
// written), learnt while the phone is still locked after boot, and flushed
// by the reload after the unlock.
void firstLife() {
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    // What an earlier run of this case in the same root stored goes first.
    (void)DeviceSettings::preferences()->removeValue(BDAddrToString(kCar));
    ASSERT_TRUE(DeviceSettings::preferences()->synchronize());
    const uint8_t key[16] = {0x5A, 0x11};
    ASSERT_EQ(KeyStore::instance()->writeLinkKey(nullptr, kCar.data(), LinkKeyRecord(key, 5)), 0);
    dm()->initialize();
    Device* car = dm()->getDevice(kCar, true);
    ASSERT_TRUE(car->isPaired()) << "the manager answers pairing from the key store";
    car->setName("Car One", CurrentTime());
    dm()->setClassOfDevice(car, kHeadphonesClass);
    car->setServiceSupport(kHandsfreeMask, kServiceSupportSupported, CurrentTime());
    {
        Owned serviceClass(Uuid(kHandsfreeClass));
        SdpAttributeMap attributes;
        attributes.emplace(4, Seq({Seq({Uuid(0x0100)}), Seq({Uuid(0x0003), UInt(7, 1)})}));
        car->setSdpAttributes(serviceClass.e, attributes);
        for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
    }
    car->setDeviceId(1, 76, 0x2002, 0x0100);
    // Pairing flushes the device; before the first unlock that is refused.
    SecurityManager::instance()->notifyDevicePaired(car, 0);
    DeviceSettings::instance()->reloadPreferences();
    EXPECT_FALSE(storedOnDisk(kCar)) << "written before the first unlock";

    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(waitForSettingsGate());
    // The reload found nothing stored and kept what the device had learnt,
    // its Device ID (which a load takes from the store alone) with it, and
    // wrote it all: the flush refused at pairing caught up.
    EXPECT_EQ(car->getName(), "Car One");
    EXPECT_TRUE(car->hasSdpRecords());
    EXPECT_TRUE(car->hasCorvexDeviceId());
    DeviceSettings::instance()->reloadPreferences();
    EXPECT_TRUE(storedOnDisk(kCar)) << "the reload writes what the paired device learnt while locked";
}

void expectTheCarAsStored(Device* car) {
    EXPECT_EQ(car->getName(), "Car One");
    uint32_t classOfDevice = 0;
    EXPECT_TRUE(car->getCachedClassOfDevice(&classOfDevice));
    EXPECT_EQ(classOfDevice, kHeadphonesClass);
    EXPECT_EQ(car->getDeviceType(), uint32_t(kDeviceTypeHeadphones));
    EXPECT_EQ(car->getDefaultName(), "Headphones");
    EXPECT_EQ(car->getServiceSupport(kHandsfreeMask), uint32_t(kServiceSupportSupported));
    EXPECT_TRUE(car->hasCorvexDeviceId());
    EXPECT_EQ(RfcommChannelOf(*car, kHandsfreeClass), 7u) << "the SDP record cache";
    EXPECT_EQ(car->sdpCacheLoaded.load(), 1u);
}

// The phone was unlocked in this boot: the manager reads the settings 2000 ms
// after it starts, and not before.
void secondLife() {
    dm()->initialize();
    Device* car = dm()->getDevice(kCar, true);
    EXPECT_EQ(car->getName(), "") << "read before the settings gate opened";
    EXPECT_FALSE(car->hasSdpRecords());
    ASSERT_TRUE(waitForSettingsGate());
    expectTheCarAsStored(car);
    // Reading the SDP cache rewrites its version; the daemon's orderly end
    // lets that reach the file.
    DeviceSettings::instance()->reloadPreferences();
}

// A new boot: nothing is read until the first unlock, then all of it.
void thirdLife() {
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    dm()->initialize();
    Device* car = dm()->getDevice(kCar, true);
    GetRootQueue()->sync([] {});
    EXPECT_FALSE(dm()->arePrefsAvailable());
    EXPECT_EQ(car->getName(), "");
    EXPECT_FALSE(car->hasSdpRecords());
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(waitForSettingsGate());
    expectTheCarAsStored(car);
}

// Settings open without the manager's gate, as after the first unlock.
struct OpenSettings : DeviceHooks {
    bool arePrefsAvailable() override { return true; }
};

// The daemon ends with exit() once it has powered down, and through the
// restart after a fault (which skips static destructors): either way a
// change the settings store still holds for its write-behind queue must
// reach the file, or the next start does not see it.
TEST(DeviceManagerRestart, AChangeStillQueuedWhenTheProcessEndsReachesTheFile) {
    struct Ending {
        const char* name;
        void (*end)();
    };
    const Ending endings[] = {
        {"exit", [] { std::exit(0); }},
        {"restart", [] { StateDump::dumpAndRestart(StateDump::kReasonAbort, "settings test"); }},
    };
    // Whatever the command line asks: the write-behind queue that must
    // reach the file runs on the child's own threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t last = 0x02;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const BdAddr buds = {0x00, 0x1B, 0xDC, 0x7E, 0x57, ++last};
        EXPECT_EXIT(
            {
                static OpenSettings hooks;
                SetDeviceHooks(&hooks);
                static Device* device = new Device(buds);
                device->setMicMode(2); // saved at once, paired or not
                ending.end();
            },
            ::testing::ExitedWithCode(0), "");
        inFreshProcess([&] {
            static OpenSettings hooks;
            SetDeviceHooks(&hooks);
            Device device(buds); // loads its settings
            EXPECT_EQ(device.getMicMode(), 2u);
        });
    }
}

TEST(DeviceManagerRestart, SettingsAndTheSdpCacheSurviveARestartAfterTheFirstUnlock) {
    inFreshProcess(firstLife);
    ASSERT_FALSE(HasFailure());
    inFreshProcess(secondLife);
    inFreshProcess(thirdLife);
}

} // namespace
} // namespace kelp
