// The settings store itself: where its domain lives (the system-group
// container, or the user's own "legacy keys"), and what each stored kind
// and width loads as.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <type_traits>

#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/devices/tests/device_fixture.h"

namespace kelp {
namespace {

using namespace kelp::testing;
namespace prim = tessel::prim;

// A failed stat gives -1, which equals no masked mode, so a missing file fails the comparison
// instead of passing by chance.
int modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

std::filesystem::path containerDir() {
    std::string path;
    SystemSettings::instance()->getContainerPath(path);
    return path;
}

// The tests open the domains themselves, beside the store, so that they can prepare and inspect
// stored data without going through the code under test.
tessel::prefs::DomainPtr plainDomain() {
    return tessel::prefs::Domain::open(kDeviceSettingsDomain, kDeviceSettingsUser).value();
}

tessel::prefs::DomainPtr containerDomain() {
    return tessel::prefs::Domain::openInContainer(kDeviceSettingsDomain, containerDir()).value();
}

// The keys are copied before the first removal, so the loop does not walk a list that it is
// changing. A failed ASSERT returns from this function alone; the caller carries on with the test
// marked as failed.
void clear(const tessel::prefs::DomainPtr& d) {
    for (const std::string& key : d->copyKeyList()) (void)d->removeValue(key);
    ASSERT_TRUE(d->synchronize());
}

// The output type of a store's load operation.
template <class F>
struct MemberArgument;
// Matches a pointer to a member taking a Device* and one more argument, and yields that argument's
// type, such as uint32_t*. The primary template has no body, so a load of another shape does not
// compile.
template <class T>
struct MemberArgument<int (DeviceSettings::*)(Device*, T)> {
    using type = T;
};

// Stored domains outlive a single test and the store is a shared instance, so every test starts
// and ends with both domains empty.
class DeviceSettingsStoreTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        clear(plainDomain());
        clear(containerDomain());
    }
    // A test may have switched the shared store to the user's own domain. The container is
    // selected again here so that the next test does not inherit that choice.
    void TearDown() override {
        clear(plainDomain());
        clear(containerDomain());
        DeviceSettings::setUseContainerForTesting(true);
        DeviceTest::TearDown();
    }
    static prim::Ref<prim::Dictionary> named(const char* name) { return prim::dict({{"Name", name}}); }
};

// The settings are the owner's only: a 0600 file in 0700 directories of
// the container, and nothing in the user's own domain.
TEST_F(DeviceSettingsStoreTest, SettingsLiveInTheSystemGroupContainerForTheOwnerOnly) {
    // The paths and modes below mean something only while the store writes to the container, so
    // this is checked first.
    ASSERT_TRUE(DeviceSettings::instance()->usesContainer());
    auto device = make();
    ASSERT_EQ(DeviceSettings::instance()->saveName(device.get(), "Buds"), 0);
    // The file is examined directly on disk, so the saved name has to be written out before that.
    DeviceSettings::instance()->flushCaches();
    const std::filesystem::path file =
        containerDir() / "Library/Preferences" / (std::string(kDeviceSettingsDomain) + ".plist");
    EXPECT_EQ(DeviceSettings::preferences()->path(), file);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(file.parent_path()), 0700);
    EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700);
    EXPECT_EQ(modeOf(containerDir()), 0700);
    // The test's own view of the domain is brought up to date before it is read. The device's
    // settings are one dictionary, stored under its address as text.
    ASSERT_TRUE(containerDomain()->synchronize());
    auto stored = containerDomain()->getDictionary(BDAddrText());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getString("Name"), std::optional<std::string>("Buds"));
    (void)plainDomain()->synchronize();
    EXPECT_TRUE(plainDomain()->copyKeyList().empty());
}

// The first unlock keeps the container unless only the user's own domain
// holds devices; then those are read and written where they are.
TEST_F(DeviceSettingsStoreTest, TheFirstUnlockChoosesLegacyKeysOnlyWhenTheContainerIsEmpty) {
    // The last column is the place expected after the unlock. Only the second row, with data in
    // the user's own domain and none in the container, leaves the container.
    const struct {
        const char* name;
        bool inContainer, inPlain, expectContainer;
    } table[] = {
        {"both empty", false, false, true},
        {"only the user's own domain", false, true, false},
        {"both", true, true, true},
        {"only the container", true, false, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // The previous row may have ended on the user's own domain, as the second one does. Each
        // row must begin from the container for the unlock to have a decision to make.
        DeviceSettings::setUseContainerForTesting(true);
        clear(plainDomain());
        clear(containerDomain());
        if (row.inContainer) {
            ASSERT_TRUE(containerDomain()->setValue(BDAddrText(), named("container")));
            ASSERT_TRUE(containerDomain()->synchronize());
        }
        if (row.inPlain) {
            ASSERT_TRUE(plainDomain()->setValue(BDAddrText(), named("plain")));
            ASSERT_TRUE(plainDomain()->synchronize());
        }
        // The data is synchronized above before this call, because the choice is made from what
        // the two domains hold at this moment.
        DeviceSettings::instance()->firstUnlockNotification();
        DeviceSettings::instance()->flushCaches();
        EXPECT_EQ(DeviceSettings::instance()->usesContainer(), row.expectContainer);
        auto device = make();
        std::string name;
        const int result = DeviceSettings::instance()->loadName(device.get(), &name);
        if (row.inContainer || row.inPlain) {
            EXPECT_EQ(result, 0);
            // The stored name tells which domain was really read. In the row "both" the two names
            // differ, so a correct flag with a read from the wrong place would still be noticed.
            EXPECT_EQ(name, row.expectContainer ? "container" : "plain");
        } else {
            // With nothing stored the load returns 1, and 0 is kept for a value that was found and
            // fits.
            EXPECT_EQ(result, 1);
        }
    }
}

// What each kind and width of a stored value loads as: exact widths only,
// texts only as strings, numbers and booleans both as numbers.
TEST_F(DeviceSettingsStoreTest, StoredKindsAndWidthsLoadOnlyWhenTheyFit) {
    DeviceSettings* settings = DeviceSettings::instance();
    // Builds a data value of exactly n bytes. The first byte is set only if there is one, so n = 0
    // gives empty data.
    const auto bytes = [](size_t n) {
        std::vector<uint8_t> b(n, 0);
        if (n > 0) b[0] = 0x2A;
        return prim::Data::make(b);
    };
    using Load = std::function<int(Device*)>;
    // A load of the store into a value of its own type.
    const auto loader = [settings](auto load) -> Load {
        // Hides the differing output types behind one signature, so that all loads fit into one
        // table. For loadDeviceClass the argument is uint32_t*, the local becomes a zeroed
        // uint32_t, and it is dropped after the call, since only the result code is compared.
        return [settings, load](Device* d) {
            std::remove_pointer_t<typename MemberArgument<decltype(load)>::type> value{};
            return (settings->*load)(d, &value);
        };
    };
    const Load deviceClass = loader(&DeviceSettings::loadDeviceClass);
    const Load avrcp = loader(&DeviceSettings::loadLastAvrcpVersion);
    const Load assetTime = loader(&DeviceSettings::loadAssetLastCheckedTime);
    const Load keySize = loader(&DeviceSettings::loadEncryptionKeySize);
    const Load blacklisted = loader(&DeviceSettings::loadBlacklisted);
    const Load name = loader(&DeviceSettings::loadName);
    const Load syncSettings = loader(&DeviceSettings::loadPhonebookSyncSettings);
    // Integers kept as raw data must have exactly their own width: four bytes load as a device
    // class, while three bytes, or the number 4, do not. For the sync settings the number 5 loads
    // and 5.5 does not, as it is no whole number.
    const struct {
        const char* key;
        prim::Ref<prim::Value> value;
        Load load;
        int expected;
    } table[] = {
        {"DeviceClass", bytes(4), deviceClass, 0},
        {"DeviceClass", bytes(3), deviceClass, 1},
        {"DeviceClass", prim::Number::fromInt(4), deviceClass, 1},
        {"LastAVRCPVersion", bytes(2), avrcp, 0},
        {"LastAVRCPVersion", bytes(4), avrcp, 1},
        {"AssetLastCheckedTime", bytes(8), assetTime, 0},
        {"AssetLastCheckedTime", bytes(7), assetTime, 1},
        {"EncryptionKeySize", bytes(1), keySize, 0},
        {"EncryptionKeySize", bytes(0), keySize, 1},
        {"Blacklisted", prim::Boolean::get(true), blacklisted, 0},
        {"Blacklisted", prim::Number::fromInt(1), blacklisted, 0},
        {"Blacklisted", prim::String::make("YES"), blacklisted, 1},
        {"Name", prim::String::make("Buds"), name, 0},
        {"Name", bytes(4), name, 1},
        {"PhonebookSyncSettings", prim::Number::fromInt(5), syncSettings, 0},
        {"PhonebookSyncSettings", prim::Number::fromDouble(5.5), syncSettings, 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        // The value goes into the store before the device is made, and the load then meets a kind
        // or width that the save operations would not have produced.
        store(prim::dict({{row.key, row.value}}));
        auto device = make();
        // Several rows share a key, so the value's description is what tells them apart in a
        // failure.
        EXPECT_EQ(row.load(device.get()), row.expected) << row.value->description();
    }
}

// What the store saves loads back the same, through the store alone.
TEST_F(DeviceSettingsStoreTest, SavedValuesLoadBack) {
    DeviceSettings* s = DeviceSettings::instance();
    auto device = make();
    Device* d = device.get();
    ASSERT_EQ(s->saveDeviceClass(d, 0x240404), 0);
    ASSERT_EQ(s->saveLastAvrcpVersion(d, 0x0106), 0);
    // Eight different bytes, so that a lost half or a swapped order could not go unnoticed.
    ASSERT_EQ(s->saveAssetLastCheckedTime(d, 0x0102030405060708ull), 0);
    ASSERT_EQ(s->saveEncryptionKeySize(d, 7), 0);
    ASSERT_EQ(s->saveLowSecurityStatus(d, 2), 0);
    ASSERT_EQ(s->savePincodeHasSucceeded(d, true), 0);
    ASSERT_EQ(s->saveEnableMap(d, 1), 0);
    ASSERT_EQ(s->saveDefaultName(d, "Car Kit"), 0);
    // One entry for each outcome: a valid state, the out-of-range state 7, and the mask 0x40 that
    // the table does not have.
    ASSERT_EQ(s->saveServices(d, {{0x1, kServiceSupportSupported}, {0x20, 7}, {0x40, kServiceSupportLikely}}), 0);
    DeviceSettings::instance()->flushCaches();

    // All outputs start at zero, false or empty and every saved value differs from that, so a load
    // that returned 0 without writing its output would be caught.
    uint32_t cod = 0, low = 0;
    uint16_t avrcp = 0;
    uint64_t asset = 0;
    uint8_t keySize = 0, map = 0;
    bool pin = false;
    std::string name;
    std::map<uint32_t, uint32_t> services;
    EXPECT_EQ(s->loadDeviceClass(d, &cod), 0);
    EXPECT_EQ(cod, 0x240404u);
    EXPECT_EQ(s->loadLastAvrcpVersion(d, &avrcp), 0);
    EXPECT_EQ(avrcp, 0x0106);
    EXPECT_EQ(s->loadAssetLastCheckedTime(d, &asset), 0);
    EXPECT_EQ(asset, 0x0102030405060708ull);
    EXPECT_EQ(s->loadEncryptionKeySize(d, &keySize), 0);
    EXPECT_EQ(keySize, 7);
    EXPECT_EQ(s->loadLowSecurityStatus(d, &low), 0);
    EXPECT_EQ(low, 2u);
    EXPECT_EQ(s->loadPincodeHasSucceeded(d, &pin), 0);
    EXPECT_TRUE(pin);
    EXPECT_EQ(s->loadEnableMap(d, &map), 0);
    EXPECT_EQ(map, 1);
    EXPECT_EQ(s->loadDefaultName(d, &name), 0);
    EXPECT_EQ(name, "Car Kit");
    EXPECT_EQ(s->loadServices(d, &services), 0);
    // A state out of range is stored as the empty text and loads as Unknown;
    // a mask outside the table is not stored.
    const std::map<uint32_t, uint32_t> expected = {{0x1, kServiceSupportSupported}, {0x20, kServiceSupportUnknown}};
    EXPECT_EQ(services, expected);
}

// Keys of one device written from two threads at once (a flush on pairing
// beside a client's setting) all stay: neither write stores a copy of the
// device's settings taken before the other's.
TEST_F(DeviceSettingsStoreTest, KeysWrittenFromTwoThreadsAllStay) {
    DeviceSettings* s = DeviceSettings::instance();
    // A lost write depends on timing, so the race is run 20 times. Each round has its own address,
    // and keys saved in an earlier round cannot stand in for lost ones.
    for (uint8_t round = 0; round < 20; ++round) {
        auto device = make(BdAddr{0x00, 0x1B, 0xDC, 0x00, 0x02, round});
        Device* d = device.get();
        std::atomic<bool> started{false}, done{false};
        // Saves the mic mode of the same device without pause until told to stop. The flag is
        // raised after the first save, so the main thread's five saves begin while this loop is
        // running.
        std::thread other([&] {
            for (uint32_t mode = 0; !done.load(); ++mode) {
                s->saveMicMode(d, mode);
                started = true;
            }
        });
        while (!started.load()) std::this_thread::yield();
        ASSERT_EQ(s->saveDeviceClass(d, 0x240404), 0);
        ASSERT_EQ(s->saveLastAvrcpVersion(d, 0x0106), 0);
        ASSERT_EQ(s->saveEncryptionKeySize(d, 7), 0);
        ASSERT_EQ(s->saveDoubleTapAction(d, 0x0101), 0);
        ASSERT_EQ(s->saveInEarDetection(d, true), 0);
        // Must come before the join, as the other thread leaves its loop on this flag alone.
        done = true;
        other.join();

        uint32_t cod = 0, tap = 0, mode = 0;
        uint16_t avrcp = 0;
        uint8_t keySize = 0;
        bool inEar = false;
        // The round is a uint8_t, which a stream would print as a character, hence the conversion
        // to int.
        EXPECT_EQ(s->loadDeviceClass(d, &cod), 0) << "round " << int(round);
        EXPECT_EQ(s->loadLastAvrcpVersion(d, &avrcp), 0) << "round " << int(round);
        EXPECT_EQ(s->loadEncryptionKeySize(d, &keySize), 0) << "round " << int(round);
        EXPECT_EQ(s->loadDoubleTapAction(d, &tap), 0) << "round " << int(round);
        EXPECT_EQ(s->loadInEarDetection(d, &inEar), 0) << "round " << int(round);
        EXPECT_TRUE(inEar);
        // Only the presence of the mode is checked. Its value is the number of turns the loop
        // made, which differs from run to run.
        EXPECT_EQ(s->loadMicMode(d, &mode), 0);
    }
}

} // namespace
} // namespace kelp
