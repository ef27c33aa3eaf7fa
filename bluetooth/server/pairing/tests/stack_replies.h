// The pairing records' and managers' answers to the stack, seen through the
// stack's security manager over HCI's fake transport: what they send are
// the HCI commands it records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace kelp::pairing_test {

constexpr uint16_t kPinReply = 0x040D, kPinNegativeReply = 0x040E, kConfirmReply = 0x042C,
                   kConfirmNegativeReply = 0x042D, kPasskeyReply = 0x042E, kPasskeyNegativeReply = 0x042F;

class StackRepliesFixture : public hci_event_test::HciFixture {
protected:
    void SetUp() override {
        HciFixture::SetUp();
        ZB_SECMGR_InstallHooks();
        ZB_InitFlags_Unset(ZB_CONFIG_DEVMGR);
        ZB_InitFlags_Unset(ZB_MODULE_SECMGR);
        ASSERT_EQ(ZB_DEVMGR_Init(nullptr), ZB_OK);
        ASSERT_EQ(ZB_SECMGR_Init(), ZB_OK);
        ASSERT_EQ(ZB_SECMGR_RegisterESE(SecurityManager::instance()->getExternalSecurityHandlers()), ZB_OK);
        ASSERT_EQ(ZB_SECMGR_RegisterSecurityDB(SecurityManager::instance()->getSecurityDatabase()), ZB_OK);
        hci_event_test::gTx.clear();
        device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x62, 0x00, 0x01}, true);
        ASSERT_NE(device, nullptr);
    }

    struct Command {
        uint16_t opcode;
        std::vector<uint8_t> params;
    };
    // What the records sent, each command answered by the controller's
    // Command Complete so that the next one may go.
    std::vector<Command> sent() {
        std::vector<Command> out;
        for (size_t at = 0; at < hci_event_test::gTx.size() && at < 100; ++at) {
            const hci_event_test::TxPacket p = hci_event_test::gTx[at];
            if (p.type != ZB_HCI_PKT_COMMAND) continue;
            out.push_back({p.handleOrOpcode, p.payload});
            std::vector<uint8_t> complete = {0x0E, 0, 1, uint8_t(p.handleOrOpcode), uint8_t(p.handleOrOpcode >> 8), 0};
            complete.insert(complete.end(), p.payload.begin(), p.payload.begin() + std::min<size_t>(6, p.payload.size()));
            complete[1] = uint8_t(complete.size() - 2);
            hci_event_test::deliverEvent(complete);
            ZB_Dispatch_RunPending();
        }
        hci_event_test::gTx.clear();
        return out;
    }
    std::vector<uint16_t> opcodes() {
        std::vector<uint16_t> out;
        for (const Command& c : sent()) out.push_back(c.opcode);
        return out;
    }
    // The device's address as the command carries it (least significant first).
    std::vector<uint8_t> wireAddress() {
        const BdAddr& a = device->getAddress();
        return std::vector<uint8_t>(a.rbegin(), a.rend());
    }

    Device* device = nullptr;
};


} // namespace kelp::pairing_test
