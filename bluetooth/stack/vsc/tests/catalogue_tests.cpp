// The entry points: their argument checks and conversions, the empty-slot
// answer, and the high-priority requester set. The slots are stand-ins that
// record what reached them.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/stack/vsc/tests/vsc_test_support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

using hci_event_test::connectedAcl;
using hci_event_test::connectedLe;
using hci_event_test::logHas;

const uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kOther[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// What the last stand-in slot received.
struct SlotCall {
    int calls = 0;
    ZB_HCI_CONNECTION* connection = nullptr;
    uint16_t handle = 0;
    uint8_t byte = 0;
    uint8_t length = 0;
    const void* pointer = nullptr;
    uint8_t address[6] = {};
};
SlotCall gCall;
ZB_STATUS gSlotAnswer = ZB_OK;

ZB_STATUS slotConnectionByte(ZB_HCI_CONNECTION* c, uint8_t v, BT_VSC_StatusCb) {
    ++gCall.calls;
    gCall.connection = c;
    gCall.byte = v;
    return gSlotAnswer;
}
ZB_STATUS slotByteConnection(uint8_t v, ZB_HCI_CONNECTION* c, BT_VSC_StatusCb cb) { return slotConnectionByte(c, v, cb); }
ZB_STATUS slotHandleByte(uint16_t h, uint8_t v, BT_VSC_StatusCb) {
    ++gCall.calls;
    gCall.handle = h;
    gCall.byte = v;
    return gSlotAnswer;
}
ZB_STATUS slotRssiHistory(ZB_HCI_CONNECTION* c, uint8_t, uint8_t count, BT_VSC_StatusCb cb) {
    return slotConnectionByte(c, count, cb);
}
ZB_STATUS slotPatternByte(const uint8_t* p, uint8_t length, uint8_t, BT_VSC_StatusCb) {
    ++gCall.calls;
    gCall.pointer = p;
    gCall.length = length;
    return gSlotAnswer;
}
ZB_STATUS slotPattern(const uint8_t* p, uint8_t length, BT_VSC_StatusCb cb) { return slotPatternByte(p, length, 0, cb); }
ZB_STATUS slotMatchingRule(const uint8_t* p, uint8_t pl, const uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                           uint8_t, BT_VSC_StatusCb cb) {
    return slotPatternByte(p, pl, 0, cb);
}
ZB_STATUS slotLinkAddress(ZB_HCI_CONNECTION* c, const uint8_t* address, BT_VSC_StatusCb) {
    ++gCall.calls;
    gCall.connection = c;
    std::memcpy(gCall.address, address, 6);
    return gSlotAnswer;
}
ZB_STATUS slotAddressFlag(const uint8_t* address, uint8_t high, BT_VSC_StatusCb) {
    ++gCall.calls;
    std::memcpy(gCall.address, address, 6);
    gCall.byte = high;
    return gSlotAnswer;
}
uint16_t gCompanies[4];
ZB_STATUS slotCompanies(uint8_t count, const uint16_t* list, BT_VSC_StatusCb) {
    ++gCall.calls;
    gCall.length = count;
    gCall.pointer = list;
    if (list != nullptr) std::memcpy(gCompanies, list, sizeof gCompanies);
    return gSlotAnswer;
}
ZB_STATUS slotFlag(uint8_t flag, BT_VSC_StatusCb) {
    ++gCall.calls;
    gCall.byte = flag;
    return gSlotAnswer;
}

class VscCatalogueTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        gCall = {};
        gSlotAnswer = ZB_OK;
        auto& t = ZB_VSC_FUNCTIONS;
        t.Select300KhzDeviation = slotConnectionByte;
        t.IgnoreFec = slotByteConnection;
        t.LeMetaConnRssiHistory = slotRssiHistory;
        t.LeMetaAddZoneMonitorEntry = slotPatternByte;
        t.LeMetaRemoveZoneMonitorEntry = slotPattern;
        t.LeMetaAdvMatchingRule = slotMatchingRule;
        t.SetScoPath = slotPattern;
        t.WriteLeRemotePublicAddr = slotLinkAddress;
        t.WriteHiPrioConn = slotAddressFlag;
        t.WriteHiPrioLeConn = slotHandleByte;
        t.SetBadCompanyIdForLe2m = slotCompanies;
        t.SetLeTransportSwitchWorkaround = slotFlag;
    }
};

TEST_F(VscCatalogueTest, MissingArgumentsAnswer101WithoutCallingTheSlot) {
    const uint8_t block[4] = {1, 2, 3, 4};
    ZB_VSC_ACCEPT_LIST_ENTRY noAddress = {};
    const ZB_STATUS answers[] = {
        BT_VSC_SetScoPath(nullptr, 5, nullptr),
        BT_VSC_LeMetaAddZoneMonitorEntry(nullptr, 1, 0, nullptr),
        BT_VSC_LeMetaAddZoneMonitorEntry(block, 22, 0, nullptr),
        BT_VSC_LeMetaRemoveZoneMonitorEntry(block, 22, nullptr),
        BT_VSC_LeMetaAdvMatchingRule(block, 4, nullptr, 0, 0, 0, 1, 0, 0, nullptr),
        BT_VSC_LeMetaAdvMatchingRule(nullptr, 4, block, 4, 0, 0, 1, 0, 0, nullptr),
        BT_VSC_LeMetaAdvMatchingRule(block, 3, block, 4, 0, 0, 1, 0, 0, nullptr),  // mask longer than pattern
        BT_VSC_LeMetaAdvMatchingRule(block, 23, block, 4, 0, 0, 1, 0, 0, nullptr),
        BT_VSC_LeMetaAddIrkToList(0, kAddr, nullptr, 16, nullptr),
        BT_VSC_LeMetaAddIrkToList(0, nullptr, block, 16, nullptr),
        BT_VSC_LeMetaRemoveIrkFromList(0, nullptr, nullptr),
        BT_VSC_LeMetaAdvPcfServiceUuid(nullptr, 16, 1, nullptr),
        BT_VSC_LeMetaAddToWhitelist(nullptr, nullptr),
        BT_VSC_LeMetaAddToWhitelist(&noAddress, nullptr),
        BT_VSC_SetAntennaPreference(nullptr, nullptr),
        BT_VSC_AntennaDiversity(nullptr, nullptr),
        BT_VSC_DiversityAfhMaps(nullptr, nullptr),
        BT_VSC_DiversityCellCoex(nullptr, nullptr),
        BT_VSC_LteEnableWci2(nullptr, 2, nullptr),
        BT_VSC_LteTriggerWci2(nullptr, 2, nullptr),
        BT_VSC_BtSync(nullptr, 10, nullptr),
        BT_VSC_LeSetDataLength(nullptr, 251, 2120, 251, 2120, nullptr),
        BT_VSC_IgnoreFec(1, nullptr, nullptr),
        BT_VSC_ReadRawRssi(nullptr, nullptr),
        BT_VSC_WriteLeRemotePublicAddr(nullptr, nullptr),
        BT_VSC_WriteHiPrioConn(nullptr, 1, 1, nullptr, nullptr),
    };
    for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i)
        EXPECT_EQ(answers[i], ZB_STATUS_INVALID_PARAMETERS) << "case " << i;
    EXPECT_EQ(gCall.calls, 0);
    EXPECT_FALSE(vsc_test::loggedFailure("ZB_STATUS_INVALID_PARAMETERS")) << "failed checks are not logged";
}

TEST_F(VscCatalogueTest, LinksAreCheckedAndConverted) {
    ZB_HCI_CONNECTION* acl = connectedAcl(kAddr, 0x000B);
    ZB_HCI_CONNECTION* le = connectedLe(0x77, 0x0040);
    ASSERT_NE(acl, nullptr);
    ASSERT_NE(le, nullptr);
    // An ACL record is no LE link, and an address without ACL link has none.
    EXPECT_EQ(BT_VSC_Select300KhzDeviation(acl, 1, nullptr), ZB_STATUS_NOT_CONNECTED);
    EXPECT_EQ(BT_VSC_Select300KhzDeviation(nullptr, 1, nullptr), ZB_STATUS_NOT_CONNECTED);
    EXPECT_EQ(BT_VSC_IgnoreFec(1, kOther, nullptr), ZB_DEVMGR_NO_CONNECTION);
    EXPECT_EQ(gCall.calls, 0);

    EXPECT_EQ(BT_VSC_Select300KhzDeviation(le, 1, nullptr), ZB_OK);
    EXPECT_EQ(gCall.connection, le);
    EXPECT_EQ(BT_VSC_IgnoreFec(3, kAddr, nullptr), ZB_OK);
    EXPECT_EQ(gCall.connection, acl);
    EXPECT_EQ(gCall.byte, 3);
    EXPECT_EQ(BT_VSC_WriteHiPrioLeConn(le, 9, nullptr), ZB_OK);
    EXPECT_EQ(gCall.handle, 0x0040);
    EXPECT_EQ(gCall.calls, 3);
}

TEST_F(VscCatalogueTest, RssiHistoryCountsConnectionEvents) {
    ZB_HCI_CONNECTION* le = connectedLe(0x77, 0x0040);
    const struct {
        uint16_t interval;
        uint32_t span;
        uint8_t count;
        bool softAssert;
    } cases[] = {
        {24, 1000, 41, false},
        {24, 23, 0, false},
        {0, 1000, 127, true},       // no interval known
        {1, 300, 300 & 0xFF, true},  // more events than a byte holds
    };
    for (const auto& c : cases) {
        le->le.interval = c.interval;
        const int before = hci_event_test::gSoftAsserts;
        ASSERT_EQ(BT_VSC_LeMetaConnRssiHistory(le, 1, c.span, nullptr), ZB_OK);
        EXPECT_EQ(gCall.byte, c.count) << c.interval << " " << c.span;
        EXPECT_EQ(hci_event_test::gSoftAsserts > before, c.softAssert);
    }
}

TEST_F(VscCatalogueTest, PatternLimits) {
    uint8_t pattern[22] = {};
    EXPECT_EQ(BT_VSC_LeMetaAddZoneMonitorEntry(pattern, 21, 0, nullptr), ZB_OK);
    EXPECT_EQ(gCall.length, 21);
    EXPECT_EQ(BT_VSC_LeMetaAdvMatchingRule(pattern, 22, pattern, 22, 0, 0, 1, 0, 0, nullptr), ZB_OK);
    EXPECT_EQ(BT_VSC_SetScoPath(pattern, 5, nullptr), ZB_OK);
    EXPECT_EQ(gCall.pointer, pattern);
    EXPECT_EQ(gCall.length, 5);
}

TEST_F(VscCatalogueTest, RemotePublicAddressNeedsAPublicPeer) {
    ZB_HCI_CONNECTION* le = connectedLe(0x77, 0x0040);
    const uint8_t identity[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x77};
    EXPECT_EQ(BT_VSC_WriteLeRemotePublicAddr(identity, nullptr), ZB_OK);
    EXPECT_EQ(gCall.connection, le);
    EXPECT_EQ(0, std::memcmp(gCall.address, identity, 6));
    EXPECT_EQ(BT_VSC_WriteLeRemotePublicAddr(kOther, nullptr), ZB_STATUS_NOT_CONNECTED);
    // A random peer address is refused with a log.
    le->le.addr[0] = 1;
    EXPECT_EQ(BT_VSC_WriteLeRemotePublicAddr(identity, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_TRUE(vsc_test::loggedFailure("ZB_STATUS_INVALID_PARAMETERS"));
    // Clearing sends six zero bytes as the address.
    gCall.address[0] = 0xEE;
    EXPECT_EQ(BT_VSC_ClearLeRemotePublicAddr(le, nullptr), ZB_OK);
    EXPECT_EQ(gCall.address[0], 0);
    EXPECT_EQ(BT_VSC_ClearLeRemotePublicAddr(nullptr, nullptr), ZB_STATUS_NOT_CONNECTED);
}

TEST_F(VscCatalogueTest, HighPriorityRequestersTellTheControllerOnlyOfEmptyAndNonEmpty) {
    ZB_HCI_CONNECTION* acl = connectedAcl(kAddr, 0x000B);
    constexpr uint32_t A = 0x1, B = 0x4;
    uint32_t set = 0xFFFF;
    const struct {
        uint32_t requester;
        uint8_t high;
        ZB_STATUS answer;
        uint32_t set;
        int calls;
    } steps[] = {
        {A, 0, BT_VSC_HI_PRIO_UNCHANGED, 0, 0},  // low while already empty
        {A, 1, ZB_OK, A, 1},
        {B, 1, BT_VSC_HI_PRIO_UNCHANGED, A | B, 1},
        {A, 0, BT_VSC_HI_PRIO_UNCHANGED, B, 1},
        {B, 0, ZB_OK, 0, 2},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(BT_VSC_WriteHiPrioConn(kAddr, s.requester, s.high, &set, nullptr), s.answer);
        EXPECT_EQ(set, s.set);
        EXPECT_EQ(acl->acl.hiPrioRequesters, s.set);
        EXPECT_EQ(gCall.calls, s.calls);
    }
    EXPECT_EQ(gCall.byte, 0) << "the last command clears the high flag";
    EXPECT_EQ(0, std::memcmp(gCall.address, kAddr, 6));
    EXPECT_FALSE(vsc_test::logLineHas("VSC failed", "")) << "3603 is an ordinary answer";
}

TEST_F(VscCatalogueTest, LastRequesterLeavingReleasesADeferredRoleSwitch) {
    ZB_HCI_CONNECTION* acl = connectedAcl(kAddr, 0x000B);
    uint32_t set = 0;
    ASSERT_EQ(BT_VSC_WriteHiPrioConn(kAddr, 2, 1, &set, nullptr), ZB_OK);
    acl->acl.role = ZB_HCI_ROLE_SLAVE;
    acl->acl.roleSwitchDeferred = 1;
    ASSERT_EQ(BT_VSC_WriteHiPrioConn(kAddr, 2, 0, &set, nullptr), ZB_OK);
    EXPECT_EQ(acl->acl.roleSwitchDeferred, 0);
    // A link without a handle yet is refused.
    ZB_HCI_CONNECTION* pending = connectedAcl(kOther, 0x000C);
    pending->lmHandle = ZB_HCI_NO_HANDLE;
    EXPECT_EQ(BT_VSC_WriteHiPrioConn(kOther, 2, 1, &set, nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(VscCatalogueTest, BadCompanyListIsSuppliedByTheEntryPoint) {
    ASSERT_EQ(BT_VSC_SetBadCompanyIdForLe2m(1, nullptr), ZB_OK);
    EXPECT_EQ(gCall.length, 1);
    EXPECT_EQ(gCompanies[0], 0x0059);
    EXPECT_EQ(gCompanies[1] | gCompanies[2] | gCompanies[3], 0);
    ASSERT_EQ(BT_VSC_SetBadCompanyIdForLe2m(0, nullptr), ZB_OK);
    EXPECT_EQ(gCall.pointer, nullptr);
}

TEST_F(VscCatalogueTest, TransportSwitchWorkaroundOnlyOnChipset9) {
    ZB_VSC_FUNCTIONS_TABLE mine = ZB_VSC_FUNCTIONS;
    ZB_VSC_SelectChipset(11, nullptr);
    ZB_VSC_FUNCTIONS = mine;
    EXPECT_EQ(BT_VSC_SetLeTransportSwitchWorkaround(1, nullptr), BT_VSC_NOT_IMPLEMENTED_ERROR);
    EXPECT_FALSE(vsc_test::loggedFailure("BT_VSC_NOT_IMPLEMENTED_ERROR")) << "silently";
    EXPECT_EQ(gCall.calls, 0);
    ZB_VSC_SelectChipset(9, nullptr);
    ZB_VSC_FUNCTIONS = mine;
    EXPECT_EQ(BT_VSC_SetLeTransportSwitchWorkaround(1, nullptr), ZB_OK);
    EXPECT_EQ(gCall.calls, 1);
}

TEST_F(VscCatalogueTest, SlotFailureIsLoggedAndReturned) {
    connectedAcl(kAddr, 0x000B);
    gSlotAnswer = BT_VSC_SEND_INPROGRESS_ERROR;
    EXPECT_EQ(BT_VSC_IgnoreFec(1, kAddr, nullptr), BT_VSC_SEND_INPROGRESS_ERROR);
    EXPECT_TRUE(vsc_test::loggedFailure("BT_VSC_SEND_INPROGRESS_ERROR"));
    // An empty slot answers 3601 with the same log.
    EXPECT_EQ(BT_VSC_ReadBtSettings(nullptr), BT_VSC_NOT_IMPLEMENTED_ERROR);
    EXPECT_TRUE(vsc_test::loggedFailure("BT_VSC_NOT_IMPLEMENTED_ERROR"));
}

TEST_F(VscCatalogueTest, EachFamilysOwnOperations) {
    ZB_VSC_SelectChipset(7, nullptr);
    EXPECT_EQ(BT_VSC_SetTraceMode(1, nullptr), BT_VSC_NOT_IMPLEMENTED_ERROR);
    ZB_VSC_SelectChipset(2000, nullptr);
    ZB_HCI_CONNECTION* le = connectedLe(0x77, 0x0040);
    EXPECT_EQ(BT_VSC_LeAudio(le, 1, 2, nullptr), BT_VSC_NOT_IMPLEMENTED_ERROR);
}

} // namespace
