// The first family's builders: the bytes each writes, written out here from
// the command tables, and the template's filled and empty slots.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>

#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

using hci_event_test::connectedAcl;
using vsc_test::Bytes;

const uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class BcmBuilderTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        start(7);
    }
};

ZB_HCI_CONNECTION* gAcl = nullptr;  // handle 0x000B
ZB_HCI_CONNECTION* gLe = nullptr;   // handle 0x0041, interval 24
const uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

using vsc_test::cat;
using vsc_test::command;
using vsc_test::Piece;
using vsc_test::Row;

class BcmBuilderTableTest : public BcmBuilderTest {
protected:
    void SetUp() override {
        BcmBuilderTest::SetUp();
        gAcl = connectedAcl(kAddr, 0x000B);
        gLe = hci_event_test::connectedLe(0x77, 0x0041);
        gLe->le.interval = 24;
    }
    void check(const Row* rows, size_t count) { checkRows(rows, count); }
};

TEST_F(BcmBuilderTableTest, ControllerSettingsGroup) {
    const uint16_t op = 0xFCE2;
    const Row rows[] = {
        {"SetNumCompletedPktThreshold 3", [] { return BT_VSC_SetNumCompletedPktThreshold(3, nullptr); },
         command(op, {0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00})},
        {"SetRssiThreshold 60 40", [] { return BT_VSC_SetRssiThreshold(60, 40, nullptr); },
         command(op, {0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00})},
        {"SetHiPrioRssi 45", [] { return BT_VSC_SetHiPrioRssi(45, nullptr); },
         command(op, {0x04, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00})},
        {"ReadBtSettings", [] { return BT_VSC_ReadBtSettings(nullptr); },
         {0xE2, 0xFC, 0x04, 0x05, 0x00, 0x00, 0x00}},
        {"IgnoreFec 1", [] { return BT_VSC_IgnoreFec(1, kAddr, nullptr); },
         {0xE2, 0xFC, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00}},
        {"LinkQualStats", [] { return BT_VSC_LinkQualStats(kAddr, 1, 0x0102, 3, 4, 5, nullptr); },
         command(op, {0x08, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00})},
        {"LeAudio 0x12 0x34", [] { return BT_VSC_LeAudio(gLe, 0x12, 0x34, nullptr); },
         command(op, {0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x41, 0x00})},
        {"ReadLeSettings", [] { return BT_VSC_ReadLeSettings(nullptr); }, command(op, {0x0A, 0x00, 0x00, 0x00})},
        {"ChangeLeSettings 7", [] { return BT_VSC_ChangeLeSettings(7, nullptr); },
         command(op, {0x0B, 0x00, 0x00, 0x00, 0x07})},
        {"ReadProfilingStats 1", [] { return BT_VSC_ReadProfilingStats(1, nullptr); },
         command(op, {0x0D, 0x00, 0x00, 0x00, 0x01})},
        {"LeMetaSetZoneRssi", [] { return BT_VSC_LeMetaSetZoneRssi(0xC4, nullptr); },
         command(op, {0x0E, 0x00, 0x00, 0x00, 0xC4})},
        {"LeNumOfCompletedPkt", [] { return BT_VSC_LeNumOfCompletedPkt(2, nullptr); },
         command(op, {0x0F, 0x00, 0x00, 0x00, 0x02})},
        {"SetMaxTxRxPairs", [] { return BT_VSC_SetMaxTxRxPairs(3, nullptr); },
         command(op, {0x10, 0x00, 0x00, 0x00, 0x03})},
        {"SelectLeCountryPower: handle before value", [] { return BT_VSC_SelectLeCountryPower(5, gAcl, nullptr); },
         command(op, {0x12, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x05})},
        {"SelectCountryCode 0", [] { return BT_VSC_SelectCountryCode(0, 0x55, 0x53, nullptr); },
         command(op, {0x13, 0x00, 0x00, 0x00, 0x00})},
        {"SelectCountryCode 1", [] { return BT_VSC_SelectCountryCode(1, 0x55, 0x53, nullptr); },
         command(op, {0x13, 0x00, 0x00, 0x00, 0x01, 0x55, 0x53})},
        {"Select300KhzDeviation: short form, handle high byte first",
         [] { return BT_VSC_Select300KhzDeviation(gLe, 1, nullptr); },
         command(op, {0x14, 0x00, 0x00, 0x00, 0x41, 0x01})},
        {"SetAntennaPreference", [] {
             static const uint8_t block[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
             return BT_VSC_SetAntennaPreference(block, nullptr);
         },
         command(op, {0x15, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06})},
        {"A2dpAclSimultaneous", [] { return BT_VSC_A2dpAclSimultaneous(1, nullptr); },
         command(op, {0x19, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"SetTxPowerCap 0x1F4: the low byte", [] { return BT_VSC_SetTxPowerCap(static_cast<uint8_t>(0x1F4), nullptr); },
         command(op, {0x1B, 0x00, 0x00, 0x00, 0xF4, 0x00, 0x00, 0x00})},
        {"SetMinAfhLeChannels", [] { return BT_VSC_SetMinAfhLeChannels(20, nullptr); },
         command(op, {0x1C, 0x00, 0x00, 0x00, 0x14})},
        {"ConfigAdvDuplicateFilterBypass", [] { return BT_VSC_ConfigAdvDuplicateFilterBypass(0x01020304, nullptr); },
         command(op, {0x1E, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01})},
        {"ConfigCoexMultiHidLe", [] { return BT_VSC_ConfigCoexMultiHidLe(1, 2, nullptr); },
         command(op, {0x1F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})},
        {"EnableEpaVse", [] { return BT_VSC_EnableEpaVse(1, nullptr); },
         command(op, {0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"LeSetDataLength", [] { return BT_VSC_LeSetDataLength(gLe, 251, 2120, 27, 328, nullptr); },
         command(op, {0x21, 0x00, 0x00, 0x00, 0x41, 0x00, 0xFB, 0x00, 0x48, 0x08, 0x1B, 0x00, 0x48, 0x01})},
        {"LeSetDefaultDataLength (slot only)",
         [] { return ZB_VSC_FUNCTIONS.LeSetDefaultDataLength(251, 2120, 251, 2120, nullptr); },
         command(op, {0x22, 0x00, 0x00, 0x00, 0xFB, 0x00, 0x48, 0x08, 0xFB, 0x00, 0x48, 0x08})},
        {"LeResetDataLength (slot only)", [] { return ZB_VSC_FUNCTIONS.LeResetDataLength(nullptr); },
         command(op, {0x23, 0x00, 0x00, 0x00})},
        {"SetLeTransportSwitchWorkaround (slot)",
         [] { return ZB_VSC_FUNCTIONS.SetLeTransportSwitchWorkaround(1, nullptr); },
         command(op, {0x25, 0x00, 0x00, 0x00, 0x01})},
        {"SetSarLocation", [] { return BT_VSC_SetSarLocation(1, 2, nullptr); },
         command(op, {0x26, 0x00, 0x00, 0x00, 0x01, 0x02})},
        {"EnableLmpRouting", [] { return BT_VSC_EnableLmpRouting(1, nullptr); },
         command(op, {0x27, 0x00, 0x00, 0x00, 0x01})},
        {"EnableHostWakeReport", [] { return BT_VSC_EnableHostWakeReport(1, nullptr); },
         command(op, {0x2A, 0x00, 0x00, 0x00, 0x01})},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(BcmBuilderTableTest, PacketThresholdAbove3IsRefused) {
    EXPECT_EQ(BT_VSC_SetNumCompletedPktThreshold(4, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(BcmBuilderTableTest, LeMetaGroup) {
    const uint16_t op = 0xFCE9;
    const Row rows[] = {
        {"EnableFeatures", [] { return BT_VSC_LeMetaEnableFeatures(0x0F, nullptr); },
         command(op, {0x01, 0x0F, 0x00, 0x00, 0x00})},
        {"AddIrkToList: key as given, address reversed", [] {
             static const uint8_t irk[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
             return BT_VSC_LeMetaAddIrkToList(1, kPeer, irk, 16, nullptr);
         },
         command(op, {0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                      0x0D, 0x0E, 0x0F, 0x01, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {"RemoveIrkFromList", [] { return BT_VSC_LeMetaRemoveIrkFromList(1, kPeer, nullptr); },
         command(op, {0x03, 0x01, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {"ClearIrkList", [] { return BT_VSC_LeMetaClearIrkList(nullptr); }, {0xE9, 0xFC, 0x01, 0x04}},
        {"AdvPcfFeatureSelect", [] { return BT_VSC_LeMetaAdvPcfFeatureSelect(nullptr); },
         command(op, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00})},
        {"AdvPcfFeatureClear", [] { return BT_VSC_LeMetaAdvPcfFeatureClear(nullptr); },
         command(op, {0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        {"AdvPcfServiceUuidClear", [] { return BT_VSC_LeMetaAdvPcfServiceUuidClear(nullptr); },
         command(op, {0x07, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02})},
        {"AdvPcfServiceUuid 0x180F reversed", [] {
             static const uint8_t uuid[2] = {0x18, 0x0F};
             return BT_VSC_LeMetaAdvPcfServiceUuid(uuid, 2, 1, nullptr);
         },
         command(op, {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x18})},
        {"AdvPcfServiceUuid removed", [] {
             static const uint8_t uuid[2] = {0x18, 0x0F};
             return BT_VSC_LeMetaAdvPcfServiceUuid(uuid, 2, 0, nullptr);
         },
         command(op, {0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x18})},
        {"MonitorRssiForProximity", [] {
             static const uint8_t thresholds[3] = {0xC4, 0xBA, 0x05};
             return BT_VSC_LeMetaMonitorRssiForProximity(gLe, thresholds, 3, nullptr);
         },
         command(op, {0x0B, 0x01, 0x41, 0x00, 0x05, 0xC4, 0xBA, 0x05})},
        {"GetZoneMonitorCap", [] { return BT_VSC_LeMetaGetZoneMonitorCap(nullptr); }, command(op, {0x1C})},
        {"AddZoneMonitorEntry AA BB CC", [] {
             static const uint8_t pattern[3] = {0xAA, 0xBB, 0xCC};
             return BT_VSC_LeMetaAddZoneMonitorEntry(pattern, 3, 5, nullptr);
         },
         command(op, cat({{0x1D, 0xAA, 0xBB, 0xCC}, Piece::zeros(18), {0xFF, 0xFF, 0xFF}, Piece::zeros(18), {0x05}}))},
        {"ResetAdvMatchingRules", [] { return BT_VSC_LeMetaResetAdvMatchingRules(nullptr); }, command(op, {0x1E})},
        {"RemoveZoneMonitorEntry: mask unfilled, no value", [] {
             static const uint8_t pattern[3] = {0xAA, 0xBB, 0xCC};
             return BT_VSC_LeMetaRemoveZoneMonitorEntry(pattern, 3, nullptr);
         },
         command(op, cat({{0x1F, 0xAA, 0xBB, 0xCC}, Piece::zeros(18), {0xFF, 0xFF, 0xFF}}))},
        {"ResetZoneMonitorFeature", [] { return BT_VSC_LeMetaResetZoneMonitorFeature(nullptr); },
         command(op, {0x20})},
        {"ConnRssiHistory 1000 at interval 24", [] { return BT_VSC_LeMetaConnRssiHistory(gLe, 1, 1000, nullptr); },
         command(op, {0x30, 0x01, 0x41, 0x00, 0x29})},
        {"AdvMatchingRule removed, kind set", [] {
             static const uint8_t pattern[2] = {0x01, 0x02};
             static const uint8_t mask[1] = {0xFF};
             return BT_VSC_LeMetaAdvMatchingRule(pattern, 2, mask, 1, 7, 8, 0, 1, 9, nullptr);
         },
         command(op, cat({{0x33, 0x02}, Piece::zeros(6), {0x01, 0x02}, Piece::zeros(20), {0xFF}, Piece::zeros(21),
                          {0x07, 0x08}}))},
        {"AdvMatchingRule added, kind clear", [] {
             static const uint8_t pattern[1] = {0x01};
             return BT_VSC_LeMetaAdvMatchingRule(pattern, 1, pattern, 0, 0, 0, 1, 0, 0, nullptr);
         },
         command(op, cat({{0x32, 0x03}, Piece::zeros(6), {0x01}, Piece::zeros(21), Piece::zeros(22), {0x00, 0x00}}))},
        {"AddToWhitelist", [] {
             static const ZB_VSC_ACCEPT_LIST_ENTRY entry = {kPeer, {1, 2, 3, 4, 5, 0x0106}, 0};
             return BT_VSC_LeMetaAddToWhitelist(&entry, nullptr);
         },
         command(op, {0x34, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04,
                      0x00, 0x05, 0x00, 0x06, 0x01})},
        {"AdvMatchingAddressListAdd", [] { return BT_VSC_LeMetaAdvMatchingAddressListAdd(0x0001112233445566ull, nullptr); },
         command(op, {0x35, 0x00, 0x01, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {"AdvMatchingAddressListRemove",
         [] { return BT_VSC_LeMetaAdvMatchingAddressListRemove(0x0000112233445566ull, nullptr); },
         command(op, {0x35, 0x01, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {"AdvMatchingAddressListClear", [] { return BT_VSC_LeMetaAdvMatchingAddressListClear(nullptr); },
         command(op, {0x35, 0x02})},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(BcmBuilderTableTest, ServiceUuidOfAnOddLengthIsAFailedCheckAndStillSent) {
    const int before = hci_event_test::gSoftAsserts;
    static const uint8_t uuid[1] = {0x18};
    ASSERT_EQ(BT_VSC_LeMetaAdvPcfServiceUuid(uuid, 0, 1, nullptr), ZB_OK);
    EXPECT_EQ(takeSent(), (std::vector<Bytes>{command(0xFCE9, cat({{0x07, 0x00}, Piece::zeros(6), {0x02, 0x00}}))}));
    EXPECT_GT(hci_event_test::gSoftAsserts, before);
}

TEST_F(BcmBuilderTableTest, BuilderWithoutCallbackStillSendsAndAnswersGoNowhere) {
    ASSERT_EQ(BT_VSC_ReadBtSettings(nullptr), ZB_OK);
    EXPECT_EQ(takeSent().size(), 1u);
    complete(0xFCE2, 0x0C);
    EXPECT_TRUE(hci_event_test::logHas(", Byte 0x00000000, hlCb 0x")) << "the failure is only logged";
}

Bytes counting(uint8_t from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}
Bytes with(std::initializer_list<uint8_t> head, const Bytes& tail) {
    Bytes b(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST_F(BcmBuilderTableTest, AdvertisingInstancesAndLeLinks) {
    const Row rows[] = {
        {"LeCreateExtAdvInstance", [] {
             static const uint8_t typed[7] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
             return BT_VSC_LeCreateExtAdvInstance(typed, nullptr);
         },
         {0x48, 0xFD, 0x07, 0x01, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"LeRemoveExtAdvInstance", [] { return BT_VSC_LeRemoveExtAdvInstance(2, nullptr); }, {0x49, 0xFD, 0x01, 0x02}},
        {"LeSetExtAdvInstParams", [] { return BT_VSC_LeSetExtAdvInstParams(1, 0x00A0, 0x00F0, 0, 7, 0, nullptr); },
         {0x4A, 0xFD, 0x08, 0x01, 0xA0, 0x00, 0xF0, 0x00, 0x00, 0x07, 0x00}},
        {"LeSetExtAdvInstData 40 bytes: 31 of them", [] {
             static uint8_t data[40];
             for (uint8_t i = 0; i < 40; ++i) data[i] = i;
             return BT_VSC_LeSetExtAdvInstData(2, 40, data, nullptr);
         },
         with({0x4B, 0xFD, 0x21, 0x02, 0x1F}, counting(0, 31))},
        {"LeSetExtAdvInstData 3 bytes: the field stays 31 wide", [] {
             static const uint8_t data[3] = {0x09, 0x08, 0x07};
             return BT_VSC_LeSetExtAdvInstData(2, 3, data, nullptr);
         },
         cat({{0x4B, 0xFD, 0x21, 0x02, 0x03, 0x09, 0x08, 0x07}, Piece::zeros(28)})},
        {"LeSetExtScanRspData", [] {
             static const uint8_t data[2] = {0x05, 0x06};
             return BT_VSC_LeSetExtScanRspData(1, 2, data, nullptr);
         },
         cat({{0x4C, 0xFD, 0x21, 0x01, 0x02, 0x05, 0x06}, Piece::zeros(29)})},
        {"LeSetExtAdvInstEnable", [] { return BT_VSC_LeSetExtAdvInstEnable(1, 1, 0, 0, nullptr); },
         {0x4D, 0xFD, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"LeSetExtAdvInstAddress", [] {
             static const uint8_t typed[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
             return BT_VSC_LeSetExtAdvInstAddress(1, typed, nullptr);
         },
         {0x4E, 0xFD, 0x08, 0x01, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"EnableExtendedDuplicateFilter: value high byte first, enable last",
         [] { return BT_VSC_EnableExtendedDuplicateFilter(1, 0x0102, nullptr); }, {0x47, 0xFD, 0x03, 0x01, 0x02, 0x01}},
        {"WriteHiPrioLeConn", [] { return BT_VSC_WriteHiPrioLeConn(gLe, 1, nullptr); },
         {0x57, 0xFC, 0x03, 0x41, 0x00, 0x01}},
        {"WriteLeRemotePublicAddr", [] {
             static const uint8_t identity[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x77};
             return BT_VSC_WriteLeRemotePublicAddr(identity, nullptr);
         },
         {0x82, 0xFD, 0x08, 0x41, 0x00, 0x77, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"ClearLeRemotePublicAddr", [] { return BT_VSC_ClearLeRemotePublicAddr(gLe, nullptr); },
         {0x82, 0xFD, 0x08, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"SetMaximumConnectionUpdateInstant", [] { return BT_VSC_SetMaximumConnectionUpdateInstant(gLe, 5, nullptr); },
         {0xEB, 0xFD, 0x03, 0x41, 0x00, 0x05}},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(BcmBuilderTableTest, AudioScoAndVoicePath) {
    const Row rows[] = {
        {"EnableWbs on chipset 7: with the handle", [] { return BT_VSC_EnableWbs(1, kAddr, nullptr); },
         {0x02, 0xFD, 0x05, 0x01, 0x02, 0x00, 0x0B, 0x00}},
        {"WritePcmParam 1", [] { return BT_VSC_WritePcmParam(1, nullptr); },
         {0x1C, 0xFC, 0x05, 0x01, 0x00, 0x01, 0x00, 0x00}},
        {"WritePcmParam 2", [] { return BT_VSC_WritePcmParam(2, nullptr); },
         {0x1C, 0xFC, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {"WritePcmParam 3 as 0", [] { return BT_VSC_WritePcmParam(3, nullptr); },
         {0x1C, 0xFC, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"SetScoPath", [] {
             static const uint8_t path[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
             return BT_VSC_SetScoPath(path, 5, nullptr);
         },
         {0x61, 0xFC, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {"WriteI2sPcmInterface 1", [] { return BT_VSC_WriteI2sPcmInterface(1, 4, nullptr); },
         {0x6D, 0xFC, 0x04, 0x01, 0x00, 0x01, 0x02}},
        {"WriteI2sPcmInterface 0", [] { return BT_VSC_WriteI2sPcmInterface(0, 4, nullptr); },
         {0x6D, 0xFC, 0x04, 0x01, 0x00, 0x00, 0x01}},
        {"WriteI2sPcmInterface asked for more than the block", [] { return BT_VSC_WriteI2sPcmInterface(0, 9, nullptr); },
         {0x6D, 0xFC, 0x04, 0x01, 0x00, 0x00, 0x01}},
        {"DynamicVoiceRouteChange", [] { return BT_VSC_DynamicVoiceRouteChange(kAddr, nullptr); },
         {0x83, 0xFC, 0x07, 0x00, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x00}},
        {"GpioAudioSyncReport: second, third, first", [] {
             return BT_VSC_GpioAudioSyncReport(1, 2, 0x0A0B, 0x0C0D, 0x0E0F, nullptr);
         },
         {0x05, 0xFE, 0x08, 0x01, 0x02, 0x0D, 0x0C, 0x0F, 0x0E, 0x0B, 0x0A}},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(BcmBuilderTableTest, ChipsetChoosesTheWideBandSpeechCommandAndTheLogTarget) {
    const struct {
        uint32_t chipset;
        Bytes wbs;
        Bytes logTarget;
    } cases[] = {
        {0, {0x7E, 0xFC, 0x03, 0x01, 0x02, 0x00}, {0x00, 0x00, 0x48, 0x04}},
        {1, {0x02, 0xFD, 0x05, 0x01, 0x02, 0x00, 0x0B, 0x00}, {0x00, 0x00, 0x48, 0x04}},
        {3, {0x7E, 0xFC, 0x03, 0x01, 0x02, 0x00}, {0x00, 0x00, 0x48, 0x04}},
        {5, {0x7E, 0xFC, 0x03, 0x01, 0x02, 0x00}, {0x00, 0x00, 0x48, 0x04}},
        {9, {0x02, 0xFD, 0x05, 0x01, 0x02, 0x00, 0x0B, 0x00}, {0x00, 0x00, 0x48, 0x04}},
        {12, {0x02, 0xFD, 0x05, 0x01, 0x02, 0x00, 0x0B, 0x00}, {0x00, 0x00, 0x48, 0x04}},
        {13, {0x02, 0xFD, 0x05, 0x01, 0x02, 0x00, 0x0B, 0x00}, {0x90, 0x0B, 0x48, 0x04}},
    };
    for (const auto& c : cases) {
        ZB_VSC_SelectChipset(c.chipset, nullptr);
        ASSERT_EQ(BT_VSC_EnableWbs(1, kAddr, nullptr), ZB_OK);
        EXPECT_EQ(takeSent(), (std::vector<Bytes>{c.wbs})) << c.chipset;
        complete(uint16_t(c.wbs[0] | c.wbs[1] << 8), 0x00);
        ASSERT_EQ(BT_VSC_EnableDisableFwLogStreaming(1, 0x400, nullptr), ZB_OK);
        EXPECT_EQ(takeSent(), (std::vector<Bytes>{with({0x1C, 0xFD, 0x0C, 0x51, 0x01, 0x00, 0x08, 0x70, 0x17, 0x00, 0x00},
                                                       c.logTarget)}))
            << c.chipset;
        complete(0xFD1C, 0x00);
    }
}

TEST_F(BcmBuilderTableTest, CoexistenceAntennaAndRadio) {
    const Row rows[] = {
        {"LteVsc", [] { return BT_VSC_LteVsc(3, nullptr); }, {0x7F, 0xFD, 0x05, 0x00, 0x00, 0x00, 0x00, 0x03}},
        {"LteVscWithParams", [] { return BT_VSC_LteVscWithParams(2, 5, 6, nullptr); },
         {0x7F, 0xFD, 0x06, 0x02, 0x00, 0x00, 0x00, 0x05, 0x06}},
        {"LteEnableWci2", [] {
             static const uint8_t block[3] = {0x01, 0x02, 0x03};
             return BT_VSC_LteEnableWci2(block, 3, nullptr);
         },
         {0x0E, 0xFD, 0x03, 0x01, 0x02, 0x03}},
        {"LteTriggerWci2", [] {
             static const uint8_t block[1] = {0x04};
             return BT_VSC_LteTriggerWci2(block, 1, nullptr);
         },
         {0x0D, 0xFD, 0x01, 0x04}},
        {"LteCoexLinkQualMetrics: the handle in bytes 3 and 4", [] {
             static const uint8_t block[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
             return BT_VSC_LteCoexLinkQualMetrics(kAddr, block, 8, nullptr);
         },
         {0x0C, 0xFD, 0x08, 0x01, 0x02, 0x0B, 0x00, 0x05, 0x06, 0x07, 0x08}},
        {"ForceWlan5G", [] { return BT_VSC_ForceWlan5G(1, 15, nullptr); }, {0x88, 0xFD, 0x02, 0x01, 0x0F}},
        {"RemoteApWriteLocalState", [] { return BT_VSC_RemoteApWriteLocalState(1, nullptr); },
         {0x5C, 0xFD, 0x02, 0x01, 0x00}},
        {"AntennaDiversity short form", [] {
             static const ZB_VSC_ANTENNA_DIVERSITY r = {0, 0x0102, {3, 4, 5}, {0x0607, 0x0809}, {10, 11, 12, 13, 14}};
             return BT_VSC_AntennaDiversity(&r, nullptr);
         },
         {0x21, 0xFD, 0x03, 0x00, 0x02, 0x01}},
        {"AntennaDiversity", [] {
             static const ZB_VSC_ANTENNA_DIVERSITY r = {5, 0x0102, {3, 4, 5}, {0x0607, 0x0809}, {10, 11, 12, 13, 14}};
             return BT_VSC_AntennaDiversity(&r, nullptr);
         },
         {0x21, 0xFD, 0x0F, 0x05, 0x02, 0x01, 0x03, 0x04, 0x05, 0x07, 0x06, 0x09, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
        {"DiversityAfhMaps", [] {
             static uint8_t maps[49];
             for (uint8_t i = 0; i < 49; ++i) maps[i] = i;
             return BT_VSC_DiversityAfhMaps(maps, nullptr);
         },
         with({0xD1, 0xFD, 0x31}, counting(0, 49))},
        {"DiversityCellCoex", [] {
             static uint8_t block[16];
             for (uint8_t i = 0; i < 16; ++i) block[i] = uint8_t(0x20 + i);
             return BT_VSC_DiversityCellCoex(block, nullptr);
         },
         with({0xDE, 0xFD, 0x10}, counting(0x20, 16))},
        {"FactoryCalReadTable", [] { return BT_VSC_FactoryCalReadTable(3, nullptr); }, {0x1B, 0xFD, 0x01, 0x03}},
        {"EpaGpioToggleEnable", [] { return BT_VSC_EpaGpioToggleEnable(1, nullptr); },
         {0x08, 0xFE, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04}},
        {"EpaGpioReadStatus", [] { return BT_VSC_EpaGpioReadStatus(nullptr); },
         {0x08, 0xFE, 0x04, 0x01, 0x00, 0x00, 0x00}},
        {"PcapAntWifi5gHbStatus", [] { return BT_VSC_PcapAntWifi5gHbStatus(0x0102, nullptr); },
         {0x07, 0xFE, 0x02, 0x02, 0x01}},
        {"EnableCoexDebugCounters", [] { return BT_VSC_EnableCoexDebugCounters(1, nullptr); },
         {0xAF, 0xFD, 0x01, 0x01}},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(BcmBuilderTableTest, MetricsBlockShorterThanItsHeaderIsRefused) {
    const uint8_t block[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(BT_VSC_LteCoexLinkQualMetrics(kAddr, block, 3, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(BcmBuilderTableTest, PowerHostWakeStatisticsAndDiagnostics) {
    const Row rows[] = {
        {"GetPowerConsumption", [] { return BT_VSC_GetPowerConsumption(nullptr); }, {0x00, 0xFC, 0x02, 0xF0, 0x03}},
        {"WriteSleepModeParam 1", [] { return BT_VSC_WriteSleepModeParam(1, nullptr); },
         {0x27, 0xFC, 0x0C, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"WriteSleepModeParam 0", [] { return BT_VSC_WriteSleepModeParam(0, nullptr); },
         cat({{0x27, 0xFC, 0x0C}, Piece::zeros(12)})},
        {"PowerLdoDuringSleep", [] { return BT_VSC_PowerLdoDuringSleep(5, nullptr); }, {0x81, 0xFD, 0x01, 0x01}},
        {"DelayedHostWake", [] { return BT_VSC_DelayedHostWake(0x01F4, nullptr); }, {0x9B, 0xFD, 0x02, 0xF4, 0x01}},
        {"DelayedHostWakePcie", [] { return BT_VSC_DelayedHostWakePcie(0x01F4, nullptr); },
         {0xF0, 0xFD, 0x03, 0x09, 0xF4, 0x01}},
        {"ReadEnhancedProfilingStats", [] { return BT_VSC_ReadEnhancedProfilingStats(1, nullptr); },
         {0xF0, 0xFD, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00}},
        {"ReadTransmitIpaEpaCounters", [] { return BT_VSC_ReadTransmitIpaEpaCounters(2, nullptr); },
         {0x10, 0xFE, 0x01, 0x02}},
        {"CoreDump", [] { return BT_VSC_CoreDump(nullptr); }, {0x1C, 0xFD, 0x01, 0xF1}},
        {"ReadFwMemoryStatistics", [] { return BT_VSC_ReadFwMemoryStatistics(nullptr); },
         {0x1C, 0xFD, 0x07, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {"EnableDisableFwLogStreaming off", [] { return BT_VSC_EnableDisableFwLogStreaming(0, 0x400, nullptr); },
         {0x1C, 0xFD, 0x02, 0x51, 0x00}},
        {"WriteByte189 (slot only)", [] { return ZB_VSC_FUNCTIONS.WriteByte189(9, nullptr); }, {0x89, 0xFD, 0x01, 0x09}},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

void powerCb(ZB_STATUS, uint32_t) {}

TEST_F(BcmBuilderTableTest, PowerConsumptionWhileOneWaitsIsAFailedCheckAndStillSent) {
    ZB_VSC_BcmResetForTesting();
    ASSERT_EQ(BT_VSC_GetPowerConsumption(powerCb), ZB_OK);
    takeSent();
    commandStatus(0xFC00, 0x00);  // accepted: the figures follow as an event
    const int before = hci_event_test::gSoftAsserts;
    ASSERT_EQ(BT_VSC_GetPowerConsumption(powerCb), ZB_OK);
    EXPECT_EQ(takeSent().size(), 1u);
    EXPECT_GT(hci_event_test::gSoftAsserts, before);
    ZB_VSC_BcmResetForTesting();
}

TEST_F(BcmBuilderTableTest, LinkAndConnectionFeatures) {
    const Row rows[] = {
        {"WriteHiPrioConn", [] {
             uint32_t set = 0;
             return BT_VSC_WriteHiPrioConn(kAddr, 1, 1, &set, nullptr);
         },
         {0x57, 0xFC, 0x03, 0x0B, 0x00, 0x01}},
        {"ReadRawRssi", [] { return BT_VSC_ReadRawRssi(kAddr, nullptr); }, {0x48, 0xFC, 0x02, 0x0B, 0x00}},
        {"EnhancedLinkQualStats 1 0 1", [] { return BT_VSC_EnhancedLinkQualStats(kAddr, 1, 0, 1, 4, nullptr); },
         {0xDD, 0xFD, 0x04, 0x0B, 0x00, 0x05, 0x04}},
        {"EnhancedLinkQualStats 0 1 1", [] { return BT_VSC_EnhancedLinkQualStats(kAddr, 0, 1, 1, 4, nullptr); },
         {0xDD, 0xFD, 0x04, 0x0B, 0x00, 0x02, 0x04}},
        {"EnhancedLinkQualStats 1 1 1", [] { return BT_VSC_EnhancedLinkQualStats(kAddr, 1, 1, 1, 4, nullptr); },
         {0xDD, 0xFD, 0x04, 0x0B, 0x00, 0x07, 0x04}},
        {"EnhancedLinkQualStats 1 1 0", [] { return BT_VSC_EnhancedLinkQualStats(kAddr, 1, 1, 0, 4, nullptr); },
         {0xDD, 0xFD, 0x04, 0x0B, 0x00, 0x03, 0x04}},
        {"BtSync", [] { return BT_VSC_BtSync(gAcl, 0x0102, nullptr); }, {0x73, 0xFD, 0x04, 0x0B, 0x00, 0x02, 0x01}},
        {"TrinketDetected", [] { return BT_VSC_TrinketDetected(gAcl, 1, nullptr); },
         {0x8A, 0xFD, 0x03, 0x0B, 0x00, 0x01}},
        {"HpBtClassic", [] { return BT_VSC_HpBtClassic(0x00FF, 1, 2, 3, 4, nullptr); },
         {0xB3, 0xFD, 0x06, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04}},
        {"HpEdrAccessory", [] { return BT_VSC_HpEdrAccessory(0x00FF, 1, 5, 9, nullptr); },
         cat({{0xB9, 0xFD, 0x14, 0xFF, 0x00, 0x01},
              {0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05},
              {0x09}})},
        {"HpEdrHdr", [] { return BT_VSC_HpEdrHdr(0x00FF, 1, 2, 7, 9, nullptr); },
         cat({{0xFC, 0xFD, 0x1D, 0xFF, 0x00, 0x01, 0x02},
              {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
               0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07},
              {0x09}})},
        {"LowLatencyPrioConn", [] { return BT_VSC_LowLatencyPrioConn(0x0041, 1, nullptr); },
         {0xE4, 0xFD, 0x03, 0x41, 0x00, 0x01}},
        {"SetPrioritizationThreshold", [] { return BT_VSC_SetPrioritizationThreshold(gAcl, 3, nullptr); },
         {0xC1, 0xFD, 0x03, 0x0B, 0x00, 0x03}},
        {"SetLmpRoutingMode 1", [] { return BT_VSC_SetLmpRoutingMode(1, nullptr); }, {0xEA, 0xFD, 0x02, 0xF0, 0x03}},
        {"SetLmpRoutingMode 0", [] { return BT_VSC_SetLmpRoutingMode(0, nullptr); }, {0xEA, 0xFD, 0x02, 0xF0, 0x00}},
        {"HdrControl", [] { return BT_VSC_HdrControl(1, nullptr); }, {0xFD, 0xFD, 0x01, 0x01}},
        {"ReadPropLocalFeatures: no parameters", [] { return BT_VSC_ReadPropLocalFeatures(nullptr); },
         {0xDA, 0xFD, 0x00}},
        {"ReadPropRemoteFeatures", [] { return BT_VSC_ReadPropRemoteFeatures(0x000B, nullptr); },
         {0x0A, 0xFE, 0x02, 0x0B, 0x00}},
        {"HdrChangeConnPktType", [] { return BT_VSC_HdrChangeConnPktType(0x000B, 0x01020304, nullptr); },
         {0xDB, 0xFD, 0x06, 0x0B, 0x00, 0x04, 0x03, 0x02, 0x01}},
        {"BrindleEnable", [] { return BT_VSC_BrindleEnable(gAcl, 0x0102, 1, nullptr); },
         {0x00, 0xFE, 0x05, 0x0B, 0x00, 0x02, 0x01, 0x01}},
        {"SetEncryptionKeySize 7", [] { return BT_VSC_SetEncryptionKeySize(7, nullptr); }, {0x16, 0xFC, 0x02, 0xC0, 0xFF}},
        {"SetEncryptionKeySize 16", [] { return BT_VSC_SetEncryptionKeySize(16, nullptr); }, {0x16, 0xFC, 0x02, 0x00, 0x80}},
        {"SetEncryptionKeySize 1", [] { return BT_VSC_SetEncryptionKeySize(1, nullptr); }, {0x16, 0xFC, 0x02, 0xFF, 0xFF}},
        {"SetEncryptionKeySize 0", [] { return BT_VSC_SetEncryptionKeySize(0, nullptr); }, {0x16, 0xFC, 0x02, 0x00, 0x00}},
    };
    check(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(BcmBuilderTableTest, HighPriorityWithoutAnAclLinkSendsNothing) {
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    EXPECT_EQ(ZB_VSC_FUNCTIONS.WriteHiPrioConn(other, 1, nullptr), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_TRUE(vsc_test::logLineHas("VSC Error", "status=ZB_DEVMGR_NO_CONNECTION)"));
    EXPECT_TRUE(takeSent().empty());
}

std::vector<ZB_STATUS> gProbeAnswers;
// A transport that, during the hand-over, calls a builder of each group.
ZB_STATUS probingSend(uint8_t type, uint16_t opcode, uint16_t length) {
    hci_event_test::gTx.push_back({type, opcode, std::vector<uint8_t>(length)});
    gProbeAnswers.push_back(BT_VSC_ReadBtSettings(nullptr));
    gProbeAnswers.push_back(BT_VSC_LeMetaClearIrkList(nullptr));
    gProbeAnswers.push_back(BT_VSC_LeAudio(gLe, 1, 2, nullptr));
    gProbeAnswers.push_back(BT_VSC_CoreDump(nullptr));
    gProbeAnswers.push_back(BT_VSC_SetEncryptionKeySize(7, nullptr));
    return ZB_HCI_TX_COMPLETE;
}

TEST_F(BcmBuilderTableTest, EveryBuilderRefusesDuringAHandOver) {
    gProbeAnswers.clear();
    hci_scripted::installFakeTransport(fake_, "TEST", probingSend);
    ASSERT_EQ(BT_VSC_ReadLeSettings(nullptr), ZB_OK);
    ZB_Dispatch_RunPending();
    ASSERT_EQ(gProbeAnswers.size(), 5u);
    for (ZB_STATUS s : gProbeAnswers) EXPECT_EQ(s, BT_VSC_SEND_INPROGRESS_ERROR);
}

TEST(BcmTemplate, FillsTheFamilysSlotsAndLeavesTheOthersEmpty) {
    // Operations of the second family alone; every other slot is the first family's.
    const std::set<size_t> secondOnly = {29, 46, 81, 96, 97, 98, 99, 100, 101, 104, 106, 112,
                                         115, 119, 124, 125, 126, 127, 128, 129, 130, 131, 132};
    size_t filled = 0;
    for (size_t slot = 0; slot < ZB_VSC_SLOT_COUNT; ++slot) {
        EXPECT_EQ(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, slot), secondOnly.count(slot) == 0) << slot;
        filled += ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, slot) ? 1 : 0;
    }
    EXPECT_EQ(filled, 110u);
    EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, 133));
}


} // namespace
