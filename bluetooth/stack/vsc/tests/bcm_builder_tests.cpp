// The first family's builders: the bytes each writes, written out here from
// the command tables, and the template's filled and empty slots.
#include <gtest/gtest.h>

#include <initializer_list>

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

// Bytes of several pieces, zero runs written as their count.
struct Piece {
    Bytes bytes;
    Piece(std::initializer_list<uint8_t> b) : bytes(b) {}
    static Piece zeros(size_t n) {
        Piece p{};
        p.bytes.assign(n, 0);
        return p;
    }
};
Bytes cat(std::initializer_list<Piece> pieces) {
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}
Bytes command(uint16_t opcode, const Bytes& params) { return vsc_test::wire(opcode, params); }

struct Row {
    const char* name;
    ZB_STATUS (*send)();
    Bytes expected;  // the whole command
};

class BcmBuilderTableTest : public BcmBuilderTest {
protected:
    void SetUp() override {
        BcmBuilderTest::SetUp();
        gAcl = connectedAcl(kAddr, 0x000B);
        gLe = hci_event_test::connectedLe(0x77, 0x0041);
        gLe->le.interval = 24;
    }
    void check(const Row* rows, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const Row& r = rows[i];
            ASSERT_EQ(r.send(), ZB_OK) << r.name;
            EXPECT_EQ(takeSent(), (std::vector<Bytes>{r.expected})) << r.name;
            // Answer it, so the next command may go out; an LE meta answer
            // echoes its sub-operation.
            complete(uint16_t(r.expected[0] | r.expected[1] << 8), 0x00, {r.expected[3], 0x00, 0x00});
        }
    }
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

TEST(BcmTemplate, FillsTheFamilysSlotsAndLeavesTheOthersEmpty) {
    // Operations of the second family alone.
    const size_t secondOnly[] = {29, 46, 81, 96, 97, 98, 99, 100, 101, 104, 106, 112, 115, 119,
                                 124, 125, 126, 127, 128, 129, 130, 131, 132};
    for (size_t slot : secondOnly) EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, slot)) << slot;
    // The builders there are so far.
    const size_t built[] = {// controller settings group
                            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                            25, 26, 27, 68, 92, 94, 118,
                            // LE meta group
                            30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 47, 48, 49, 50};
    for (size_t slot : built) EXPECT_TRUE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, slot)) << slot;
    EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_BcmTemplate, 133));
}

TEST(QmxTemplate, HasNoOperationYet) {
    for (size_t slot = 0; slot < ZB_VSC_SLOT_COUNT; ++slot)
        EXPECT_FALSE(ZB_VSC_SlotFilled(&ZB_VSC_QmxTemplate, slot)) << slot;
}

} // namespace
