// LE links from the controller's LE Meta events: the record L2CAP routes and
// sends by, and nothing for a failed, short or unknown event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void noTimer(uint32_t) {}

// Peer 00:1B:DC:00:00:2B, as the controller sends it (least significant first).
const Bytes kPeerOnAir = {0x2B, 0x00, 0x00, 0xDC, 0x1B, 0x00};
const uint8_t kPeerTyped[7] = {0x00, 0x00, 0x1B, 0xDC, 0x00, 0x00, 0x2B};

Bytes connectionComplete(uint8_t status, uint16_t handle, uint8_t role, bool enhanced) {
    Bytes b = {uint8_t(enhanced ? 0x0A : 0x01), status, uint8_t(handle), uint8_t(handle >> 8), role, 0x00};
    b.insert(b.end(), kPeerOnAir.begin(), kPeerOnAir.end());
    if (enhanced) b.insert(b.end(), 12, 0xEE);
    const Bytes tail = {0x18, 0x00, 0x02, 0x00, 0xF4, 0x01, 0x00}; // interval, latency, time-out, accuracy
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

class LeLinks : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        ASSERT_EQ(ZB_HCI_InitConnections(), ZB_OK);
    }
    void TearDown() override {
        std::vector<ZB_HCI_CONNECTION*> all;
        ZB_HCI_CONNECTION* c = nullptr;
        while (ZB_HCI_NextLeConnection(&c)) all.push_back(c);
        for (ZB_HCI_CONNECTION* link : all) ZB_HCI_ReleaseConnection(link);
    }

    static void deliver(Bytes event) {
        ZB_ByteStream bs;
        ByteStream_Init(bs, event.data(), uint16_t(event.size()));
        ByteStream_Open(bs, BYTESTREAM_READ);
        LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(event.size()));
    }
};

TEST_F(LeLinks, ConnectionCompleteMakesTheLinkRecord) {
    struct Case {
        const char* name;
        bool enhanced;
        uint8_t hciRole;
        uint8_t role;
    } cases[] = {
        {"central", false, 0, ZB_HCI_ROLE_MASTER},
        {"peripheral", false, 1, ZB_HCI_ROLE_SLAVE},
        {"enhanced, peripheral", true, 1, ZB_HCI_ROLE_SLAVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(connectionComplete(0x00, 0x0040, c.hciRole, c.enhanced));
        ZB_HCI_CONNECTION* link = ZB_HCI_ConnectionFromHandle(0x0040);
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(ZB_HCI_IsLeConnection(link));
        EXPECT_EQ(link, ZB_HCI_LeConnectionFromAddr(kPeerTyped)) << "the address in the stack's order";
        EXPECT_EQ(link->le.state, ZB_HCI_CONN_CONNECTED);
        EXPECT_EQ(link->le.role, c.role);
        EXPECT_EQ(link->le.interval, 0x18);
        EXPECT_EQ(link->le.latency, 2);
        EXPECT_EQ(link->le.supervisionTimeout, 0x1F4);
        TearDown();
    }
}

TEST_F(LeLinks, NoRecordForAFailedShortOrOtherEvent) {
    Bytes shortEvent = connectionComplete(0x00, 0x0040, 0, false);
    shortEvent.pop_back();
    Bytes shortEnhanced = connectionComplete(0x00, 0x0040, 0, true);
    shortEnhanced.pop_back();
    Bytes update = connectionComplete(0x00, 0x0040, 0, false);
    update[0] = 0x03; // LE Connection Update Complete
    const Bytes cases[] = {
        connectionComplete(0x3E, 0x0040, 0, false), // connection failed to be established
        shortEvent,
        shortEnhanced,
        update,
        {0x01},
    };
    for (const Bytes& event : cases) {
        deliver(event);
        ZB_HCI_CONNECTION* cursor = nullptr;
        EXPECT_FALSE(ZB_HCI_NextLeConnection(&cursor)) << "event of " << event.size() << " bytes";
    }
}

TEST_F(LeLinks, ASecondLinkOnAHandleInUseIsNotRecorded) {
    deliver(connectionComplete(0x00, 0x0040, 0, false));
    deliver(connectionComplete(0x00, 0x0040, 1, false));
    EXPECT_EQ(ZB_HCI_CountLeConnections(), 1u);
    EXPECT_EQ(ZB_HCI_ConnectionFromHandle(0x0040)->le.role, ZB_HCI_ROLE_MASTER) << "the first link's record stays";
}

} // namespace
