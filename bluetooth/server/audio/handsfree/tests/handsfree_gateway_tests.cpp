// The gateway's unit bookkeeping and the hands-free service's judgements
// and settings, over devices of the device model (no stack running: every
// stack call answers that the AG is not registered).
#include <gtest/gtest.h>

#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/audio/handsfree/handsfree_service.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "bluetooth/server/pairing/device_database.h"

namespace kelp {
namespace {

using namespace kelp::testing;

ZB_DataElement rfcommList(uint32_t channel) {
    return Seq({Seq({Uuid(0x0100)}), Seq({Uuid(0x0003), UInt(channel, 1)})});
}

class HandsfreeGatewayTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device = make();
    }
    // The device's record of `serviceClass` with its protocol list.
    void putRecord(uint16_t serviceClass, ZB_DataElement protocols, Device* on = nullptr) {
        SdpAttributeMap attributes;
        attributes.emplace(uint16_t(4), protocols);
        (on != nullptr ? on : device.get())->setSdpAttributes(Uuid(serviceClass), attributes);
        for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
    }

    HandsfreeAudioGateway gateway;
    HandsfreeService service{&gateway};
    std::unique_ptr<Device> device;
};

TEST_F(HandsfreeGatewayTest, ARecordWithoutAnRfcommChannelMakesNoAttempt) {
    EXPECT_FALSE(gateway.canConnectOutgoing(device.get()));
    EXPECT_EQ(gateway.connectDevice(device.get()), 1);
    // A record that names L2CAP only, and one whose RFCOMM entry has no channel.
    putRecord(0x111E, Seq({Seq({Uuid(0x0100)})}));
    EXPECT_EQ(gateway.findRfcommChannel(device.get()), -1);
    putRecord(0x111E, Seq({Seq({Uuid(0x0100)}), Seq({Uuid(0x0003)})}));
    EXPECT_EQ(gateway.findRfcommChannel(device.get()), -1);
    putRecord(0x111E, rfcommList(5));
    EXPECT_EQ(gateway.findRfcommChannel(device.get()), 5);
    EXPECT_TRUE(gateway.canConnectOutgoing(device.get()));
}

// A server channel is 1 to 30: a record naming another is not connected
// (1), while one in range goes to the stack (here not registered: ended).
TEST_F(HandsfreeGatewayTest, OnlyAServerChannelOfOneToThirtyIsConnected) {
    const struct {
        uint32_t channel;
        int32_t result;
    } cases[] = {{0, 1}, {1, kServiceConnectionEnded}, {30, kServiceConnectionEnded}, {31, 1}, {255, 1}};
    for (const auto& c : cases) {
        putRecord(0x111E, rfcommList(c.channel));
        ASSERT_EQ(gateway.findRfcommChannel(device.get()), int32_t(c.channel));
        EXPECT_EQ(gateway.connectDevice(device.get()), c.result) << "channel " << c.channel;
    }
}

TEST_F(HandsfreeGatewayTest, EachConnectRequestMakesAtMostThreeAttempts) {
    // The stack's events name the unit by address: the device manager's device.
    Device* unit = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x07, 0x32, 0x21}, true);
    ASSERT_NE(unit, nullptr);
    putRecord(0x111E, rfcommList(5), unit);
    // The AG is not registered here, so each attempt fails at the stack.
    EXPECT_EQ(gateway.connectDevice(unit), kServiceConnectionEnded);
    EXPECT_EQ(gateway.connectRetryCount(), 1);
    // An SLC time-out's retry while the request is pending.
    gateway.setPendingRetryTest([](Device*) { return true; });
    HandsfreeStackEvent timeout;
    timeout.kind = ZB_HFAG_EVENT_CONNECTED;
    timeout.handle = 9;
    timeout.hasAddress = true;
    timeout.address = unit->getAddress();
    timeout.status = ZB_HANDSFREE_AG_TIMEOUT;
    gateway.handleStackEvent(timeout);
    gateway.handleStackEvent(timeout);
    EXPECT_EQ(gateway.connectRetryCount(), 3);
    gateway.handleStackEvent(timeout);
    EXPECT_EQ(gateway.connectRetryCount(), 3) << "no fourth attempt";
    // A new request starts counting again.
    EXPECT_EQ(gateway.connectDevice(unit), kServiceConnectionEnded);
    EXPECT_EQ(gateway.connectRetryCount(), 1);
}

TEST_F(HandsfreeGatewayTest, TrackingKeepsTheFirstStateOfAHandle) {
    EXPECT_EQ(gateway.audioSourceIdentifier(3), "null");
    gateway.trackDevice(device.get(), 3);
    HandsfreeDeviceState* first = gateway.deviceStateForHandle(3);
    ASSERT_NE(first, nullptr);
    first->setMicGain(9);
    Device other(BdAddr{0x00, 0x1B, 0xDC, 0x07, 0x32, 0x99});
    gateway.trackDevice(&other, 3);
    EXPECT_EQ(gateway.deviceStateForHandle(3), first);
    EXPECT_EQ(first->device(), device.get());
    EXPECT_EQ(first->micGain(), 9);
    EXPECT_EQ(gateway.handleForDevice(device.get()), 3);
    EXPECT_EQ(gateway.handleForDevice(&other), 0);
    EXPECT_EQ(gateway.handleForAddress(device->getAddress()), 3);
    EXPECT_EQ(gateway.deviceForHandle(3), device.get());
    EXPECT_EQ(gateway.audioSourceIdentifier(3), BDAddrText() + "-tsco");
    EXPECT_EQ(gateway.traceCodec(device.get()), 1) << "CVSD until a codec is chosen";
    gateway.removeDevice(device.get(), 3);
    EXPECT_EQ(gateway.deviceStateForHandle(3), nullptr);
    EXPECT_EQ(gateway.traceCodec(device.get()), 0);
    EXPECT_EQ(gateway.audioSourceIdentifier(3), "null");
}

TEST_F(HandsfreeGatewayTest, AUnitWhoseEntryDisablesScoIsTrackedAndFreed) {
    DeviceDatabaseEntry entry;
    entry.setBooleanProperties(1u << 18);
    device->addDeviceDatabaseEntry(entry);
    gateway.trackDevice(device.get(), 4);
    HandsfreeDeviceState* state = gateway.deviceStateForHandle(4);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->scoDisabled());
    EXPECT_EQ(state->audioContext(), nullptr);
    gateway.removeDevice(device.get(), 4);
    EXPECT_EQ(gateway.deviceStateForHandle(4), nullptr);
}

TEST_F(HandsfreeGatewayTest, TheLastUnitsDisconnectionClearsTheRing) {
    gateway.trackDevice(device.get(), 5);
    gateway.state().setRing(PhoneNumber("5551234"), "Ada", 1);
    gateway.handleDisconnection(5, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED);
    EXPECT_EQ(gateway.deviceStateForHandle(5), nullptr);
    EXPECT_EQ(gateway.state().ringType(), 0);
    EXPECT_EQ(gateway.state().ringNumber(), "");
}

// A unit that goes forgets its character set (it starts over at IRA when
// it comes back); the virtual call ends only with the last unit.
TEST_F(HandsfreeGatewayTest, AUnitsDisconnectionForgetsItsCharacterSetAndTheLastEndsTheVirtualCall) {
    Device other(BdAddr{0x00, 0x1B, 0xDC, 0x07, 0x32, 0x9A});
    gateway.trackDevice(device.get(), 5);
    gateway.trackDevice(&other, 6);
    SetSelectedCharacterSet(device.get(), kCharsetUCS2);
    SetSelectedCharacterSet(&other, kCharsetUTF8);
    gateway.state().setVirtualCallActive(true);

    gateway.handleDisconnection(5, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED);
    EXPECT_EQ(SelectedCharacterSet(device.get()), kCharsetASCII);
    EXPECT_EQ(SelectedCharacterSet(&other), kCharsetUTF8) << "the other unit keeps its own";
    EXPECT_TRUE(gateway.state().virtualCallActive()) << "a unit is still there";

    gateway.handleDisconnection(6, ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED);
    EXPECT_EQ(SelectedCharacterSet(&other), kCharsetASCII);
    EXPECT_FALSE(gateway.state().virtualCallActive());
    EXPECT_EQ(gateway.deviceStateForHandle(6), nullptr);
}

TEST_F(HandsfreeGatewayTest, BatteryIndicatorOfAPercentage) {
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 1}, {19, 1}, {20, 2}, {59, 3}, {80, 5}, {99, 5}, {100, 5}};
    for (auto [percentage, level] : cases) EXPECT_EQ(HandsfreeAudioGateway::batteryIndicator(percentage), level) << int(percentage);
}

TEST_F(HandsfreeGatewayTest, StackEventsAreCopiedAsTheirKindDefines) {
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    ZB_HANDSFREE_EVENT e{};
    e.event = ZB_HFAG_EVENT_CONNECTED;
    e.handle = 7;
    e.arg1.address = address;
    e.arg2.status = ZB_HANDSFREE_AG_TIMEOUT;
    HandsfreeStackEvent copy = HandsfreeStackEvent::fromStack(e);
    EXPECT_TRUE(copy.hasAddress);
    EXPECT_EQ(copy.address[5], 6);
    EXPECT_EQ(copy.status, uint32_t(ZB_HANDSFREE_AG_TIMEOUT));
    e.arg1.address = nullptr;
    EXPECT_FALSE(HandsfreeStackEvent::fromStack(e).hasAddress) << "an SLC completion without an address";
    ZB_HANDSFREE_EVENT d{};
    d.event = ZB_HFAG_EVENT_DIAL;
    d.arg1.text = "5551234";
    EXPECT_EQ(HandsfreeStackEvent::fromStack(d).text, "5551234");
    d.arg1.text = nullptr;
    EXPECT_EQ(HandsfreeStackEvent::fromStack(d).text, "");
    ZB_HANDSFREE_EVENT gone{};
    gone.event = ZB_HFAG_EVENT_DISCONNECTED;
    gone.arg1.values.first = ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED;
    EXPECT_EQ(HandsfreeStackEvent::fromStack(gone).status, uint32_t(ZB_RFCOMM_REMOTE_DEVICE_DISCONNECTED));
}

// ---- The service ----

TEST(HandsfreeServiceClassTest, ClassesOfDeviceThatLookLikeHandsfreeUnits) {
    struct Case {
        uint32_t cod;
        bool looks;
    } cases[] = {
        {0x200404, true},  // audio/video, wearable headset
        {0x20041C, false}, // audio/video, portable audio (minor 7)
        {0x000404, false}, // no audio service bit
        {0x200704, true},  // wearable, wrist watch
        {0x200708, false}, // wearable, pager
        {0x200700, false}, // wearable, minor 0
        {0x200714, true},  // wearable, glasses
        {0x20070C, true},  // wearable, helmet
        {0x200710, true},  // wearable, jacket
        {0x200118, true},  // computer, wearable computer
        {0x20010C, false}, // computer, laptop
        {0x20020C, false}, // phone
    };
    for (const Case& c : cases) EXPECT_EQ(ClassOfDeviceLooksHandsfree(c.cod), c.looks) << std::hex << c.cod;
}

TEST(HandsfreeServiceEirTest, ServiceClassListsAreFoundAndFieldsAreBoundsChecked) {
    struct Case {
        const char* what;
        std::vector<uint8_t> eir;
        bool listed;
    } cases[] = {
        {"complete 16-bit", {0x05, 0x03, 0x0B, 0x11, 0x1E, 0x11}, true},
        {"incomplete 16-bit", {0x03, 0x02, 0x1E, 0x11}, true},
        {"32-bit", {0x05, 0x05, 0x1E, 0x11, 0x00, 0x00}, true},
        {"32-bit with high bits", {0x05, 0x04, 0x1E, 0x11, 0x01, 0x00}, false},
        {"32-bit with the top byte set", {0x05, 0x05, 0x1E, 0x11, 0x00, 0x01}, false},
        {"after a name", {0x04, 0x09, 'c', 'a', 'r', 0x03, 0x03, 0x1E, 0x11}, true},
        {"other classes only", {0x03, 0x03, 0x0B, 0x11}, false},
        {"field longer than the data", {0x09, 0x03, 0x1E, 0x11}, false},
        {"odd byte in a 16-bit list", {0x02, 0x03, 0x1E}, false},
        {"after the zero terminator", {0x00, 0x03, 0x03, 0x1E, 0x11}, false},
        {"in a name field", {0x03, 0x09, 0x1E, 0x11}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(EirListsServiceClass(c.eir.data(), c.eir.size(), 0x111E), c.listed) << c.what;
    EXPECT_FALSE(EirListsServiceClass(nullptr, 4, 0x111E));
}

TEST_F(HandsfreeGatewayTest, SupportComesFromSdpBeforeEirAndKeepsAnEarlierSupported) {
    ZB_Time now;
    ZB_Time_Now(&now);
    // Records without a hands-free record: Unsupported, whatever the class.
    device->setCachedClassOfDevice(0x200404, now);
    putRecord(0x110B, Seq({Seq({Uuid(0x0100), UInt(25, 2)})}));
    EXPECT_EQ(service.deriveServiceSupport(device.get()), uint32_t(kServiceSupportUnsupported));
    putRecord(0x111E, rfcommList(5));
    service.updateServiceSupport(device.get());
    EXPECT_EQ(device->getServiceSupport(0x1), uint32_t(kServiceSupportSupported));
    bool likely = false;
    service.isDeviceLikelySupported(device.get(), &likely);
    EXPECT_TRUE(likely);
    // The service manager's discovery check asks the same filter.
    bool supported = false;
    uint32_t flags = 0;
    static_cast<Service&>(service).checkDeviceSupport(device.get(), &supported, &flags);
    EXPECT_TRUE(supported);

    // No SDP records, EIR or accessory data: an earlier Supported stays.
    auto fresh = make(BdAddr{0x00, 0x1B, 0xDC, 0x07, 0x32, 0x12});
    fresh->setServiceSupport(0x1, kServiceSupportSupported, now);
    EXPECT_EQ(service.deriveServiceSupport(fresh.get()), uint32_t(kServiceSupportSupported));
    fresh->setServiceSupport(0x1, kServiceSupportLikely, now);
    EXPECT_EQ(service.deriveServiceSupport(fresh.get()), uint32_t(kServiceSupportUnknown));
    // EIR that lists the class.
    const uint8_t eir[] = {0x03, 0x03, 0x1E, 0x11};
    ASSERT_TRUE(fresh->setEirData(eir, sizeof eir));
    EXPECT_EQ(service.deriveServiceSupport(fresh.get()), uint32_t(kServiceSupportSupported));
}

TEST_F(HandsfreeGatewayTest, SettingsNeedKeyAndValueAndMatchByPrefix) {
    char out = 'x';
    EXPECT_EQ(service.setServiceSetting(device.get(), nullptr, "1"), 1);
    EXPECT_EQ(service.setServiceSetting(device.get(), "BT_KEY_ALLOW_SCO_FOR_TBT", nullptr), 1);
    EXPECT_EQ(service.getServiceSetting(device.get(), nullptr, &out), 1);
    EXPECT_EQ(service.getServiceSetting(device.get(), "BT_KEY_ALLOW_SCO_FOR_TBT", nullptr), 1);
    EXPECT_EQ(service.setServiceSetting(device.get(), "no such key", "1"), 0) << "ignored";
    EXPECT_EQ(service.getServiceSetting(device.get(), "no such key", &out), 1);
    EXPECT_EQ(out, 'x') << "left unwritten";
    EXPECT_EQ(service.getServiceSetting(device.get(), "com.corvex.BT.VoiceCommand.State", &out), 1) << "not readable";
    EXPECT_EQ(service.setServiceSetting(device.get(), "com.corvex.BT.VoiceCommand.State", "start"), 0);

    // The character 0 is a non-zero first byte: allowed. Only empty clears it.
    EXPECT_EQ(service.setServiceSetting(device.get(), "BT_KEY_ALLOW_SCO_FOR_TBT", "0"), 0);
    EXPECT_EQ(service.getServiceSetting(device.get(), "BT_KEY_ALLOW_SCO_FOR_TBT.more", &out), 0);
    EXPECT_EQ(out, '1');
    EXPECT_EQ(service.setServiceSetting(device.get(), "BT_KEY_ALLOW_SCO_FOR_TBT", ""), 0);
    uint16_t value = 0;
    EXPECT_EQ(service.getDeviceSetting(device.get(), "BT_KEY_ALLOW_SCO_FOR_TBT", &value), 0);
    EXPECT_EQ(value, uint16_t('0'));
}

TEST_F(HandsfreeGatewayTest, TheEcnrSettingReadsTheUnitsState) {
    char out = 'x';
    EXPECT_EQ(service.getServiceSetting(device.get(), "BT_KEY_HFP_AG_ECNR_STATE", &out), 1) << "no hands-free state";
    EXPECT_EQ(out, 'x');
    gateway.trackDevice(device.get(), 6);
    EXPECT_EQ(service.getServiceSetting(device.get(), "BT_KEY_HFP_AG_ECNR_STATE", &out), 0);
    EXPECT_EQ(out, '0');
    HandsfreeStackEvent nrec;
    nrec.kind = ZB_HFAG_EVENT_NREC_OFF;
    nrec.handle = 6;
    gateway.handleStackEvent(nrec);
    EXPECT_EQ(service.getServiceSetting(device.get(), "BT_KEY_HFP_AG_ECNR_STATE", &out), 0);
    EXPECT_EQ(out, '1');
    EXPECT_EQ(service.getServiceSetting(device.get(), "BT_KEY_VESPER_AUDIO_STATE", &out), 0);
    EXPECT_EQ(out, '0') << "a device the voice assistant does not know";
    gateway.removeDevice(device.get(), 6);
}

} // namespace
} // namespace kelp
