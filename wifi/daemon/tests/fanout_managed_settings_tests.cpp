// The managed device settings file: applied once, withdrawn when it goes or
// stops being a dictionary.
#include "wifi/daemon/tests/fanout_support.h"

#include <filesystem>

#include "platform/primlib/plist.h"
#include "wifi/daemon/manager/wifi_manager_managed.h"

namespace fanout_test {
namespace {

namespace prim = tessel::prim;
namespace fs = std::filesystem;

class ManagedSettingsTest : public FanoutTest {
protected:
    void write(const prim::Value& v) {
        fs::create_directories(WiFiManagerManagedDeviceSettingsPath().parent_path());
        ASSERT_TRUE(prim::writePlistFile(WiFiManagerManagedDeviceSettingsPath(), v, prim::PlistFormat::XML).ok());
    }
    void TearDown() override {
        fs::remove(WiFiManagerManagedDeviceSettingsPath());
        FanoutTest::TearDown();
    }
};

TEST_F(ManagedSettingsTest, AppliedOnceAndWithdrawnWhenTheFileGoesOrIsNotADictionary) {
    addDeviceManager("en0");
    __WiFiManagerLoadManagedProfiles(m.get());
    EXPECT_TRUE(logContains("no device setting override found."));
    EXPECT_EQ(count(39), 0);

    write(*prim::dict({{"TxPowerLimit", 15}}));
    __WiFiManagerLoadManagedProfiles(m.get());
    ASSERT_TRUE(m->deviceOverrides);
    EXPECT_EQ(m->deviceOverrides->getInt("TxPowerLimit"), 15);
    EXPECT_EQ(count(39), 1);
    // The same file again: nothing sent.
    __WiFiManagerLoadManagedProfiles(m.get());
    EXPECT_TRUE(logContains("user profile already applied."));
    EXPECT_EQ(count(39), 1);

    // An array is logged and counts as no profile: the overrides are withdrawn.
    write(*prim::array({1, 2}));
    __WiFiManagerLoadManagedProfiles(m.get());
    EXPECT_TRUE(logContains("unknown property format."));
    EXPECT_FALSE(m->deviceOverrides);
    EXPECT_EQ(count(39), 2);
    fs::remove(WiFiManagerManagedDeviceSettingsPath());
    __WiFiManagerLoadManagedProfiles(m.get());
    EXPECT_EQ(count(39), 2);
}

} // namespace
} // namespace fanout_test
