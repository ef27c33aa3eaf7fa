// Fixture of the transmit queue and scheduler tests: HCI made ready by the
// scripted initialisation over a fake transport that records each ACL packet,
// the channel table, the queue system without its thread (tests run the
// passes themselves) and a scheduler clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

struct ZB_HCI_CONNECTION;

namespace l2tx_test {

struct AclPacket {
    uint16_t handle;   // connection handle, flags removed
    uint8_t boundary;  // packet boundary flag (bits 12-13)
    std::vector<uint8_t> payload;
};

extern std::vector<AclPacket> gPackets;
// Answers of the fake transport, oldest first; "written at once" when empty.
extern std::vector<ZB_STATUS> gAnswers;
// Opcodes of the HCI commands sent.
extern std::vector<uint16_t> gCommands;
extern uint64_t gNowMs;

class TxFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Controller buffers of the scripted initialisation.
    uint16_t aclLength_ = 1021;
    uint16_t aclCount_ = 8;
    uint16_t leLength_ = 251;
    uint8_t leCount_ = 8;

    hci_scripted::FakeTransport fake_;
};

ZB_HCI_CONNECTION* aclLink(uint8_t lastAddrByte, uint16_t handle);
ZB_HCI_CONNECTION* leLink(uint8_t lastAddrByte, uint16_t handle);

// A connection-oriented (or Brindle) channel on `link` in `mode`, open, with
// its queue registered (depth, priority) and kept in the record.
ZB_L2CAP_CHANNEL* openChannel(ZB_HCI_CONNECTION* link, uint8_t mode, uint8_t depth, uint8_t priority,
                              uint32_t kind = ZB_L2CAP_CHANNEL_CO,
                              uint32_t serviceInterval = ZB_L2CAP_TX_NO_SERVICE_INTERVAL);

// A request carrying `bytes` (copied into the request's own storage).
struct Request {
    ZB_L2CAP_TX_REQUEST request{};
    std::vector<uint8_t> bytes;
};
// An L2CAP basic frame (length, cid, payload of `payloadLength` bytes of
// `fill`) for `cid` on `link`.
void makeFrame(Request& r, ZB_HCI_CONNECTION* link, uint16_t cid, uint16_t payloadLength, uint8_t fill = 0xA5);
// BT_L2CAP_Queue_Send of such a frame.
ZB_STATUS sendFrame(ZB_HCI_CONNECTION* link, uint16_t cid, uint16_t payloadLength, uint8_t fill = 0xA5);

// Number Of Completed Packets for one handle.
void completePackets(uint16_t handle, uint16_t count);
// Runs the dispatcher's zero-delay work (room notifications).
void runDispatcher();

} // namespace l2tx_test
