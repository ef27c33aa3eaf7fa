// Fixture of the LE link tests: HCI up over a fake transport that records
// every command, LE GAP initialised, one connection callback table that
// records what it is told, and builders of the controller's events.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace le_link_test {

using Bytes = std::vector<uint8_t>;
using hci_event_test::gTx;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// What the table was told, in order.
struct Told {
    char kind; // c complete, d disconnected, a attempt ended, u updated, r ready
    ZB_HCI_CONNECTION* connection;
    ZB_STATUS status;
    uint8_t address[7];
    uint16_t interval;
};
inline std::vector<Told> g_told;

inline void toldComplete(const uint8_t* a, ZB_HCI_CONNECTION* c, ZB_STATUS s) {
    Told t{'c', c, s, {}, 0};
    if (a != nullptr) std::memcpy(t.address, a, 7);
    g_told.push_back(t);
}
inline void toldDisconnected(ZB_HCI_CONNECTION* c, ZB_STATUS r) { g_told.push_back({'d', c, r, {}, 0}); }
inline void toldEnded(ZB_STATUS s) { g_told.push_back({'a', nullptr, s, {}, 0}); }
inline void toldUpdated(ZB_HCI_CONNECTION* c, uint16_t interval, uint16_t, uint16_t, uint16_t) {
    g_told.push_back({'u', c, 0, {}, interval});
}
inline void toldReady(ZB_HCI_CONNECTION* c, ZB_STATUS s) { g_told.push_back({'r', c, s, {}, 0}); }

inline const LE_ConnectionCallbacks kRecorder = {toldComplete, toldDisconnected, toldEnded, toldUpdated, toldReady};

inline size_t countTold(char kind) {
    size_t n = 0;
    for (const Told& t : g_told) n += t.kind == kind;
    return n;
}

// A peer address in the stack's order, and as the controller sends it.
inline constexpr uint8_t kPeer[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

inline void deliverMeta(uint8_t subevent, const Bytes& params) {
    Bytes e = {0x3E, uint8_t(params.size() + 1), subevent};
    e.insert(e.end(), params.begin(), params.end());
    hci_event_test::deliverEvent(e);
}

inline Bytes connectionCompleteParams(uint8_t status, uint16_t handle, uint8_t role, const uint8_t* typedPeer,
                                      uint16_t interval = 24, uint16_t latency = 0, uint16_t timeout = 500) {
    Bytes b = {status};
    put16(b, handle);
    b.push_back(role);
    b.push_back(typedPeer[0]);
    for (int i = 6; i >= 1; --i) b.push_back(typedPeer[i]);
    put16(b, interval);
    put16(b, latency);
    put16(b, timeout);
    b.push_back(0); // clock accuracy
    return b;
}

inline void commandStatus(uint16_t opcode, uint8_t status) {
    hci_event_test::deliverEvent({0x0F, 4, status, 1, uint8_t(opcode), uint8_t(opcode >> 8)});
}
inline void commandComplete(uint16_t opcode, std::initializer_list<uint8_t> ret) {
    Bytes e = {0x0E, uint8_t(3 + ret.size()), 1, uint8_t(opcode), uint8_t(opcode >> 8)};
    e.insert(e.end(), ret.begin(), ret.end());
    hci_event_test::deliverEvent(e);
}

// The commands sent since the last call, by opcode.
inline std::vector<hci_event_test::TxPacket> takeCommands() {
    std::vector<hci_event_test::TxPacket> out;
    for (auto& p : gTx)
        if (p.type == ZB_HCI_PKT_COMMAND) out.push_back(p);
    gTx.clear();
    return out;
}
inline size_t countOpcode(const std::vector<hci_event_test::TxPacket>& sent, uint16_t opcode) {
    size_t n = 0;
    for (const auto& p : sent) n += p.handleOrOpcode == opcode;
    return n;
}

inline constexpr uint16_t kCreateConnection = 0x200D;
inline constexpr uint16_t kCreateCancel = 0x200E;
inline constexpr uint16_t kConnectionUpdate = 0x2013;
inline constexpr uint16_t kReadRemoteFeatures = 0x2016;
inline constexpr uint16_t kReadRemoteVersion = 0x041D;
inline constexpr uint16_t kDisconnect = 0x0406;

class LeLinkFixture : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        LE_Events_Reset();
        ZB_SMP_ClearIdentityKeys();
        ASSERT_EQ(LE_GAP_Init(), ZB_OK);
        ASSERT_EQ(LE_RegisterConnectionCallbacks(&kRecorder), ZB_OK);
        g_told.clear();
        setLocalFeatures(0, 0);
    }
    void TearDown() override {
        ZB_HCI_CONNECTION* c = nullptr;
        while (ZB_HCI_NextLeConnection(&c)) {
            ZB_HCI_ReleaseConnection(c);
            c = nullptr;
        }
        LE_Events_Reset();
        ZB_SMP_ClearIdentityKeys();
        (void)LE_GAP_Terminate();
        setLocalFeatures(0, 0);
        HciFixture::TearDown();
        // The fixture's transport goes with it; later tests must not find it.
        static hci_scripted::FakeTransport idle;
        hci_scripted::installFakeTransport(idle, "IDLE", idleSend);
    }
    static ZB_STATUS idleSend(uint8_t, uint16_t, uint16_t) { return ZB_HCI_TX_COMPLETE; }

    // The local controller's LE features, bytes 0 and 1.
    static void setLocalFeatures(uint8_t byte0, uint8_t byte1) {
        auto* info = const_cast<ZB_HCI_CONTROLLER_INFO*>(ZB_HCI_GetControllerInfo());
        info->leFeatures[0] = byte0;
        info->leFeatures[1] = byte1;
    }

    // A link that came up with `role` (0 master); the commands it caused are taken.
    ZB_HCI_CONNECTION* linkUp(uint16_t handle, uint8_t role, const uint8_t* typedPeer = kPeer) {
        deliverMeta(0x01, connectionCompleteParams(0, handle, role, typedPeer));
        ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
        return ZB_HCI_IsLeConnection(c) ? c : nullptr;
    }

    // Read Remote Version's status, then its completion with `version`.
    void answerVersion(uint16_t handle, uint8_t version) {
        commandStatus(kReadRemoteVersion, 0);
        Bytes e = {0x0C, 8, 0};
        put16(e, handle);
        e.push_back(version);
        put16(e, 0x000F);
        put16(e, 0x1234);
        hci_event_test::deliverEvent(e);
    }
    void answerFeatures(uint16_t handle, uint8_t byte0, uint8_t byte1) {
        commandStatus(kReadRemoteFeatures, 0);
        Bytes p = {0};
        put16(p, handle);
        Bytes f = {byte0, byte1, 0, 0, 0, 0, 0, 0};
        p.insert(p.end(), f.begin(), f.end());
        deliverMeta(0x04, p);
    }
};

} // namespace le_link_test
