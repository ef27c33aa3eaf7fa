// Fixture of the companion-link unit tests: HCI over its fake transport, LE
// GAP and L2CAP (no transmit thread) up, the companion link initialised,
// links brought up by the controller's events, and the signalling PDUs the
// stack sent read back from the ACL packets on CID 0x3A. The other side of
// the link is the test, which hands PDUs to the receive handler.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/tests/le_link_fixture.h"

namespace cl_test {

using le_link_test::Bytes;
using le_link_test::get16;

struct ErrorReport {
    ZB_HCI_CONNECTION* connection;
    uint32_t module, reason;
    ZB_STATUS status;
};
inline std::vector<ErrorReport> g_errors;
inline void recordError(ZB_HCI_CONNECTION* c, uint32_t module, uint32_t reason, ZB_STATUS status) {
    g_errors.push_back({c, module, reason, status});
}

// What a service's callbacks were told.
struct Event {
    char kind; // o opened, c closed, d data, u unregistered
    uint16_t pipeId;
    std::string name;
    uint32_t type;
    uint8_t priority;
    Bytes data;
};
inline std::vector<Event> g_events;
inline void opened(ZB_HCI_CONNECTION*, uint16_t pipe, const uint8_t* name, uint8_t length, uint32_t type,
                   uint8_t priority) {
    g_events.push_back({'o', pipe, std::string(reinterpret_cast<const char*>(name), length), type, priority, {}});
}
inline void closed(uint16_t pipe) { g_events.push_back({'c', pipe, {}, 0, 0, {}}); }
inline void received(uint16_t pipe, const uint8_t* data, uint16_t length) {
    g_events.push_back({'d', pipe, {}, 0, 0, Bytes(data, data + length)});
}
inline void unregistered(const uint8_t* name, uint8_t length, uint32_t type) {
    g_events.push_back({'u', 0, std::string(reinterpret_cast<const char*>(name), length), type, 0, {}});
}
inline const BT_CL_ServiceCallbacks kCallbacks = {nullptr, opened, closed, received, unregistered};

inline size_t countEvents(char kind) {
    size_t n = 0;
    for (const Event& e : g_events) n += e.kind == kind;
    return n;
}

class ClFixture : public le_link_test::LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
        ASSERT_EQ(ZB_L2CAP_Init(nullptr), ZB_OK);
        ZB_DEVMGR_SetLocalHdrSupported(localHdr());
        g_errors.clear();
        g_events.clear();
        BT_TS_SetErrorMetric(recordError);
        ASSERT_EQ(BT_CL_Init(1, 0), ZB_OK);
        BT_CL_SetForceErtm(0);
    }
    void TearDown() override {
        BT_CL_Deinit();
        BT_TS_SetErrorMetric(nullptr);
        ZB_DEVMGR_SetLocalHdrSupported(0);
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
        LeLinkFixture::TearDown();
    }
    virtual uint8_t localHdr() const { return 0; }

    // Answers every command the stack sent, as a controller would: the
    // remote reads with their events (the peer's controller of
    // `manufacturer_`), anything else with a plain Command Complete.
    void answerCommands() {
        for (int round = 0; round < 16; ++round) {
            ZB_Dispatch_Run();
            std::vector<hci_event_test::TxPacket> commands;
            for (auto& p : hci_event_test::gTx)
                if (p.type == ZB_HCI_PKT_COMMAND) commands.push_back(p);
            std::vector<hci_event_test::TxPacket> rest;
            for (auto& p : hci_event_test::gTx)
                if (p.type != ZB_HCI_PKT_COMMAND) rest.push_back(p);
            hci_event_test::gTx.swap(rest);
            if (commands.empty()) return;
            for (const auto& p : commands) {
                commandsSeen_.push_back(p.handleOrOpcode);
                const uint16_t handle = p.payload.size() >= 2 ? get16(p.payload, 0) : 0;
                if (p.handleOrOpcode == le_link_test::kReadRemoteVersion) {
                    le_link_test::commandStatus(p.handleOrOpcode, 0);
                    Bytes e = {0x0C, 8, 0};
                    le_link_test::put16(e, handle);
                    e.push_back(9);
                    le_link_test::put16(e, manufacturer_);
                    le_link_test::put16(e, 0x1234);
                    hci_event_test::deliverEvent(e);
                } else if (p.handleOrOpcode == le_link_test::kReadRemoteFeatures) {
                    answerFeatures(handle, 0, 0);
                } else {
                    le_link_test::commandComplete(p.handleOrOpcode, {0});
                }
            }
        }
    }

    // An LE link with `role` (0 master) whose peer's controller is of
    // `manufacturer`; its set-up commands are answered.
    ZB_HCI_CONNECTION* up(uint16_t handle, uint8_t role, uint16_t manufacturer = 15,
                          const uint8_t* typedPeer = le_link_test::kPeer) {
        manufacturer_ = manufacturer;
        ZB_HCI_CONNECTION* c = linkUp(handle, role, typedPeer);
        answerCommands();
        hci_event_test::gTx.clear();
        return c;
    }
    uint16_t manufacturer_ = 15;
    // Every command answered so far, by opcode.
    std::vector<uint16_t> commandsSeen_;
    size_t vendorCommandsSeen() const {
        size_t n = 0;
        for (uint16_t op : commandsSeen_) n += (op >> 10) == 0x3F;
        return n;
    }

    // Every ACL packet the stack sent since the last call, each one's
    // controller buffer given back so the next can go.
    std::vector<hci_event_test::TxPacket> drain() {
        std::vector<hci_event_test::TxPacket> out;
        for (int pass = 0; pass < 64; ++pass) {
            BT_L2CAP_Queue_Service();
            answerCommands();
            std::vector<hci_event_test::TxPacket> got;
            got.swap(hci_event_test::gTx);
            size_t acl = 0;
            for (auto& p : got) {
                if (p.type != ZB_HCI_PKT_ACL) continue;
                ++acl;
                const uint16_t h = uint16_t(p.handleOrOpcode & 0x0FFF);
                out.push_back(p);
                hci_event_test::deliverEvent({0x13, 5, 1, uint8_t(h), uint8_t(h >> 8), 1, 0});
            }
            if (acl == 0 && pass > 1) break;
        }
        return out;
    }
    // The companion-link PDUs the stack sent since the last call.
    std::vector<Bytes> sent() { return onCid(BT_CL_SIGNALLING_CID); }
    // The frames sent to `remoteCid` since the last call (their payloads).
    std::vector<Bytes> onCid(uint16_t remoteCid) {
        std::vector<Bytes> out;
        for (const auto& p : drain())
            if (p.payload.size() >= 4 && get16(p.payload, 2) == remoteCid)
                out.emplace_back(p.payload.begin() + 4, p.payload.end());
        return out;
    }

    static void recv(ZB_HCI_CONNECTION* c, const Bytes& pdu) {
        BT_CL_ReceivePdu(c, pdu.data(), uint16_t(pdu.size()));
    }
    static Bytes version(uint8_t v, uint32_t features) {
        return {BT_CL_OP_VERSION, 5, v, uint8_t(features), uint8_t(features >> 8), uint8_t(features >> 16),
                uint8_t(features >> 24)};
    }
    // One SERVICES entry; without flags when `flags` is negative.
    static Bytes entry(uint16_t id, uint8_t type, const std::string& name, int flags) {
        Bytes b = {uint8_t(name.size() + (flags < 0 ? 4 : 5)), uint8_t(id), uint8_t(id >> 8), type,
                   uint8_t(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        if (flags >= 0) b.push_back(uint8_t(flags));
        return b;
    }
    static Bytes services(const std::vector<Bytes>& entries, int count = -1) {
        Bytes payload = {uint8_t(count < 0 ? entries.size() : size_t(count))};
        for (const Bytes& e : entries) payload.insert(payload.end(), e.begin(), e.end());
        Bytes pdu = {BT_CL_OP_SERVICES, uint8_t(payload.size())};
        pdu.insert(pdu.end(), payload.begin(), payload.end());
        return pdu;
    }
    static Bytes common(const std::vector<uint16_t>& ids) {
        Bytes pdu = {BT_CL_OP_COMMON, uint8_t(2 * ids.size() + 1), uint8_t(ids.size())};
        for (uint16_t id : ids) le_link_test::put16(pdu, id);
        return pdu;
    }
    static ZB_STATUS reg(const std::string& name, uint32_t type, uint8_t priority = 6, uint8_t encryption = 0,
                         uint8_t unreliable = 0, uint8_t keepsActive = 0) {
        return BT_CL_RegisterService(reinterpret_cast<const uint8_t*>(name.data()), uint8_t(name.size()), type,
                                     priority, encryption, unreliable, keepsActive, &kCallbacks);
    }
    static ZB_STATUS unreg(const std::string& name, uint32_t type, uint8_t priority = 6) {
        return BT_CL_UnregisterService(reinterpret_cast<const uint8_t*>(name.data()), uint8_t(name.size()), type,
                                       priority);
    }
    static BT_CL_ChannelView channelOf(int32_t peer, uint32_t index) {
        BT_CL_ChannelView v{};
        EXPECT_TRUE(BT_CL_GetChannel(peer, index, &v));
        return v;
    }

    // A master link whose version exchange is done (the peer advertises
    // `features`); what it sent is taken.
    ZB_HCI_CONNECTION* masterLink(uint16_t handle, uint32_t features = 0x01) {
        ZB_HCI_CONNECTION* c = up(handle, 0);
        EXPECT_EQ(BT_CL_StartPeer(c), ZB_OK);
        recv(c, version(6, features));
        sent();
        return c;
    }
    // A slave link whose peer is known (its VERSION answered).
    ZB_HCI_CONNECTION* slaveLink(uint16_t handle, uint32_t features = 0x01,
                                 const uint8_t* typedPeer = le_link_test::kPeer) {
        ZB_HCI_CONNECTION* c = up(handle, 1, 15, typedPeer);
        recv(c, version(6, features));
        sent();
        return c;
    }
    // Opens a pipe of the registered service `id` on a master link: COMMON
    // from the slave, the CREATE taken, ACCEPT with `slaveCid`. The local CID.
    uint16_t openPipe(ZB_HCI_CONNECTION* c, uint16_t id, uint16_t slaveCid) {
        recv(c, common({id}));
        const std::vector<Bytes> out = sent();
        EXPECT_EQ(out.size(), 1u);
        if (out.size() != 1 || out[0].size() != 6 || out[0][0] != BT_CL_OP_CREATE) return 0;
        const uint16_t cid = get16(out[0], 2);
        recv(c, {BT_CL_OP_ACCEPT, 5, 0, uint8_t(id), uint8_t(id >> 8), uint8_t(slaveCid), uint8_t(slaveCid >> 8)});
        return cid;
    }
};

} // namespace cl_test
