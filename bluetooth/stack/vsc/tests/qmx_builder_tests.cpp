// The second family's LE encoders: the bytes each writes, written out here
// from the command table, and the operations it answers without a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

using vsc_test::Bytes;
using vsc_test::cat;
using vsc_test::command;
using vsc_test::Piece;
using vsc_test::Row;

ZB_HCI_CONNECTION* gLe = nullptr;  // handle 0x0041
const uint8_t kPeer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Piece kOnes8 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes counting(uint8_t from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

class QmxBuilderTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        start(2000);
        gLe = hci_event_test::connectedLe(0x77, 0x0041);
    }
};

TEST_F(QmxBuilderTest, LeCommands) {
    const Row rows[] = {
        {"ChangeLeSettings", [] { return BT_VSC_ChangeLeSettings(7, nullptr); }, {0xAD, 0xFD, 0x01, 0x07}},
        {"LeNumOfCompletedPkt", [] { return BT_VSC_LeNumOfCompletedPkt(2, nullptr); },
         {0xFD, 0xFE, 0x03, 0x02, 0xFF, 0xFF}},
        {"SetMaxTxRxPairs", [] { return BT_VSC_SetMaxTxRxPairs(3, nullptr); }, {0x46, 0xFD, 0x01, 0x03}},
        {"LeMetaSetZoneRssi", [] { return BT_VSC_LeMetaSetZoneRssi(0xC4, nullptr); },
         cat({{0xD8, 0xFD, 0x09, 0xC4}, kOnes8})},
        {"LeSetDataLength", [] { return BT_VSC_LeSetDataLength(gLe, 251, 2120, 27, 328, nullptr); },
         {0x43, 0xFD, 0x0A, 0x41, 0x00, 0xFB, 0x00, 0x48, 0x08, 0x1B, 0x00, 0x48, 0x01}},
        {"LeSetDefaultDataLength (slot only)",
         [] { return ZB_VSC_FUNCTIONS.LeSetDefaultDataLength(251, 2120, 251, 2120, nullptr); },
         {0x45, 0xFD, 0x08, 0xFB, 0x00, 0x48, 0x08, 0xFB, 0x00, 0x48, 0x08}},
        {"LeResetDataLength (slot only)", [] { return ZB_VSC_FUNCTIONS.LeResetDataLength(nullptr); },
         {0x44, 0xFD, 0x00}},
        {"LeMetaEnableFeatures, all three bits", [] { return BT_VSC_LeMetaEnableFeatures(0x00150000, nullptr); },
         cat({{0xBD, 0xFD, 0x10, 0x07, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x80}, kOnes8})},
        {"LeMetaEnableFeatures, none of them", [] { return BT_VSC_LeMetaEnableFeatures(0x0000FFFF, nullptr); },
         cat({{0xBD, 0xFD, 0x10, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x80}, kOnes8})},
        {"LeMetaEnableFeatures, bit 18", [] { return BT_VSC_LeMetaEnableFeatures(0x00040000, nullptr); },
         cat({{0xBD, 0xFD, 0x10, 0x04, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x80}, kOnes8})},
        {"LeMetaAddIrkToList: key reversed, no type", [] {
             static const uint8_t irk[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
             return BT_VSC_LeMetaAddIrkToList(1, kPeer, irk, 16, nullptr);
         },
         {0xFF, 0xFE, 0x17, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A,
          0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}},
        {"LeMetaRemoveIrkFromList", [] { return BT_VSC_LeMetaRemoveIrkFromList(1, kPeer, nullptr); },
         {0xFF, 0xFE, 0x07, 0x01, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"LeMetaClearIrkList", [] { return BT_VSC_LeMetaClearIrkList(nullptr); }, {0xFA, 0xFE, 0x00}},
        {"LeMetaAdvPcfFeatureClear", [] { return BT_VSC_LeMetaAdvPcfFeatureClear(nullptr); },
         cat({{0xE6, 0xFD, 0x0E, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00}, kOnes8})},
        {"LeMetaAdvPcfServiceUuid 16-bit, add", [] {
             static const uint8_t uuid[2] = {0x0D, 0x18};
             return BT_VSC_LeMetaAdvPcfServiceUuid(uuid, 2, 1, nullptr);
         },
         cat({{0xE6, 0xFD, 0x0E, 0x00, 0x01, 0x02, 0x00, 0x18, 0x0D}, kOnes8})},
        {"LeMetaAdvPcfServiceUuid 128-bit, remove", [] {
             static uint8_t uuid[16];
             for (uint8_t i = 0; i < 16; ++i) uuid[i] = i;
             return BT_VSC_LeMetaAdvPcfServiceUuid(uuid, 16, 0, nullptr);
         },
         cat({{0xE6, 0xFD, 0x1C, 0x01, 0x02, 0x02, 0x00, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06,
               0x05, 0x04, 0x03, 0x02, 0x01, 0x00},
              kOnes8})},
        {"LeMetaGetZoneMonitorCap", [] { return BT_VSC_LeMetaGetZoneMonitorCap(nullptr); },
         cat({{0xE1, 0xFD, 0x08}, kOnes8})},
        {"LeMetaAddZoneMonitorEntry", [] {
             static const uint8_t pattern[3] = {0xAA, 0xBB, 0xCC};
             return BT_VSC_LeMetaAddZoneMonitorEntry(pattern, 3, 5, nullptr);
         },
         cat({{0xE0, 0xFD, 0x34, 0xAA, 0xBB, 0xCC}, Piece::zeros(19), {0xFF, 0xFF, 0xFF}, Piece::zeros(18), {0x05},
              kOnes8})},
        {"LeMetaRemoveZoneMonitorEntry", [] {
             static const uint8_t pattern[3] = {0xAA, 0xBB, 0xCC};
             return BT_VSC_LeMetaRemoveZoneMonitorEntry(pattern, 3, nullptr);
         },
         cat({{0xBB, 0xFD, 0x33, 0xAA, 0xBB, 0xCC}, Piece::zeros(19), {0xFF, 0xFF, 0xFF}, Piece::zeros(18), kOnes8})},
        {"LeMetaResetZoneMonitorFeature", [] { return BT_VSC_LeMetaResetZoneMonitorFeature(nullptr); },
         cat({{0xD9, 0xFD, 0x08}, kOnes8})},
        {"LeMetaAdvMatchingRule add", [] {
             static const uint8_t pattern[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
             static const uint8_t mask[3] = {0xFF, 0xFE, 0xFD};
             return BT_VSC_LeMetaAdvMatchingRule(pattern, 5, mask, 3, 7, 8, 1, 0, 0, nullptr);
         },
         cat({{0xD7, 0xFD, 0x39, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05}, Piece::zeros(17), {0xFF, 0xFE, 0xFD},
              Piece::zeros(19), {0x07, 0x08, 0x00, 0x00}, kOnes8})},
        {"LeMetaAdvMatchingRule remove", [] {
             static const uint8_t pattern[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
             static const uint8_t mask[3] = {0xFF, 0xFE, 0xFD};
             return BT_VSC_LeMetaAdvMatchingRule(pattern, 5, mask, 3, 7, 8, 0, 0, 0, nullptr);
         },
         cat({{0xD6, 0xFD, 0x37, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05}, Piece::zeros(17), {0xFF, 0xFE, 0xFD},
              Piece::zeros(19), {0x07, 0x08}, kOnes8})},
        {"LeMetaResetAdvMatchingRules", [] { return BT_VSC_LeMetaResetAdvMatchingRules(nullptr); },
         cat({{0xB2, 0xFD, 0x08}, kOnes8})},
        {"LeMetaEnableAsymmetricLatency", [] { return BT_VSC_LeMetaEnableAsymmetricLatency(3, nullptr); },
         {0xBE, 0xFD, 0x04, 0xFF, 0xFF, 0x03, 0x02}},
        {"LeMetaAddToWhitelist", [] {
             static const ZB_VSC_ACCEPT_LIST_ENTRY entry = {kPeer, {1, 2, 3, 4, 5, 0x0106}, 0};
             return BT_VSC_LeMetaAddToWhitelist(&entry, nullptr);
         },
         {0xFE, 0xFE, 0x13, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00,
          0x05, 0x00, 0x06, 0x01}},
        {"LeCreateExtAdvInstance", [] {
             static const uint8_t typed[7] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
             return BT_VSC_LeCreateExtAdvInstance(typed, nullptr);
         },
         {0x3A, 0xFD, 0x07, 0x01, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"LeRemoveExtAdvInstance", [] { return BT_VSC_LeRemoveExtAdvInstance(2, nullptr); }, {0x3B, 0xFD, 0x01, 0x02}},
        {"LeSetExtAdvInstParams", [] { return BT_VSC_LeSetExtAdvInstParams(1, 0x00A0, 0x00F0, 0, 7, 0, nullptr); },
         {0x3C, 0xFD, 0x08, 0x01, 0xA0, 0x00, 0xF0, 0x00, 0x00, 0x07, 0x00}},
        {"LeSetExtAdvInstData 40 bytes", [] {
             static uint8_t data[40];
             for (uint8_t i = 0; i < 40; ++i) data[i] = i;
             return BT_VSC_LeSetExtAdvInstData(2, 40, data, nullptr);
         },
         [] {
             Bytes b{0x3D, 0xFD, 0x21, 0x02, 0x1F};
             const Bytes data = counting(0, 31);
             b.insert(b.end(), data.begin(), data.end());
             return b;
         }()},
        {"LeSetExtScanRspData", [] {
             static const uint8_t data[2] = {0x05, 0x06};
             return BT_VSC_LeSetExtScanRspData(1, 2, data, nullptr);
         },
         cat({{0x3E, 0xFD, 0x21, 0x01, 0x02, 0x05, 0x06}, Piece::zeros(29)})},
        {"LeSetExtAdvInstEnable", [] { return BT_VSC_LeSetExtAdvInstEnable(1, 1, 0x01020304, 9, nullptr); },
         {0x3F, 0xFD, 0x07, 0x01, 0x01, 0x04, 0x03, 0x02, 0x01, 0x09}},
        {"LeSetExtAdvInstAddress", [] {
             static const uint8_t typed[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
             return BT_VSC_LeSetExtAdvInstAddress(1, typed, nullptr);
         },
         {0x41, 0xFD, 0x08, 0x01, 0x00, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"EnableExtendedDuplicateFilter: value low byte first",
         [] { return BT_VSC_EnableExtendedDuplicateFilter(1, 0x0102, nullptr); },
         {0xC0, 0xFD, 0x06, 0x02, 0x01, 0x01, 0xFF, 0xFF, 0xFF}},
        {"SetBadCompanyIdForLe2m 1", [] { return BT_VSC_SetBadCompanyIdForLe2m(1, nullptr); },
         {0x80, 0xFD, 0x09, 0x01, 0x59, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"SetBadCompanyIdForLe2m 0", [] { return BT_VSC_SetBadCompanyIdForLe2m(0, nullptr); },
         cat({{0x80, 0xFD, 0x09, 0x00}, Piece::zeros(8)})},
        {"SetBadCompanyIdForLe2m 6 (slot): the count as given, four identifiers", [] {
             static const uint16_t list[6] = {1, 2, 3, 4, 5, 6};
             return ZB_VSC_FUNCTIONS.SetBadCompanyIdForLe2m(6, list, nullptr);
         },
         {0x80, 0xFD, 0x09, 0x06, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}},
        {"SetConnectionDescriptor", [] { return BT_VSC_SetConnectionDescriptor(gLe, 5, 8, nullptr); },
         {0xC2, 0xFF, 0x09, 0x01, 0x41, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x00}},
    };
    checkRows(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(QmxBuilderTest, ZonePatternsAreCutAt21Bytes) {
    static uint8_t pattern[30];
    for (uint8_t i = 0; i < 30; ++i) pattern[i] = uint8_t(0xA0 + i);
    // The entry point refuses such a pattern; the encoder itself caps it.
    EXPECT_EQ(BT_VSC_LeMetaAddZoneMonitorEntry(pattern, 30, 5, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_VSC_FUNCTIONS.LeMetaAddZoneMonitorEntry(pattern, 30, 5, nullptr), ZB_OK);
    Bytes expected{0xE0, 0xFD, 0x34};
    const Bytes first = counting(0xA0, 21);
    expected.insert(expected.end(), first.begin(), first.end());
    expected.push_back(0x00);  // the pattern field's last byte
    expected.insert(expected.end(), 21, 0xFF);
    expected.push_back(0x05);
    expected.insert(expected.end(), 8, 0xFF);
    EXPECT_EQ(takeSent(), (std::vector<Bytes>{expected}));
}

const uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
ZB_HCI_CONNECTION* gAcl = nullptr;  // handle 0x000B, at kAddr
ZB_HCI_CONNECTION* gLe2 = nullptr;  // handle 0x0102

TEST_F(QmxBuilderTest, LinkAudioPowerAndCoexistence) {
    gAcl = hci_event_test::connectedAcl(kAddr, 0x000B);
    gLe2 = hci_event_test::connectedLe(0x78, 0x0102);
    const Row rows[] = {
        {"Select300KhzDeviation: handle low byte first", [] { return BT_VSC_Select300KhzDeviation(gLe2, 1, nullptr); },
         {0xA6, 0xFF, 0x03, 0x02, 0x01, 0x01}},
        {"SetNumCompletedPktThreshold 4", [] { return BT_VSC_SetNumCompletedPktThreshold(4, nullptr); },
         {0x7D, 0xFD, 0x05, 0xFF, 0xFF, 0x04, 0xFF, 0xFF}},
        {"IgnoreFec", [] { return BT_VSC_IgnoreFec(1, kAddr, nullptr); }, {0x68, 0xFD, 0x03, 0x01, 0x0B, 0x00}},
        {"SelectCountryCode: the first code byte alone",
         [] { return BT_VSC_SelectCountryCode(1, 0x55, 0x53, nullptr); }, {0x31, 0xFD, 0x01, 0x55}},
        {"SetHiPrioRssi 60", [] { return BT_VSC_SetHiPrioRssi(60, nullptr); }, {0x57, 0xFD, 0x01, 0xC4}},
        {"RemoteApWriteLocalState", [] { return BT_VSC_RemoteApWriteLocalState(1, nullptr); },
         {0xA0, 0xFD, 0x02, 0x01, 0x00}},
        {"WriteHiPrioConn", [] {
             uint32_t set = 0;
             return BT_VSC_WriteHiPrioConn(kAddr, 1, 1, &set, nullptr);
         },
         {0x29, 0xFE, 0x03, 0x0B, 0x00, 0x01}},
        {"LteVsc", [] { return BT_VSC_LteVsc(3, nullptr); }, {0x9D, 0xFF, 0x01, 0x03}},
        {"EnableWbs", [] { return BT_VSC_EnableWbs(1, kAddr, nullptr); },
         {0x11, 0xFE, 0x07, 0x01, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"WritePcmParam 2", [] { return BT_VSC_WritePcmParam(2, nullptr); },
         {0x10, 0xFE, 0x06, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"WritePcmParam 0", [] { return BT_VSC_WritePcmParam(0, nullptr); },
         {0x10, 0xFE, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ReadRawRssi", [] { return BT_VSC_ReadRawRssi(kAddr, nullptr); }, {0xFC, 0xFD, 0x02, 0x0B, 0x00}},
        {"LinkQualStats", [] { return BT_VSC_LinkQualStats(kAddr, 1, 0x0102, 3, 4, 5, nullptr); },
         {0x0E, 0xFF, 0x0C, 0x0B, 0x00, 0x01, 0x00, 0x02, 0x01, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00}},
        {"DelayedHostWake", [] { return BT_VSC_DelayedHostWake(0x01F4, nullptr); }, {0x94, 0xFD, 0x02, 0xF4, 0x01}},
        {"FactoryCalReadTable 145", [] { return BT_VSC_FactoryCalReadTable(145, nullptr); }, {0x25, 0xFD, 0x00}},
        {"FactoryCalReadTable 147", [] { return BT_VSC_FactoryCalReadTable(147, nullptr); }, {0x27, 0xFD, 0x00}},
        {"FactoryCalReadTable 150", [] { return BT_VSC_FactoryCalReadTable(150, nullptr); }, {0x2C, 0xFD, 0x01, 0x02}},
        {"FactoryCalReadTable 159", [] { return BT_VSC_FactoryCalReadTable(159, nullptr); }, {0x2E, 0xFD, 0x01, 0x05}},
        {"FactoryCalReadTable 161", [] { return BT_VSC_FactoryCalReadTable(161, nullptr); }, {0x2E, 0xFD, 0x01, 0x06}},
        {"FactoryCalReadTable 162", [] { return BT_VSC_FactoryCalReadTable(162, nullptr); }, {0x2E, 0xFD, 0x01, 0x07}},
        {"FactoryCalReadTable 165", [] { return BT_VSC_FactoryCalReadTable(165, nullptr); }, {0x20, 0xFD, 0x01, 0x02}},
        {"WriteLinkConfig", [] { return BT_VSC_WriteLinkConfig(kAddr, 1, 2, 3, nullptr); },
         {0xFC, 0xFE, 0x05, 0x0B, 0x00, 0x01, 0x02, 0x03}},
        {"EnableLmpRouting", [] { return BT_VSC_EnableLmpRouting(1, nullptr); }, {0x68, 0xFF, 0x02, 0x01, 0x01}},
        {"EnableAudioStatistics", [] { return BT_VSC_EnableAudioStatistics(gAcl, 0x0102, 3, nullptr); },
         {0x67, 0xFF, 0x06, 0x0B, 0x00, 0x02, 0x01, 0x03, 0x00}},
        {"EnableHighPower", [] { return BT_VSC_EnableHighPower(kAddr, 1, 2, 3, 4, nullptr); },
         {0x28, 0xFD, 0x06, 0x01, 0x0B, 0x00, 0x02, 0x03, 0x04}},
        {"ConfigPageScanResponse", [] { return BT_VSC_ConfigPageScanResponse(1, nullptr); },
         {0x6C, 0xFD, 0x02, 0x01, 0x00}},
        {"HdrControl", [] { return BT_VSC_HdrControl(1, nullptr); }, {0xF3, 0xFD, 0x01, 0x01}},
        {"ReadPropLocalFeatures", [] { return BT_VSC_ReadPropLocalFeatures(nullptr); }, {0xA3, 0xFF, 0x00}},
        {"ReadPropRemoteFeatures", [] { return BT_VSC_ReadPropRemoteFeatures(0x000B, nullptr); },
         {0xA4, 0xFF, 0x02, 0x0B, 0x00}},
        {"HdrChangeConnPktType", [] { return BT_VSC_HdrChangeConnPktType(0x000B, 0x01020304, nullptr); },
         {0x91, 0xFF, 0x06, 0x0B, 0x00, 0x04, 0x03, 0x02, 0x01}},
        {"BrindleEnable", [] { return BT_VSC_BrindleEnable(gAcl, 0x0102, 1, nullptr); },
         {0x62, 0xFF, 0x05, 0x0B, 0x00, 0x02, 0x01, 0x01}},
        {"SetMwsCoexRxGainMode", [] { return BT_VSC_SetMwsCoexRxGainMode(2, nullptr); }, {0xAA, 0xFF, 0x01, 0x02}},
        {"SetBidirectionalMaxPowerMode", [] { return BT_VSC_SetBidirectionalMaxPowerMode(gAcl, 1, nullptr); },
         {0x34, 0xFD, 0x03, 0x0B, 0x00, 0x01}},
        {"SetEncryptionKeySize 7", [] { return BT_VSC_SetEncryptionKeySize(7, nullptr); },
         {0x25, 0xFF, 0x03, 0x10, 0x10, 0x07}},
    };
    checkRows(rows, sizeof rows / sizeof rows[0]);
}

uint32_t gSettings = 0;
void settingsCb(ZB_STATUS s, uint8_t v) { gSettings = (uint32_t(s) << 8) | v; }
bool gCountryAnswered = false;
void countryCb(ZB_STATUS s, const uint8_t*, uint8_t n) { gCountryAnswered = s == ZB_OK && n == 0; }

TEST_F(QmxBuilderTest, LinkGroupChecksAndAnswersWithoutACommand) {
    EXPECT_EQ(BT_VSC_SetNumCompletedPktThreshold(5, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // A table without a command of its own is refused rather than sent as OCF 0.
    EXPECT_EQ(BT_VSC_FactoryCalReadTable(160, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(BT_VSC_FactoryCalReadTable(144, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    gSettings = 0xFFFF;
    EXPECT_EQ(BT_VSC_ReadBtSettings(settingsCb), ZB_OK);
    EXPECT_EQ(gSettings, 1u) << "status 0, settings 1, at once";
    gCountryAnswered = false;
    EXPECT_EQ(BT_VSC_SelectCountryCode(0, 0x55, 0x53, countryCb), ZB_OK);
    EXPECT_TRUE(gCountryAnswered) << "nothing to send: answered at once";
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    EXPECT_EQ(ZB_VSC_FUNCTIONS.EnableHighPower(other, 1, 2, 3, 4, nullptr), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(ZB_VSC_FUNCTIONS.WriteHiPrioConn(other, 1, nullptr), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_TRUE(vsc_test::logLineHas("VSC Error", "status=ZB_DEVMGR_NO_CONNECTION)"));
    EXPECT_TRUE(takeSent().empty());
    ZB_ByteStream bs;
    EXPECT_EQ(ZB_VSC_CreateCommand(&bs), ZB_OK) << "the layer stays free";
}

Bytes mask32() { return counting(0x40, 32); }

TEST_F(QmxBuilderTest, StatisticsTraceAndDebug) {
    const Row rows[] = {
        {"GetQrmDataEvent", [] { return BT_VSC_GetQrmDataEvent(3, nullptr); }, {0x74, 0xFF, 0x01, 0x03}},
        {"ReadDetailedProfileStats", [] { return BT_VSC_ReadDetailedProfileStats(nullptr); }, {0xE6, 0xFF, 0x00}},
        {"ClearDetailedProfileStats", [] { return BT_VSC_ClearDetailedProfileStats(nullptr); }, {0xE8, 0xFF, 0x00}},
        {"ReadTransportSwitchStats", [] { return BT_VSC_ReadTransportSwitchStats(nullptr); }, {0xA4, 0xFD, 0x00}},
        {"ClearTransportSwitchStats", [] { return BT_VSC_ClearTransportSwitchStats(nullptr); }, {0xA5, 0xFD, 0x00}},
        {"SetTraceMode 3", [] { return BT_VSC_SetTraceMode(3, nullptr); }, {0xF0, 0xFF, 0x03, 0xFF, 0x01, 0x03}},
        {"SetTraceLevel", [] { return BT_VSC_SetTraceLevel(2, nullptr); }, cat({{0x94, 0xFF, 0x09, 0x02}, Piece::zeros(8)})},
        {"SetPhyTraceLevel", [] { return BT_VSC_SetPhyTraceLevel(4, nullptr); },
         cat({{0x95, 0xFF, 0x09, 0x04}, Piece::zeros(8)})},
        {"SetTraceMask: the mask, then FF", [] {
             static const Bytes m = mask32();
             return BT_VSC_SetTraceMask(m.data(), nullptr);
         },
         [] {
             Bytes b{0x7A, 0xFD, 0x21};
             const Bytes m = mask32();
             b.insert(b.end(), m.begin(), m.end());
             b.push_back(0xFF);
             return b;
         }()},
        {"SetPhyTraceMask: the mask, then eight zeros", [] {
             static const Bytes m = mask32();
             return BT_VSC_SetPhyTraceMask(m.data(), nullptr);
         },
         [] {
             Bytes b{0x96, 0xFF, 0x28};
             const Bytes m = mask32();
             b.insert(b.end(), m.begin(), m.end());
             b.insert(b.end(), 8, 0x00);
             return b;
         }()},
        {"SetCaptureTimeout", [] { return BT_VSC_SetCaptureTimeout(0x1234, nullptr); },
         cat({{0x97, 0xFF, 0x0C, 0x34, 0x12, 0x00, 0x00}, Piece::zeros(8)})},
        {"TriggerCapture", [] { return BT_VSC_TriggerCapture(0x01020304, nullptr); },
         {0xF2, 0xFF, 0x04, 0x04, 0x03, 0x02, 0x01}},
        {"GeneralDebug 0x0123", [] {
             static const uint8_t bytes[3] = {0x0A, 0x0B, 0x0C};
             return BT_VSC_GeneralDebug(0x0123, bytes, 3, nullptr);
         },
         {0x23, 0xFD, 0x03, 0x0A, 0x0B, 0x0C}},
        {"GeneralDebug 0xFC05", [] { return BT_VSC_GeneralDebug(0xFC05, nullptr, 0, nullptr); }, {0x05, 0xFC, 0x00}},
    };
    checkRows(rows, sizeof rows / sizeof rows[0]);
    // Missing bytes are refused rather than read.
    EXPECT_EQ(BT_VSC_SetTraceMask(nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(BT_VSC_GeneralDebug(0x0123, nullptr, 3, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(QmxBuilderTest, TapToBugdeskSwitchesTheControllersProblemReports) {
    const size_t logStart = hci_event_test::logText().size();
    Bytes report{0x00, 0x19, 0x00, 0x00};
    const std::string reason = "controller assert in scheduler";  // 30 characters
    report.insert(report.end(), reason.begin(), reason.end());
    vendorEvent(report);
    EXPECT_TRUE(hci_event_test::logHas("Unhandled Vendor Specific Event: 0x00001900"));
    static int calls = 0;
    calls = 0;
    EXPECT_EQ(BT_VSC_EnableTapToBugdesk(1, [](ZB_STATUS s) { calls += s == ZB_OK ? 1 : 100; }), ZB_OK);
    EXPECT_EQ(calls, 1) << "answered at once";
    EXPECT_TRUE(takeSent().empty());
    static std::vector<std::string> notified;
    notified.clear();
    ZB_Customization_SetNotifyCallback([](uint32_t kind, const char* text, uint32_t id, const char* name,
                                          const char* scope) -> int32_t {
        notified.push_back(std::to_string(kind) + "|" + text + "|" + std::to_string(id) + "|" + name + "|" + scope);
        return 0;
    });
    vendorEvent(report);
    // The reason's first 29 characters, with the tracker's component.
    EXPECT_EQ(notified, std::vector<std::string>{"1|controller assert in schedule|421337|Bluetooth Controller Firmware|All"});
    // Only the low byte of the switch counts: 0x100 turns the reports off.
    EXPECT_EQ(BT_VSC_EnableTapToBugdesk(static_cast<uint8_t>(0x100), nullptr), ZB_OK);
    vendorEvent(report);
    ZB_Customization_SetNotifyCallback(nullptr);
    EXPECT_EQ(notified.size(), 1u);
    const std::string log = hci_event_test::logText();
    size_t unhandled = 0;
    for (size_t at = log.find("Unhandled Vendor Specific Event: 0x00001900", logStart); at != std::string::npos;
         at = log.find("Unhandled Vendor Specific Event: 0x00001900", at + 1))
        ++unhandled;
    EXPECT_EQ(unhandled, 2u);
}

ZB_STATUS gAnswered = ZB_STATUS_NONE;
void answered(ZB_STATUS s) { gAnswered = s; }

TEST_F(QmxBuilderTest, ChecksAndAnswersWithoutACommand) {
    EXPECT_EQ(BT_VSC_LeNumOfCompletedPkt(255, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    gAnswered = ZB_STATUS_NONE;
    EXPECT_EQ(BT_VSC_LeMetaAdvPcfServiceUuidClear(answered), ZB_OK);
    EXPECT_EQ(gAnswered, ZB_OK) << "answered at once";
    EXPECT_EQ(BT_VSC_LeMetaAdvPcfServiceUuidClear(nullptr), ZB_OK);
    EXPECT_TRUE(takeSent().empty());
    const int before = hci_event_test::gSoftAsserts;
    static const uint8_t uuid[4] = {1, 2, 3, 4};
    ASSERT_EQ(BT_VSC_LeMetaAdvPcfServiceUuid(uuid, 4, 1, nullptr), ZB_OK);
    EXPECT_EQ(takeSent(), (std::vector<Bytes>{cat({{0xE6, 0xFD, 0x10, 0x00, 0x02, 0x02, 0x00, 0x04, 0x03, 0x02, 0x01},
                                                   kOnes8})}));
    EXPECT_GT(hci_event_test::gSoftAsserts, before);
}

} // namespace
