// Fixture of the ATT and GATT tests: L2CAP without its thread, LE GAP, the
// GATT client (with ATT) and the ATT database initialised, LE links that come up through LE Connection
// Complete, the PDUs the links sent (taken from CID 0x0004's transmit
// queue, their writes then completed), and a dispatcher clock the tests
// move on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace att_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

inline ZB_Time g_now = {1000, 0};
inline void testClock(ZB_Time* out) { *out = g_now; }
inline void noTimer(uint32_t) {}

struct Sent {
    ZB_HCI_CONNECTION* connection;
    Bytes pdu;
};

inline std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
// The log is one file per process: a test looks only at what it wrote since SetUp.
inline size_t g_logMark = 0;
inline bool logHas(const std::string& needle) {
    const std::string text = logText();
    return text.size() > g_logMark && text.find(needle, g_logMark) != std::string::npos;
}

class AttFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = {1000, 0};
        g_logMark = logText().size();
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_EQ(LE_GAP_Init(), ZB_OK);
        ASSERT_EQ(GATT_Init(), ZB_OK);
        ASSERT_EQ(LE_ATT_DB_Init(), ZB_OK);
    }
    void TearDown() override {
        GATT_UnregisterLeCallbacks();
        LE_ATT_Terminate();
        LE_ATT_UnregisterCallbacks();
        LE_ATT_DB_Reset();
        ZB_HCI_CONNECTION* c = nullptr;
        while (ZB_HCI_NextLeConnection(&c)) {
            ZB_HCI_ReleaseConnection(c);
            c = nullptr;
        }
        (void)LE_GAP_Terminate();
        LE_Events_Reset();
        LE_SMP_Reset();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }

    // A link on `handle` (role 0 master, 1 slave) from LE Connection Complete.
    static ZB_HCI_CONNECTION* linkUp(uint16_t handle, uint8_t role, uint8_t last = 0x2A) {
        uint8_t event[] = {0x01, 0x00, uint8_t(handle), uint8_t(handle >> 8), role, 0x00, last, 0x00, 0x00,
                           0xDC, 0x1B, 0x00, 0x18, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00};
        ZB_ByteStream bs;
        ByteStream_Init(bs, event, sizeof event);
        ByteStream_Open(bs, BYTESTREAM_READ);
        LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(sizeof event));
        ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
        return ZB_HCI_IsLeConnection(c) ? c : nullptr;
    }

    // The PDUs sent since the last call; each write is then completed, so
    // that the pipeline moves on (and may send more, which are taken too).
    static std::vector<Sent> takeSent() {
        std::vector<Sent> out;
        for (int round = 0; round < 64; ++round) {
            ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(LE_ATT_CID);
            bool any = false;
            while (q != nullptr) {
                ZB_L2CAP_TX_FRAME* f = BT_L2CAP_Queue_Dequeue(q);
                if (f == nullptr) break;
                any = true;
                ZB_MBUF* m = f->mbuf != nullptr ? f->mbuf : f->payloadMBuf;
                ZB_MBUF_Rewind(m);
                Bytes frame(m->totalLen);
                frame.resize(ZB_MBUF_PullBytes(frame.data(), m, uint16_t(frame.size())));
                if (frame.size() >= 4) out.push_back({f->handle, Bytes(frame.begin() + 4, frame.end())});
                BT_L2CAP_Queue_FreeFrame(f);
            }
            ZB_Dispatch_RunPending();
            if (!any && !LE_ATT_WriteInFlight()) break;
        }
        return out;
    }
    // The one PDU sent since the last call (empty when none or several).
    static Bytes onlySent() {
        auto sent = takeSent();
        return sent.size() == 1 ? sent[0].pdu : Bytes{};
    }

    static void advance(uint32_t seconds) {
        g_now.seconds += seconds;
        ZB_Dispatch_Run();
    }

    // A PDU from the peer on `connection`.
    static void receive(ZB_HCI_CONNECTION* connection, const Bytes& pdu) {
        LE_ATT_ReceiveData(connection, pdu.data(), uint16_t(pdu.size()));
    }
};

} // namespace att_test
