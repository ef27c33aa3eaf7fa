// Platform capabilities: service sets and their overrides, class of device,
// model-number rules, the wide-band speech rule and the device
// identification version.
#include "bluetooth/server/core/platform_capabilities.h"

#include <gtest/gtest.h>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/tests/fresh_process.h"
#include "bluetooth/server/core/tests/prefs_test_support.h"
#include "platform/deviceports/deviceports.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

using namespace tessel;

void describe(prim::Ref<prim::Dictionary> traits, prim::Ref<prim::Dictionary> deviceTree = nullptr) {
    auto d = prim::dict({{"Traits", traits}});
    if (deviceTree) d->set("DeviceTree", deviceTree);
    ASSERT_TRUE(deviceports::writeDescription(*d));
}

void writeDebug(const char* section, prim::Ref<prim::Dictionary> value) {
    auto d = prefs::Domain::open(kDebugSettingsDomain).value();
    ASSERT_TRUE(d->setValue(section, value));
    ASSERT_TRUE(d->synchronize());
}

// The debug settings are one domain for the process: each case starts and
// ends without the overrides it or another case wrote.
class PlatformCapabilities : public ::testing::Test {
protected:
    // The diagnostics flag is read once per process: each case reads the
    // tree it describes.
    void SetUp() override {
        testing::removeAllKeys(kDebugSettingsDomain);
        kelp::PlatformCapabilities::forgetDiagnosticsModeForTesting();
    }
    void TearDown() override {
        testing::removeAllKeys(kDebugSettingsDomain);
        kelp::PlatformCapabilities::forgetDiagnosticsModeForTesting();
    }
};

TEST(PlatformServiceSet, ByDeviceClass) {
    struct Case {
        int32_t deviceClass;
        bool cellular;
        bool hf;
        uint32_t services;
    };
    for (const Case& c : {Case{1, false, false, 0x1F3BBB}, Case{2, false, false, 0x193AB9},
                          Case{3, true, false, 0x1F3BB9}, Case{3, false, false, 0x1F3AB9},
                          Case{4, false, false, 0x1820B8}, Case{5, false, false, 0x0C0AB8},
                          Case{6, false, false, 0x182018}, Case{6, false, true, 0x182019},
                          Case{7, false, false, 0x20000}, Case{-1, false, false, 0x0C0AB8}})
        EXPECT_EQ(PlatformServiceSet(c.deviceClass, c.cellular, c.hf), c.services) << c.deviceClass;
    EXPECT_STREQ(PlatformServiceName(kServiceHandsfree), "handsfree");
    EXPECT_STREQ(PlatformServiceName(kServiceUnnamed10000), "");
    EXPECT_STREQ(PlatformServiceName(kServiceGatt), "GATT");
}

TEST_F(PlatformCapabilities, MissingDeviceClassUsesTheDefaultSet) {
    describe(prim::dict({}));
    kelp::PlatformCapabilities caps;
    EXPECT_EQ(caps.deviceClassNumber(), -1);
    EXPECT_FALSE(caps.isServiceSupported(kServiceHandsfree)); // 0x0C0AB8 lacks bit 0x1
    EXPECT_TRUE(caps.isServiceSupported(kServiceA2dp));
    EXPECT_EQ(caps.classOfDevice(), 0u);
}

TEST_F(PlatformCapabilities, ServiceOverrideAndClassOfDevice) {
    describe(prim::dict({{"DeviceClassNumber", 1}}));
    kelp::PlatformCapabilities caps;
    EXPECT_TRUE(caps.isServiceSupported(kServiceHandsfree));
    EXPECT_EQ(caps.classOfDevice(), 12u);
    writeDebug("handsfree", prim::dict({{"ServiceSettings", false}}));
    writeDebug("a2dp", prim::dict({{"ServiceSettings", "yes"}})); // not a boolean word: no override
    writeDebug("Device", prim::dict({{"ClassOfDevice", 0x240404}}));
    EXPECT_FALSE(caps.isServiceSupported(kServiceHandsfree));
    EXPECT_TRUE(caps.isServiceSupported(kServiceA2dp));
    EXPECT_EQ(caps.classOfDevice(), 0x240404u);
}

TEST_F(PlatformCapabilities, HfOverrideOnDeviceClassSix) {
    describe(prim::dict({{"DeviceClassNumber", 6}}));
    kelp::PlatformCapabilities caps;
    EXPECT_FALSE(caps.isServiceSupported(kServiceHandsfree));
    writeDebug("StackSettings", prim::dict({{"HFServiceEnable", true}}));
    EXPECT_TRUE(caps.isServiceSupported(kServiceHandsfree));
    EXPECT_EQ(caps.classOfDevice(), 21u);
}

TEST_F(PlatformCapabilities, UnknownModelIs92) {
    // The model of the last known product stays for the process: only a
    // process that never knew one answers 92.
    testing::inFreshProcess([] {
        describe(prim::dict({{"ProductType", "Toaster1,1"}}));
        kelp::PlatformCapabilities caps;
        EXPECT_EQ(HardwareModelNumber(), 92);
        EXPECT_EQ(caps.rootKeyMode(), 2u);
        EXPECT_FALSE(caps.supportsDiversity());
        EXPECT_FALSE(caps.supportsTelephony());
        EXPECT_FALSE(caps.supportsDynamicLatency());
        EXPECT_FALSE(caps.supportsScalablePipes());
        EXPECT_TRUE(caps.supportsVoiceRecognition());
        EXPECT_EQ(DeviceIdProductId(92), 0x7000 + 92);
        EXPECT_EQ(DeviceIdProductId(93), 0);
    });
}

TEST_F(PlatformCapabilities, ModelRulesAndScalablePipeOverride) {
    // Phone9,1 is model 14: diversity, telephony, dynamic latency, pipes.
    describe(prim::dict({{"ProductType", "Phone9,1"}, {"DeviceClass", "Vellum"}}));
    kelp::PlatformCapabilities caps;
    EXPECT_EQ(HardwareModelNumber(), 14);
    EXPECT_TRUE(caps.supportsDiversity());
    EXPECT_FALSE(caps.supportsEnhancedDiversity());
    EXPECT_TRUE(caps.supportsTelephony());
    EXPECT_TRUE(caps.supportsDynamicLatency());
    EXPECT_EQ(caps.rootKeyMode(), 3u);
    EXPECT_TRUE(caps.isTablet());
    EXPECT_FALSE(caps.isMusicPlayer());
    EXPECT_TRUE(caps.supportsScalablePipes());
    writeDebug("LE", prim::dict({{"SupportsScalablePipes", false}}));
    EXPECT_FALSE(caps.supportsScalablePipes());

    // A product no question knows keeps the number stored last.
    describe(prim::dict({{"ProductType", "Toaster1,1"}}));
    EXPECT_EQ(HardwareModelNumber(), 14);
    describe(prim::dict({{"ProductType", "Watch3,1"}}));
    EXPECT_EQ(HardwareModelNumber(), 69);
    EXPECT_FALSE(caps.supportsVoiceRecognition());
    EXPECT_FALSE(caps.supportsInBandRingtone());
    EXPECT_EQ(caps.rootKeyMode(), 1u);
}

TEST_F(PlatformCapabilities, DiagnosticsModeFromTheProductNode) {
    describe(prim::dict({}), prim::dict({{"children", prim::array({prim::dict(
                                             {{"name", "product"},
                                              {"properties", prim::dict({{"boot-tessel-diagnostics", 1}})}})})}}));
    kelp::PlatformCapabilities caps;
    EXPECT_TRUE(caps.isDiagnosticsMode());
}

TEST_F(PlatformCapabilities, TimestampFormats) {
    kelp::PlatformCapabilities caps;
    std::string text;
    ASSERT_EQ(caps.timestamp(&text, true), 0);
    // "yy/MM/dd, HH:mm:ss"
    ASSERT_EQ(text.size(), 18u);
    EXPECT_EQ(text[2], '/');
    EXPECT_EQ(text.substr(8, 2), ", ");
    EXPECT_EQ(text[12], ':');
}

TEST(ControllerWideBandSpeech, ByChipset) {
    struct Case {
        uint32_t chipset;
        bool watch;
        bool wbs;
    };
    for (const Case& c : {Case{1, false, true}, Case{1, true, false}, Case{6, false, false}, Case{11, true, true},
                          Case{1999, false, true}, Case{2000, false, true}, Case{3999, false, true},
                          Case{4000, false, false}, Case{70000, false, false}})
        EXPECT_EQ(ControllerSupportsWideBandSpeechForChipset(c.chipset, c.watch), c.wbs) << c.chipset;
}

TEST(DeviceIdVersion, FromProductVersion) {
    struct Case {
        const char* text;
        uint16_t version;
    };
    for (const Case& c : {Case{"12.4", 12 * 256 + 4 * 16}, Case{"17.2.1", 17 * 256 + 2 * 16 + 1},
                          Case{"9.35", 9 * 256 + 3 * 16}, Case{"11", 11 * 256}, Case{"", 288}, Case{"beta", 288}})
        EXPECT_EQ(DeviceIdVersionFromText(c.text), c.version) << c.text;
    describe(prim::dict({}));
    EXPECT_EQ(DeviceIdVersion(), 288);
    EXPECT_EQ(DeviceIdVendorId(), DeviceIdVendorId());
}

} // namespace
} // namespace kelp
