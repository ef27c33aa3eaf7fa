// The gateway's fast-connect operations with no stack running: what a
// unit's descriptor gives the set-up (gains and the EC/NR flag) and the
// device (the vendor-extension marks), what it leaves alone, the RFCOMM link set-up's status as the parse's result, the
// gateway's descriptor without a readable signalling channel, and a set-up
// that failed tracking nothing.
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_fast_connect_descriptor.h"
#include "bluetooth/server/audio/handsfree/handsfree_service.h"
#include "bluetooth/server/audio/handsfree/tests/handsfree_fc_elements.h"
#include "bluetooth/server/core/tests/fake_system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/tests/device_fixture.h"

namespace kelp {
namespace {

using namespace kelp::testing;


class HandsfreeFastConnectTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device = make();
    }
    HandsfreeAudioGateway gateway;
    std::unique_ptr<Device> device;
};

TEST_F(HandsfreeFastConnectTest, UnitDescriptorsGiveTheSetUpItsGainsAndFlag) {
    constexpr uint8_t kUnset = 0xEE;
    const struct {
        const char* name;
        Bytes descriptor;
        uint8_t speaker;
        uint8_t microphone;
        bool ecnr;
    } cases[] = {
        {"empty: only the flag is cleared", {}, kUnset, kUnset, false},
        {"speaker gain is the byte plus one", element(kHFPFcKeySpeakerGain, {15}), 16, kUnset, false},
        {"microphone gain as sent", element(kHFPFcKeyMicrophoneGain, {9}), kUnset, 9, false},
        {"EC/NR disabled whatever its byte", element(kHFPFcKeyEcnrDisabled, {0}), kUnset, kUnset, true},
        {"a wrong-length gain is skipped", element(kHFPFcKeySpeakerGain, {1, 2}), kUnset, kUnset, false},
        // The gateway's own ids are unknown to the reader; what follows is read.
        {"unknown ids before known ones",
         join({element(kHFPFcKeyIndicatorRanges, {1, 1, 3, 5, 5, 1, 2}), element(kHFPFcKeyMicrophoneGain, {4})}),
         kUnset, 4, false},
        {"all three", join({element(22, {7}), element(23, {8}), element(25, {1})}), 8, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t speaker = kUnset, microphone = kUnset;
        bool ecnr = true;
        EXPECT_EQ(gateway.parseHFPDescriptor(c.descriptor.data(), c.descriptor.size(), device.get(), 0x41, 1, &speaker,
                                             &microphone, &ecnr),
                  0);
        EXPECT_EQ(speaker, c.speaker);
        EXPECT_EQ(microphone, c.microphone);
        EXPECT_EQ(ecnr, c.ecnr);
    }
}

TEST_F(HandsfreeFastConnectTest, TheRfcommLinkSetUpIsTheResult) {
    // No RFCOMM session runs over the channel: the link set-up fails, so the
    // manager cleans the hands-free part up.
    const Bytes rfcomm = element(kHFPFcKeyRfcomm, {8, 1, 255, 0, 0x7F, 0x00});
    uint8_t speaker = 0, microphone = 0;
    bool ecnr = false;
    EXPECT_NE(gateway.parseHFPDescriptor(rfcomm.data(), rfcomm.size(), device.get(), 0x41, 1, &speaker, &microphone,
                                         &ecnr),
              0);
    // A short RFCOMM element is skipped: nothing was asked for.
    const Bytes shortRfcomm = element(kHFPFcKeyRfcomm, {8, 1, 255});
    EXPECT_EQ(gateway.parseHFPDescriptor(shortRfcomm.data(), shortRfcomm.size(), device.get(), 0x41, 1, &speaker,
                                         &microphone, &ecnr),
              0);
}

TEST_F(HandsfreeFastConnectTest, WithoutASignallingChannelTheDescriptorHasNoChannelAndFails) {
    Bytes out;
    EXPECT_NE(gateway.composeHFPDescriptor(out, device.get(), 0x41, 1), 0);
    // The elements in order, with the defaults of an AG stack that cannot be read.
    Bytes ids;
    for (size_t at = 0; at + 2 <= out.size(); at += 2 + out[at + 1]) ids.push_back(out[at]);
    EXPECT_EQ(ids, (Bytes{3, 16, 18, 19, 21, 27, 26}));
    const HFPFastConnectRemote none = ParseHFPFastConnectDescriptor(out.data(), out.size());
    EXPECT_FALSE(none.signalling);
}

// The vendor accessory element says whether the voice-trigger state could
// be read for the unit, which composing registers with the monitor.
TEST_F(HandsfreeFastConnectTest, TheVendorElementTellsWhetherTheVoiceTriggerStateWasRead) {
    testing::FakeMonitor monitor;
    VesperInfoManager voiceTrigger(&monitor);
    gateway.setVoiceTriggerMonitor(&voiceTrigger);
    const struct {
        int vesperStatus;
        uint16_t feature;
        bool registered;
    } cases[] = {{1, 7, false}, {0, 15, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vesperStatus);
        monitor.vesperStatus = c.vesperStatus;
        Bytes out;
        (void)gateway.composeHFPDescriptor(out, device.get(), 0x41, 1);
        size_t at = 0;
        while (at + 2 <= out.size() && out[at] != kHFPFcKeyVendorAccessory) at += 2 + out[at + 1];
        ASSERT_LE(at + 4, out.size());
        EXPECT_EQ(out[at + 1], 2);
        EXPECT_EQ(uint16_t(out[at + 2] | out[at + 3] << 8), c.feature);
        EXPECT_EQ(voiceTrigger.hasDevice(device.get()), c.registered);
    }
    gateway.setVoiceTriggerMonitor(nullptr);
}

// A unit's vendor element of 8 or more bytes marks the device as having
// negotiated the vendor accessory extension; the gateway's own 2-byte form
// does not. Both marks go when the hands-free link does, not when a
// disconnection fails.
TEST_F(HandsfreeFastConnectTest, TheUnitsVendorElementMarksTheExtensionUntilTheLinkGoes) {
    const struct {
        const char* name;
        Bytes descriptor;
        bool marked;
    } cases[] = {
        {"the unit's form", element(kHFPFcKeyVendorAccessory, {15, 0, 1, 0, 2, 0, 3, 0}), true},
        {"longer still", element(kHFPFcKeyVendorAccessory, {15, 0, 1, 0, 2, 0, 3, 0, 9}), true},
        {"the gateway's form", element(kHFPFcKeyVendorAccessory, {15, 0}), false},
        {"none", element(kHFPFcKeyMicrophoneGain, {4}), false},
    };
    HandsfreeService service{&gateway};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t speaker = 0, microphone = 0;
        bool ecnr = false;
        EXPECT_EQ(gateway.parseHFPDescriptor(c.descriptor.data(), c.descriptor.size(), device.get(), 0x41, 1, &speaker,
                                             &microphone, &ecnr),
                  0);
        EXPECT_EQ(device->vendorBatteryReported.load(), c.marked);
        EXPECT_EQ(device->vendorExtensionEnabled.load(), c.marked);
        // A disconnection that failed leaves the link, and the marks, in place.
        service.profileDisconnectionResult(device.get(), 0, 1, 0x13);
        EXPECT_EQ(device->vendorBatteryReported.load(), c.marked);
        EXPECT_EQ(device->vendorExtensionEnabled.load(), c.marked);
        service.profileDisconnectionResult(device.get(), 0, 0, 0x13);
        EXPECT_FALSE(device->vendorBatteryReported.load());
        EXPECT_FALSE(device->vendorExtensionEnabled.load());
    }
}

// A unit that came by fast connect with EC/NR disabled is shown to the
// plug-in as one that sent AT+NREC=0 is.
TEST_F(HandsfreeFastConnectTest, ASetUpWithEcnrDisabledShowsItAsTheNrecCommandDoes) {
    const auto ecnrProperty = [&](uint16_t handle) {
        MutexGuard guard(gateway.deviceMutex());
        HandsfreeDeviceState* unit = gateway.deviceStateForHandle(handle);
        HFPAudioDevice* audio = unit != nullptr ? unit->audioContext()->deviceForHandle(handle) : nullptr;
        return audio != nullptr ? audio->copyProperty(audio::kPropECNRIsEnabled) : nullptr;
    };
    std::unique_ptr<Device> other = make();
    gateway.trackDevice(other.get(), 8);
    HandsfreeStackEvent nrec;
    nrec.kind = ZB_HFAG_EVENT_NREC_OFF;
    nrec.handle = 8;
    gateway.handleStackEvent(nrec);
    const tessel::prim::Ref<tessel::prim::Value> byCommand = ecnrProperty(8);
    ASSERT_TRUE(byCommand);

    gateway.fastConnectHFPSetupComplete(device.get(), 7, 16, 8, true, 0);
    const tessel::prim::Ref<tessel::prim::Value> byFastConnect = ecnrProperty(7);
    ASSERT_TRUE(byFastConnect);
    EXPECT_TRUE(byFastConnect->isEqual(*byCommand));
    {
        MutexGuard guard(gateway.deviceMutex());
        HandsfreeDeviceState* unit = gateway.deviceStateForHandle(7);
        ASSERT_NE(unit, nullptr);
        EXPECT_TRUE(unit->ecnrDisabled());
        float volume = 0;
        ASSERT_TRUE(unit->audioContext()->deviceForHandle(7)->getVolumeScalar(&volume));
        EXPECT_FLOAT_EQ(volume, 1.0f) << "speaker gain 16 of 16";
    }
    gateway.removeDevice(device.get(), 7);
    gateway.removeDevice(other.get(), 8);
    // The audio devices are closed on the telephony queue.
    GetTelephonyQueue()->sync([] {});
}

TEST_F(HandsfreeFastConnectTest, AFailedSetUpTracksNothing) {
    gateway.fastConnectHFPSetupComplete(device.get(), 7, 16, 8, true, 703);
    MutexGuard guard(gateway.deviceMutex());
    EXPECT_EQ(gateway.deviceStateForHandle(7), nullptr);
    // Cleaning up a unit that was never tracked only undoes the stack's part.
    gateway.fastConnectCleanHFP(device->getAddress(), 0x41, 7);
    EXPECT_EQ(gateway.deviceStateForHandle(7), nullptr);
}

} // namespace
} // namespace kelp
