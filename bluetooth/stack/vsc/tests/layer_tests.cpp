// The vendor command layer: chipset selection, the table, the one command
// buffer and its hand-over to HCI, registration and the vendor event path.
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

using hci_event_test::connectedAcl;
using hci_event_test::gTxAnswers;
using hci_event_test::logHas;
using vsc_test::Bytes;
using vsc_test::wire;

std::vector<ZB_STATUS> gStatuses;
void recordStatus(ZB_STATUS status) { gStatuses.push_back(status); }

class VscLayerTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        gStatuses.clear();
    }
};

const uint8_t kAddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

size_t filledSlots(const ZB_VSC_FUNCTIONS_TABLE& table) {
    size_t n = 0;
    for (size_t i = 0; i < ZB_VSC_SLOT_COUNT; ++i) n += ZB_VSC_SlotFilled(&table, i) ? 1 : 0;
    return n;
}

TEST_F(VscLayerTest, ChipsetIdSelectsTheFamily) {
    // Slot 2 is the first family's alone.
    const struct {
        uint32_t chipset;
        bool firstFamilySlot;
    } cases[] = {{0, true}, {9, true}, {1999, true}, {2000, false}, {3999, false}};
    for (const auto& c : cases) {
        ZB_VSC_SelectChipset(c.chipset, nullptr);
        EXPECT_EQ(ZB_VSC_GetChipsetId(), c.chipset);
        EXPECT_EQ(ZB_VSC_CurrentChipset(), c.chipset);
        EXPECT_EQ(ZB_VSC_SlotFilled(&ZB_VSC_FUNCTIONS, 2), c.firstFamilySlot) << c.chipset;
    }
}

TEST_F(VscLayerTest, InvalidChipsetLeavesEverySlotEmptyOnAFreshStart) {
    ZB_VSC_SelectChipset(4000, nullptr);
    EXPECT_TRUE(logHas("Invalid chipset 4000"));
    EXPECT_EQ(ZB_VSC_GetChipsetId(), 4000u);
    EXPECT_EQ(filledSlots(ZB_VSC_FUNCTIONS), 0u);
    EXPECT_EQ(BT_VSC_IgnoreFec(1, kAddr, recordStatus), ZB_DEVMGR_NO_CONNECTION) << "checks come first";
    connectedAcl(kAddr, 0x000B);
    EXPECT_EQ(BT_VSC_IgnoreFec(1, kAddr, recordStatus), BT_VSC_NOT_IMPLEMENTED_ERROR);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(gStatuses.empty());
}

TEST_F(VscLayerTest, InvalidChipsetKeepsThePreviousFamilysTable) {
    ZB_VSC_SelectChipset(7, nullptr);
    const size_t filled = filledSlots(ZB_VSC_FUNCTIONS);
    ASSERT_GT(filled, 0u);
    ZB_VSC_SelectChipset(12345, nullptr);
    EXPECT_EQ(ZB_VSC_GetChipsetId(), 12345u);
    EXPECT_EQ(filledSlots(ZB_VSC_FUNCTIONS), filled);
}

TEST_F(VscLayerTest, BeforeInitEveryEntryPointAnswersNotImplemented) {
    EXPECT_EQ(BT_VSC_ReadBtSettings(nullptr), BT_VSC_NOT_IMPLEMENTED_ERROR);
    EXPECT_EQ(BT_VSC_SetTraceMode(3, recordStatus), BT_VSC_NOT_IMPLEMENTED_ERROR);
    EXPECT_EQ(BT_VSC_CoreDump(recordStatus), BT_VSC_NOT_IMPLEMENTED_ERROR);
    EXPECT_TRUE(vsc_test::loggedFailure("BT_VSC_NOT_IMPLEMENTED_ERROR"));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(gStatuses.empty());
}

TEST_F(VscLayerTest, CommandLeavesAsVendorOpcodeAndCompletes) {
    start(7);
    connectedAcl(kAddr, 0x000B);
    gStatuses.clear();
    ASSERT_EQ(BT_VSC_IgnoreFec(1, kAddr, recordStatus), ZB_OK);
    const std::vector<Bytes> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0xE2, 0xFC, 0x0C, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(gStatuses.empty()) << "the answer comes later";
    complete(0xFCE2, 0x00);
    EXPECT_EQ(gStatuses, (std::vector<ZB_STATUS>{ZB_OK}));
    // A failed completion reaches the callback with the HCI error's status.
    ASSERT_EQ(BT_VSC_IgnoreFec(0, kAddr, recordStatus), ZB_OK);
    takeSent();
    complete(0xFCE2, 0x12);
    EXPECT_EQ(gStatuses.back(), ZB_HCI_ErrorToStatus(0x12));
}

TEST_F(VscLayerTest, OcfWithGroupBitsGivesTheSameOpcode) {
    start(7);
    hci_event_test::deliverEvent({0x0E, 0x03, 0x02, 0x00, 0x00});  // two commands at a time
    ASSERT_EQ(ZB_VSC_SendCommand(0xFD1C, nullptr, 0, nullptr, nullptr), ZB_OK);
    ASSERT_EQ(ZB_VSC_SendCommand(0x11C, nullptr, 0, nullptr, nullptr), ZB_OK);
    EXPECT_EQ(takeSent(), (std::vector<Bytes>{wire(0xFD1C, {}), wire(0xFD1C, {})}));
}

// A transport that, while a command is being handed over, tries to build
// another one, as a callback run inside the hand-over would.
ZB_STATUS gNestedCreate = ZB_OK;
ZB_STATUS gNestedBuilder = ZB_OK;
ZB_STATUS nestingSend(uint8_t type, uint16_t opcode, uint16_t length) {
    if (type == ZB_HCI_PKT_COMMAND && (opcode >> 10) == 0x3F) {
        ZB_ByteStream bs;
        gNestedCreate = ZB_VSC_CreateCommand(&bs);
        gNestedBuilder = BT_VSC_IgnoreFec(0, kAddr, recordStatus);
    }
    hci_event_test::gTx.push_back({type, opcode, std::vector<uint8_t>(length)});
    return ZB_HCI_TX_COMPLETE;
}

TEST_F(VscLayerTest, BuilderDuringAHandOverGetsInProgressAndSendsNothing) {
    start(7);
    connectedAcl(kAddr, 0x000B);
    hci_scripted::installFakeTransport(fake_, "TEST", nestingSend);
    gNestedCreate = gNestedBuilder = ZB_OK;
    ASSERT_EQ(BT_VSC_IgnoreFec(1, kAddr, recordStatus), ZB_OK);
    EXPECT_EQ(takeSent().size(), 1u);
    EXPECT_EQ(gNestedCreate, BT_VSC_SEND_INPROGRESS_ERROR);
    EXPECT_EQ(gNestedBuilder, BT_VSC_SEND_INPROGRESS_ERROR);
    EXPECT_TRUE(logHas("can not create command"));
    // The flag is down again once the hand-over returned.
    ZB_ByteStream bs;
    EXPECT_EQ(ZB_VSC_CreateCommand(&bs), ZB_OK);
    EXPECT_EQ(ByteStream_GetSize(bs), ZB_VSC_COMMAND_BUFFER_SIZE);
    EXPECT_EQ(ByteStream_GetPos(bs), 0);
}

TEST_F(VscLayerTest, RefusedCommandIsReportedAndTheNextGoesOut) {
    start(7);
    connectedAcl(kAddr, 0x000B);
    // Commands the controller never answers fill HCI's queue until it refuses.
    ZB_STATUS refused = ZB_OK;
    for (int i = 0; i < 64 && refused == ZB_OK; ++i) refused = BT_VSC_IgnoreFec(1, kAddr, nullptr);
    ASSERT_NE(refused, ZB_OK);
    EXPECT_TRUE(logHas("ZB_HCI_VendorCmd failed " + std::to_string(refused)));
    ZB_HCICmdQ_Flush();
    takeSent();
    gStatuses.clear();
    EXPECT_EQ(BT_VSC_IgnoreFec(1, kAddr, recordStatus), ZB_OK);
    EXPECT_EQ(takeSent().size(), 1u);
}

// Receivers that fill the device manager's list.
#define FILLER(n) \
    void filler##n(const uint8_t*, uint16_t, void*) {}
FILLER(0) FILLER(1) FILLER(2) FILLER(3) FILLER(4) FILLER(5) FILLER(6) FILLER(7)
#undef FILLER

TEST_F(VscLayerTest, InitReportsTheRegistrationStatus) {
    ASSERT_EQ(ZB_VSC_Init(7, nullptr), ZB_OK);
    EXPECT_EQ(ZB_VSC_Init(7, nullptr), ZB_DEVMGR_DUPLICATE_EVENT_CALLBACK);
    EXPECT_TRUE(vsc_test::logLineHas("Failed to register vsevent", "status=ZB_DEVMGR_DUPLICATE_EVENT_CALLBACK)"));
    ZB_DEVMGR_UnregisterVendorEventCallback(ZB_VSC_VendorEventCallback);
    void (*fillers[])(const uint8_t*, uint16_t, void*) = {filler0, filler1, filler2, filler3,
                                                          filler4, filler5, filler6, filler7};
    for (auto f : fillers) ASSERT_EQ(ZB_DEVMGR_RegisterVendorEventCallback(f, nullptr), ZB_OK);
    EXPECT_EQ(ZB_VSC_Init(7, nullptr), ZB_DEVMGR_EVENT_CALLBACK_LIST_FULL);
    EXPECT_EQ(ZB_VSC_GetChipsetId(), 7u) << "the chipset is selected all the same";
    for (auto f : fillers) ZB_DEVMGR_UnregisterVendorEventCallback(f);
    // An invalid chipset does not change the result.
    EXPECT_EQ(ZB_VSC_Init(5000, nullptr), ZB_OK);
}

std::vector<std::pair<uint16_t, uint8_t>> gLinkStatus;
void linkStatus(uint16_t handle, uint8_t value) { gLinkStatus.emplace_back(handle, value); }

TEST_F(VscLayerTest, VendorEventsReachTheFamilysParser) {
    ZB_VSC_EVENT_CALLBACKS callbacks = {};
    callbacks.linkStatusByteCb = linkStatus;
    gLinkStatus.clear();
    vendorEvent({0xA3, 0x0B, 0x00, 0x05});
    EXPECT_TRUE(gLinkStatus.empty()) << "no chipset selected: validated and dropped";
    start(7, &callbacks);
    vendorEvent({0xA3, 0x0B, 0x00, 0x05});
    EXPECT_EQ(gLinkStatus, (std::vector<std::pair<uint16_t, uint8_t>>{{0x000B, 5}}));
}

TEST_F(VscLayerTest, EventHeaderIsValidatedNeverReadPast) {
    ZB_VSC_EVENT_CALLBACKS callbacks = {};
    callbacks.linkStatusByteCb = linkStatus;
    start(7, &callbacks);
    gLinkStatus.clear();
    const int before = hci_event_test::gSoftAsserts;
    // The length byte claims more than there is: soft assertion, still parsed
    // as far as the bytes go.
    const uint8_t longer[] = {0xFF, 0x09, 0xA3, 0x0C, 0x00, 0x07};
    ZB_VSC_VendorEventCallback(longer, sizeof longer, nullptr);
    EXPECT_EQ(gLinkStatus, (std::vector<std::pair<uint16_t, uint8_t>>{{0x000C, 7}}));
    EXPECT_GT(hci_event_test::gSoftAsserts, before);
    // Command Complete and Command Status are only validated.
    const uint8_t cc[] = {0x0E, 0x03, 0x01, 0x00, 0xFC};
    const uint8_t cs[] = {0x0F, 0x03, 0x00, 0x01, 0x00};
    ZB_VSC_VendorEventCallback(cc, sizeof cc, nullptr);
    ZB_VSC_VendorEventCallback(cs, sizeof cs, nullptr);
    // Empty, one-byte and null events are dropped.
    const uint8_t one[] = {0xFF};
    const uint8_t empty[] = {0xFF, 0x00};
    ZB_VSC_VendorEventCallback(one, 0, nullptr);
    ZB_VSC_VendorEventCallback(one, 1, nullptr);
    ZB_VSC_VendorEventCallback(nullptr, 4, nullptr);
    ZB_VSC_VendorEventCallback(empty, sizeof empty, nullptr);
    EXPECT_EQ(gLinkStatus.size(), 1u);
}

std::vector<std::pair<uint16_t, uint8_t>> gSwitchHandler;
void switchHandler(uint16_t handle, uint8_t error) { gSwitchHandler.emplace_back(handle, error); }

TEST_F(VscLayerTest, TransportSwitchHandlerFollowsTheChipset) {
    start(7);
    gSwitchHandler.clear();
    ZB_VSC_SetTransportSwitchHandler(switchHandler);
    vendorEvent({0xE9, 0x0C, 0x21, 0x00, 0x00});
    EXPECT_EQ(gSwitchHandler, (std::vector<std::pair<uint16_t, uint8_t>>{{0x0021, 0}}));
    ZB_VSC_SelectChipset(4242, nullptr);
    ZB_VSC_SetTransportSwitchHandler(nullptr);
    EXPECT_TRUE(logHas("Invalid chipset 4242"));
    // The first family's copy kept the handler.
    ZB_VSC_SelectChipset(7, nullptr);
    vendorEvent({0xE9, 0x0C, 0x22, 0x00, 0x00});
    EXPECT_EQ(gSwitchHandler.size(), 2u);
    ZB_VSC_SetTransportSwitchHandler(nullptr);
}

} // namespace
