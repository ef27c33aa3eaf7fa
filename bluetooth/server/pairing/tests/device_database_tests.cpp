#include "bluetooth/server/pairing/device_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// The fixture database built from fixtures/pincode_defaults.sql.
class DefaultsDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* was = std::getenv(DeviceDatabase::kPathVariable)) saved_ = was;
        ::setenv(DeviceDatabase::kPathVariable, KELP_PINCODE_DEFAULTS_FIXTURE, 1);
        closeNow();
    }
    void TearDown() override {
        closeNow();
        if (saved_) ::setenv(DeviceDatabase::kPathVariable, saved_->c_str(), 1);
        else ::unsetenv(DeviceDatabase::kPathVariable);
    }
    // Lets the close timer run at once, so that every case opens the file
    // it names.
    static void closeNow() {
        DeviceDatabase* db = DeviceDatabase::instance();
        db->setCloseDelay(std::chrono::milliseconds(1));
        DeviceDatabaseEntry ignored;
        bool found = false;
        (void)db->lookupEntry(DeviceDatabaseKey{}, &ignored, &found);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return !db->isOpen(); }));
        db->setCloseDelay(std::chrono::seconds(10));
    }
    static DeviceDatabaseKey key(const char* address, const char* name,
                                 std::optional<std::array<uint32_t, 3>> deviceId = std::nullopt) {
        DeviceDatabaseKey k;
        unsigned b[6];
        std::sscanf(address, "%2X:%2X:%2X:%2X:%2X:%2X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        for (int i = 0; i < 6; ++i) k.address[i] = uint8_t(b[i]);
        k.name = name;
        if (deviceId) {
            k.hasDeviceId = true;
            k.vendorIdSource = 1;
            k.vendorId = (*deviceId)[0];
            k.productId = (*deviceId)[1];
            k.version = (*deviceId)[2];
        }
        return k;
    }

    std::optional<std::string> saved_;
};

TEST_F(DefaultsDatabase, AnEntryStartsWithItsInitialValues) {
    const DeviceDatabaseEntry e;
    EXPECT_FALSE(e.hasPincode);
    EXPECT_EQ(e.pincode.length(), 0);
    EXPECT_FALSE(e.quirk0.known);
    EXPECT_FALSE(e.quirk1.known);
    EXPECT_FALSE(e.quirk2.known);
    EXPECT_TRUE(e.quirk11) << "the one quirk that starts true";
    EXPECT_FALSE(e.quirk22);
    EXPECT_EQ(e.customBitpool, 0);
}

TEST_F(DefaultsDatabase, BooleanPropertiesSetEveryFlag) {
    DeviceDatabaseEntry zero;
    zero.setBooleanProperties(0);
    EXPECT_TRUE(zero.quirk0.isFalse());
    EXPECT_TRUE(zero.quirk1.isFalse());
    EXPECT_TRUE(zero.quirk2.isFalse());
    EXPECT_FALSE(zero.quirk11);

    DeviceDatabaseEntry seventeen;
    seventeen.setBooleanProperties(1u << 17);
    const bool flags[] = {seventeen.quirk3,  seventeen.quirk4,  seventeen.quirk5,  seventeen.quirk6,
                          seventeen.quirk7,  seventeen.quirk8,  seventeen.quirk9,  seventeen.quirk10,
                          seventeen.quirk11, seventeen.quirk12, seventeen.quirk13, seventeen.quirk14,
                          seventeen.quirk15, seventeen.quirk16, seventeen.quirk18, seventeen.quirk19,
                          seventeen.quirk20, seventeen.quirk21, seventeen.quirk22, seventeen.quirk23,
                          seventeen.quirk24};
    for (bool f : flags) EXPECT_FALSE(f) << "bit 17 is no flag";
    EXPECT_FALSE(seventeen.quirk0.value || seventeen.quirk1.value || seventeen.quirk2.value);

    DeviceDatabaseEntry all;
    all.setBooleanProperties(0x1FFFFFF);
    EXPECT_TRUE(all.quirk0.isTrue() && all.quirk1.isTrue() && all.quirk2.isTrue());
    EXPECT_TRUE(all.quirk4 && all.quirk7 && all.quirk11 && all.quirk16 && all.quirk18 && all.quirk24);
}

// Lookups of the fixture's rows: by prefix and name, by Device ID, both.
TEST_F(DefaultsDatabase, LookupsOfTheFixture) {
    DeviceDatabase* db = DeviceDatabase::instance();
    const struct {
        const char* name;
        DeviceDatabaseKey key;
        bool found;
        std::function<void(const DeviceDatabaseEntry&)> check;
    } cases[] = {
        {"prefix and name", key("00:1B:DC:12:34:56", "Car Kit 9"), true,
         [](const DeviceDatabaseEntry& e) {
             EXPECT_TRUE(e.hasPincode);
             EXPECT_EQ(e.pincode.toString(), "1234");
             EXPECT_TRUE(e.hasDefaultName);
             EXPECT_EQ(e.defaultName, "Car Kit");
             EXPECT_TRUE(e.quirk1.isTrue());
             EXPECT_TRUE(e.quirk2.isTrue());
             EXPECT_TRUE(e.quirk0.isFalse());
             EXPECT_EQ(e.eqSettingID, 3);
             EXPECT_EQ(e.nrLevel, 2);
             EXPECT_EQ(e.customBitpool, 36) << "53 in the column";
             EXPECT_EQ(e.extraDelayBeep, 250);
             EXPECT_FALSE(e.hasSecondName);
         }},
        {"the name must match whole", key("00:1B:DC:12:34:56", "Car Kit"), false, nullptr},
        {"another manufacturer's prefix", key("00:1B:DD:12:34:56", "Car Kit 9"), false, nullptr},
        {"a prefix in lower case is the same prefix", key("00:1b:dc:12:34:56", "Car Kit 9"), true, nullptr},
        {"a PIN of 20 characters", key("00:1B:DC:00:00:01", "Long Pin"), true,
         [](const DeviceDatabaseEntry& e) { EXPECT_EQ(e.pincode.toString(), "1234567890123456"); }},
        {"bit 17 alone", key("00:1B:DC:00:00:01", "Bit Seventeen"), true,
         [](const DeviceDatabaseEntry& e) {
             EXPECT_FALSE(e.quirk11);
             EXPECT_FALSE(e.quirk1.value);
             EXPECT_EQ(e.customBitpool, 0) << "a NULL column leaves the field";
             EXPECT_FALSE(e.hasPincode);
         }},
        {"booleanProperties 0", key("A4:C1:38:00:00:01", "Zero Props"), true,
         [](const DeviceDatabaseEntry& e) {
             EXPECT_TRUE(e.quirk0.isFalse() && e.quirk1.isFalse() && e.quirk2.isFalse());
             EXPECT_FALSE(e.quirk11);
         }},
        {"a vendor rule with any product", key("11:22:33:44:55:66", "", std::array<uint32_t, 3>{0x1234, 7, 1}), true,
         [](const DeviceDatabaseEntry& e) { EXPECT_TRUE(e.quirk22); }},
        {"the first of two rows wins", key("11:22:33:44:55:66", "", std::array<uint32_t, 3>{0x05AC, 1, 0x0100}), true,
         [](const DeviceDatabaseEntry& e) {
             EXPECT_TRUE(e.quirk20);
             EXPECT_TRUE(e.quirk21);
             EXPECT_FALSE(e.hasPincode) << "not the second row's PIN";
         }},
        {"a rule of NULLs matches any Device ID", key("11:22:33:44:55:66", "", std::array<uint32_t, 3>{0x9999, 1, 1}),
         true, [](const DeviceDatabaseEntry& e) { EXPECT_TRUE(e.quirk3); }},
        {"the Device ID overwrites the columns it has",
         key("00:1B:DC:12:34:56", "Car Kit 9", std::array<uint32_t, 3>{0x05AC, 1, 0x0100}), true,
         [](const DeviceDatabaseEntry& e) {
             EXPECT_EQ(e.pincode.toString(), "1234") << "the DID row has no PIN";
             EXPECT_EQ(e.eqSettingID, 7);
             EXPECT_TRUE(e.quirk20);
             EXPECT_TRUE(e.quirk1.isFalse()) << "its booleanProperties replace the whole set";
             EXPECT_EQ(e.extraDelayBeep, 250);
         }},
        {"no name, no Device ID", key("00:1B:DC:12:34:56", ""), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceDatabaseEntry entry;
        bool found = !c.found;
        ASSERT_EQ(db->lookupEntry(c.key, &entry, &found), 0);
        EXPECT_EQ(found, c.found);
        if (c.check) c.check(entry);
    }
}

// A device takes what matched as its one entry; a device that matches
// nothing keeps what it had.
TEST_F(DefaultsDatabase, DevicesTakeTheirEntry) {
    DeviceDatabase* db = DeviceDatabase::instance();
    Device* listed = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x01, 0x01}, true);
    listed->setName("Car Kit 9", ZB_Time{1, 0});
    listed->clearDeviceDatabaseEntries();
    const bool shown = tessel::log::showPrivateValues();
    tessel::log::setShowPrivateValues(true);
    ASSERT_EQ(db->lookup(listed), 0);
    tessel::log::setShowPrivateValues(shown);
    DeviceDatabaseEntry entry;
    ASSERT_TRUE(listed->getDeviceDatabaseEntry(&entry));
    EXPECT_EQ(entry.pincode.toString(), "1234");
    EXPECT_TRUE(support_test::logHas("Found a OUI profile for 00:1B:DC:62:01:01 \"Car Kit 9\" at row"))
        << "the line names the device as every device line does";

    Device* unknown = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x01, 0x02}, true);
    unknown->clearDeviceDatabaseEntries();
    DeviceDatabaseEntry kept;
    kept.nrLevel = 9;
    unknown->addDeviceDatabaseEntry(kept);
    unknown->setName("Nobody Knows Me", ZB_Time{1, 0});
    ASSERT_EQ(db->lookup(unknown), 0);
    ASSERT_TRUE(unknown->getDeviceDatabaseEntry(&entry));
    EXPECT_EQ(entry.nrLevel, 9) << "kept";
    EXPECT_EQ(db->lookup(nullptr), 0);
}

TEST_F(DefaultsDatabase, AMissingFileAnswersOne) {
    ::setenv(DeviceDatabase::kPathVariable, "/nonexistent/pincode_defaults.db", 1);
    DeviceDatabase* db = DeviceDatabase::instance();
    Device* device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x01, 0x03}, true);
    device->setName("Car Kit 9", ZB_Time{1, 0});
    device->clearDeviceDatabaseEntries();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(db->lookup(device), 1) << "every lookup tries again";
        EXPECT_FALSE(db->isOpen());
    }
    DeviceDatabaseEntry entry;
    EXPECT_FALSE(device->getDeviceDatabaseEntry(&entry));
    EXPECT_EQ(db->path(), "/nonexistent/pincode_defaults.db");
    ::unsetenv(DeviceDatabase::kPathVariable);
    EXPECT_NE(db->path().find("Library/Application Support/Kelpserv/pincode_defaults.db"), std::string::npos);
}

// Lookups close together share one open database; once the close delay
// passed without one, the next lookup opens the file again.
TEST_F(DefaultsDatabase, TheDatabaseClosesAfterTheLastLookup) {
    DeviceDatabase* db = DeviceDatabase::instance();
    db->setCloseDelay(std::chrono::seconds(30));
    DeviceDatabaseEntry entry;
    bool found = false;
    ASSERT_EQ(db->lookupEntry(key("00:1B:DC:12:34:56", "Car Kit 9"), &entry, &found), 0);
    ASSERT_TRUE(found);
    EXPECT_TRUE(db->isOpen());
    // The file is no longer named; the open database still answers.
    ::setenv(DeviceDatabase::kPathVariable, "/nonexistent/pincode_defaults.db", 1);
    ASSERT_EQ(db->lookupEntry(key("00:1B:DC:12:34:56", "Car Kit 9"), &entry, &found), 0);
    EXPECT_TRUE(found);

    db->setCloseDelay(std::chrono::milliseconds(50));
    ASSERT_EQ(db->lookupEntry(key("00:1B:DC:12:34:56", "Car Kit 9"), &entry, &found), 0);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return !db->isOpen(); }));
    EXPECT_EQ(db->lookupEntry(key("00:1B:DC:12:34:56", "Car Kit 9"), &entry, &found), 1) << "opened anew";
}

} // namespace
} // namespace kelp
