// The gateway's state records: defaults, the accessors with a rule of
// their own, and the device database lookups.
#include <gtest/gtest.h>

#include "bluetooth/server/audio/handsfree/handsfree_device_state.h"
#include "bluetooth/server/audio/handsfree/handsfree_gateway_state.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/device_database.h"

namespace kelp {
namespace {

// The states built here carry this address even where their device has another, so the database
// test expects entries to be found through the device pointer, not by address.
const std::array<uint8_t, 6> kAddress = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};

TEST(HandsfreeDeviceStateTest, NewStateStartsAtItsDefaults) {
    HandsfreeDeviceState s(nullptr, 7, kAddress);
    EXPECT_EQ(s.handle(), 7);
    EXPECT_EQ(s.address(), kAddress);
    EXPECT_TRUE(s.nbsSupported());
    EXPECT_EQ(s.codec(), 1);
    EXPECT_EQ(s.escoCodec(), 1);
    EXPECT_EQ(s.audioContext(), nullptr);
    // nbsSupported() is checked apart because it starts true; the flags gathered here start false.
    const bool flags[] = {s.ecnrDisabled(), s.callWaitingEnabled(), s.remoteVolumeControl(), s.threeWayCalling(),
                          s.enhancedCallStatus(), s.voiceCommandActive(), s.voiceCommandPending(), s.pullBackAudio(),
                          s.answeringCall(), s.wbsSupported(), s.scoDisabled(), s.uwbsSupported(),
                          s.voiceRecognitionSupported(), s.hungUpByDevice(), s.streaming(), s.audioConnectedOnce()};
    for (bool f : flags) EXPECT_FALSE(f);
    // The values widen to uint64_t so one loop can compare them. Braces reject signed variables as
    // narrowing and scoped enums have no implicit conversion, hence the explicit casts on some.
    const uint64_t numbers[] = {s.scoHandle(), uint64_t(s.audioState()), s.micGain(), s.speakerGain(),
                                uint64_t(s.scoTransport()), uint64_t(s.lastCodec()), s.txPacketLength(),
                                s.txInterval(), s.localClock(), s.scoEnableReason()};
    for (uint64_t n : numbers) EXPECT_EQ(n, 0u);
}

TEST(HandsfreeDeviceStateTest, ClearingVoiceCommandClearsItsPendingFlagOnly) {
    HandsfreeDeviceState s(nullptr, 1, kAddress);
    // Pending is set before active so that the next call would show up if activating touched the
    // pending flag.
    s.setVoiceCommandPending(true);
    s.setVoiceCommandActive(true);
    EXPECT_TRUE(s.voiceCommandPending()) << "setting it leaves the pending flag as it was";
    s.setVoiceCommandActive(false);
    EXPECT_FALSE(s.voiceCommandActive());
    EXPECT_FALSE(s.voiceCommandPending());
    // Activating again must not bring back the pending flag that deactivating cleared.
    s.setVoiceCommandActive(true);
    EXPECT_FALSE(s.voiceCommandPending());
}

TEST(HandsfreeDeviceStateTest, DatabaseLookupsReadTheEntryAfreshAndDefaultWithoutOne) {
    Device* device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x07, 0x40, 0x01}, true);
    ASSERT_NE(device, nullptr);
    // The manager is one instance for the whole process, so entries left on this device by earlier
    // code would spoil the default checks below.
    device->clearDeviceDatabaseEntries();
    HandsfreeDeviceState s(device, 1, kAddress);
    EXPECT_FALSE(s.isNoisyCarKit());
    EXPECT_FALSE(s.needsAnswerWorkaround());
    EXPECT_EQ(s.extraDelayBeep(), 0);
    DeviceDatabaseEntry entry;
    // Bits 5 and 8 give 0x120. Both are set at once, so the checks below show that the two lookups
    // respond to this pair, not which bit drives which.
    entry.setBooleanProperties((1u << 5) | (1u << 8));
    entry.extraDelayBeep = 120;
    device->addDeviceDatabaseEntry(entry);
    // The state was built before the entry was added, so a value cached at construction would fail
    // here.
    EXPECT_TRUE(s.isNoisyCarKit());
    EXPECT_TRUE(s.needsAnswerWorkaround());
    EXPECT_EQ(s.extraDelayBeep(), 120);
    device->clearDeviceDatabaseEntries();
    EXPECT_FALSE(s.isNoisyCarKit());
    // With a null device the lookup answers the default, as it does for a device without entries.
    HandsfreeDeviceState none(nullptr, 2, kAddress);
    EXPECT_FALSE(none.isNoisyCarKit());
}

TEST(HandsfreeGatewayStateTest, ResetRingLeavesAnEmptyUnknownTypeNumber) {
    HandsfreeGatewayState s;
    s.setRing(PhoneNumber("+44 20 7946 0018"), "Ada", 1);
    EXPECT_EQ(s.ringType(), 1);
    EXPECT_EQ(s.ringPhoneNumber().type(), PhoneNumber::kTypeInternational);
    // The reset has to replace the number as a whole: the leading + made its type international,
    // and that must not outlive the digits.
    s.resetRing();
    EXPECT_EQ(s.ringType(), 0);
    EXPECT_EQ(s.ringPhoneNumber().type(), PhoneNumber::kTypeUnknown);
    EXPECT_TRUE(s.ringPhoneNumber().isEmpty());
    EXPECT_EQ(s.ringNumber(), "");
    EXPECT_EQ(s.ringName(), "");
}

TEST(HandsfreeGatewayStateTest, RingNumberReadsUpToThePause) {
    HandsfreeGatewayState s;
    // The comma marks the pause: ringNumber() keeps the seven digits before it and leaves out the
    // 99.
    s.setRing(PhoneNumber("5551234,99"), "", 2);
    EXPECT_EQ(s.ringNumber(), "5551234");
}

TEST(HandsfreeGatewayStateTest, ReplacingCallsWithAnEqualListReportsEquality) {
    HandsfreeGatewayState s;
    CallList list;
    GndUUID::Bytes id{};
    // A fixed id with one non-zero byte keeps the call's identity the same on each run.
    id[15] = 9;
    BT::CallInfo call(GndUUID::make(id));
    call.index = 1;
    call.state = kCallStateActive;
    call.number = PhoneNumber("5551234");
    list.add(call);
    // The result tells whether the stored list already equalled the new one. On false the new list
    // has been stored, so the active count becomes 1.
    EXPECT_FALSE(s.setCallsIfDifferent(list)) << "the empty list differs";
    EXPECT_EQ(s.activeCount(), 1u);
    // A separate copy shows that lists are compared by content, not by object.
    CallList same = list;
    EXPECT_TRUE(s.setCallsIfDifferent(same));
    EXPECT_TRUE(s.calls() == list);
    // An empty list counts as a difference too and clears the stored calls.
    CallList other;
    EXPECT_FALSE(s.setCallsIfDifferent(other));
    EXPECT_TRUE(s.calls().empty());
}

TEST(HandsfreeGatewayStateTest, DefaultsAndRegistrationIndicators) {
    HandsfreeGatewayState s;
    EXPECT_EQ(s.agFeatures(), 0);
    EXPECT_EQ(s.callSetup(), 0);
    EXPECT_FALSE(s.callPresent());
    EXPECT_FALSE(s.virtualCallActive());
    EXPECT_EQ(s.pendingScoRouteChange(), nullptr);
    EXPECT_FALSE(s.hasService()) << "no registration status stored";
    // Service and roaming are read from this shared status; until one is stored, hasService()
    // answers false.
    s.setRegistrationStatus(std::make_shared<BDRegistrationStatus>(true, true));
    EXPECT_TRUE(s.hasService());
    EXPECT_TRUE(s.isRoaming());
    s.setCallSetup(3);
    EXPECT_TRUE(s.isCallSetup(3));
}

TEST(HandsfreeGatewayStateTest, ANewPendingRouteChangeReplacesTheOld) {
    HandsfreeGatewayState s;
    auto first = std::make_unique<PendingScoRouteChange>();
    first->handle = 1;
    // The state takes ownership and holds one pending change at a time, so the second call leaves
    // handle 2 and drops handle 1.
    s.setPendingScoRouteChange(std::move(first));
    auto second = std::make_unique<PendingScoRouteChange>();
    second->handle = 2;
    second->sampleRate = 16000;
    s.setPendingScoRouteChange(std::move(second));
    ASSERT_NE(s.pendingScoRouteChange(), nullptr);
    EXPECT_EQ(s.pendingScoRouteChange()->handle, 2);
    // Taking moves ownership to the caller and leaves the state empty, so the same change cannot
    // be taken twice.
    std::unique_ptr<PendingScoRouteChange> taken = s.takePendingScoRouteChange();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sampleRate, 16000u);
    EXPECT_EQ(s.pendingScoRouteChange(), nullptr);
}

TEST(HandsfreeGatewayStateTest, IndicatorTextsForTheLogs) {
    // Values outside 0 to 2, negative ones included, fall back to "unknown".
    const std::pair<int32_t, const char*> held[] = {{0, "none"}, {1, "held w/ active call(s)"}, {2, "held"}, {3, "unknown"}, {-1, "unknown"}};
    for (auto [v, text] : held) EXPECT_STREQ(HeldStatusText(v), text) << v;
    // Call setup has one more known value than held status: 3 has a text here, and 4 is the first
    // to fall back.
    const std::pair<int32_t, const char*> setup[] = {{0, "none"}, {1, "incoming"}, {2, "outgoing"}, {3, "outgoing alert"}, {4, "unknown"}};
    for (auto [v, text] : setup) EXPECT_STREQ(CallSetupText(v), text) << v;
}

} // namespace
} // namespace kelp
