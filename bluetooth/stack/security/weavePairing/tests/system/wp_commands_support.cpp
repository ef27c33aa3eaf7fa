// Accessory pairing commands of the two-stack harness, for the test's stack
// and the peer program alike:
//
//   wp-init                          the protocol on this stack, as the key manager starts it;
//                                    each outcome is "wp-complete ADDRESS STATUS", and a derived
//                                    key goes to the test's security entity (type 5), as the key
//                                    manager would keep it
//   wp-hint ADDRESS HINT KEY COUNTER adds a known accessory (hex hint and key) to the hint table
//   wp-entry ADDRESS                 "> wp-entry 0 COUNTER KEY": the entry as the ratchet left it
//   wp-state ADDRESS                 "> wp-state 0 STATE" of the device's slot (122: none)
//   wp-accessory HINT KEY COUNTER answer|silent
//                                    this stack plays the accessory on channel 0x0030 with that
//                                    key: it answers the hint (or never does) and confirms; a
//                                    derived key goes to the test's security entity; events
//                                    "wp-accessory-paired ADDRESS", "wp-accessory-status ADDRESS S"
//   wp-accessory-start ADDRESS       the accessory asks the phone to start (opcode 0xF0)
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;

using l2cap_test::formatAddress;
using l2cap_test::fromHex;
using l2cap_test::parseAddress;
using l2cap_test::toHex;


// ---- The phone's side: the key manager's part ------------------------------------------------

std::vector<ZB_WP_HINT_ENTRY> gHints; // reserved once: the protocol holds a pointer into it

void keepDerivedKey(const uint8_t* address, const uint8_t* linkKey) {
    (void)l2cap_test::runCommand("sec-key " + formatAddress(address) + " " + toHex(linkKey, 16) + " 5");
}

void onPairingComplete(const uint8_t* address, uint8_t status, const uint8_t*, const uint8_t*, uint32_t,
                       const uint8_t* linkKey) {
    if (status == WP_STATUS_SUCCESS && linkKey != nullptr) keepDerivedKey(address, linkKey);
    l2cap_test::emitEvent("wp-complete " + formatAddress(address) + " " + std::to_string(status));
}

const ZB_WP_CALLBACKS kKeyManager = {onPairingComplete};

// ---- The accessory's side ----------------------------------------------------------------------

struct Accessory {
    bool on = false;
    bool silent = false;
    uint8_t hint[16];
    uint8_t key[16];
    uint32_t counter;
    uint8_t self[6];       // this stack's address, as the phone holds it
    uint8_t nonceA[16];
    uint8_t nonceR[16];
    uint8_t exchangeKey[32];
} gAccessory;

ZB_STATUS accessorySend(ZB_HCI_CONNECTION* link, const std::vector<uint8_t>& pdu) {
    ZB_MBUF* chain = ZB_MBUF_Wrap(pdu.data(), uint16_t(pdu.size()), ZB_MBUF_REF);
    if (chain == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const ZB_STATUS status = ZB_L2CAP_WriteMBUF(nullptr, WP_CID, link, chain, false);
    ZB_MBUF_Free(chain);
    return status;
}

void accessoryStatus(ZB_HCI_CONNECTION* link, uint8_t status) {
    (void)accessorySend(link, {WP_OP_STATUS, 1, status});
}

void pushItem(std::vector<uint8_t>& pdu, uint16_t type, const uint8_t* value, uint16_t length) {
    pdu.push_back(uint8_t(type));
    pdu.push_back(uint8_t(type >> 8));
    pdu.push_back(uint8_t(length));
    pdu.push_back(uint8_t(length >> 8));
    pdu.insert(pdu.end(), value, value + length);
}

// The value of the first item of `type` in the item list at `p`, or null.
const uint8_t* findItem(const uint8_t* p, size_t n, uint16_t type, uint16_t length) {
    if (n < 1) return nullptr;
    size_t at = 1;
    for (uint8_t i = 0; i < p[0] && at + 4 <= n; ++i) {
        const uint16_t t = uint16_t(p[at] | p[at + 1] << 8);
        const uint16_t l = uint16_t(p[at + 2] | p[at + 3] << 8);
        if (at + 4 + l > n) return nullptr;
        if (t == type && l == length) return p + at + 4;
        at += 4 + l;
    }
    return nullptr;
}

void accessoryHint(ZB_HCI_CONNECTION* link, const uint8_t* p, size_t n) {
    const uint8_t* hint = findItem(p, n, WP_ITEM_HINT, 16);
    const uint8_t* nonce = findItem(p, n, WP_ITEM_NONCE, 16);
    if (hint == nullptr || nonce == nullptr || std::memcmp(hint, gAccessory.hint, 16) != 0) {
        accessoryStatus(link, WP_STATUS_KEY_NOT_FOUND);
        return;
    }
    std::memcpy(gAccessory.nonceA, nonce, 16);
    if (gAccessory.silent) return;
    (void)ZB_RandomBytes(gAccessory.nonceR, 16);
    (void)WP_DeriveExchangeKey(gAccessory.key, gAccessory.exchangeKey);
    uint8_t plain[38], sealed[WP_REMOTE_AES_SIV_SIZE];
    std::memcpy(plain, gAccessory.nonceR, 16);
    std::memcpy(plain + 16, gAccessory.nonceA, 16);
    std::memcpy(plain + 32, gAccessory.self, 6);
    if (ZB_AES_SIV_Encrypt(gAccessory.exchangeKey, 32, nullptr, 0, plain, sizeof plain, sealed, sizeof sealed) !=
        ZB_OK) {
        accessoryStatus(link, WP_STATUS_INTERNAL_ERROR);
        return;
    }
    uint8_t counter[4];
    for (int i = 0; i < 4; ++i) counter[i] = uint8_t(gAccessory.counter >> (8 * i));
    std::vector<uint8_t> pdu = {WP_OP_KEYS, 1, 2};
    pushItem(pdu, WP_ITEM_AES_SIV, sealed, sizeof sealed);
    pushItem(pdu, WP_ITEM_RATCHET, counter, 4);
    (void)accessorySend(link, pdu);
}

void accessoryConfirm(ZB_HCI_CONNECTION* link, const uint8_t* p, size_t n) {
    const uint8_t* sealed = findItem(p, n, WP_ITEM_AES_SIV, WP_LOCAL_AES_SIV_SIZE);
    uint8_t plain[64] = {};
    const std::string phone = formatAddress(ZB_HCI_AclConnectionAddr(link));
    if (sealed == nullptr ||
        ZB_AES_SIV_Decrypt(gAccessory.exchangeKey, 32, nullptr, 0, sealed, WP_LOCAL_AES_SIV_SIZE, plain,
                           sizeof plain) != ZB_OK ||
        std::memcmp(plain, gAccessory.nonceA, 16) != 0 || std::memcmp(plain + 32, gAccessory.nonceR, 16) != 0 ||
        std::memcmp(plain + 48, gAccessory.hint, 16) != 0) {
        accessoryStatus(link, WP_STATUS_FAILED_VERIFICATION);
        l2cap_test::emitEvent("wp-accessory-status " + phone + " 7");
        return;
    }
    uint8_t linkKey[16];
    (void)WP_DeriveLinkKey(plain + 16, gAccessory.nonceR, linkKey);
    keepDerivedKey(ZB_HCI_AclConnectionAddr(link), linkKey);
    (void)accessorySend(link, {WP_OP_CONFIRM, 1});
    l2cap_test::emitEvent("wp-accessory-paired " + phone);
}

void accessoryReceive(ZB_HCI_CONNECTION* link, const uint8_t* pdu, uint16_t length) {
    if (!ZB_HCI_IsAclConnection(link) || length < 2) return;
    const uint8_t* payload = pdu + 2;
    const size_t n = length - 2u;
    switch (pdu[0]) {
    case WP_OP_HINT: accessoryHint(link, payload, n); break;
    case WP_OP_CONFIRM: accessoryConfirm(link, payload, n); break;
    case WP_OP_STATUS:
        l2cap_test::emitEvent("wp-accessory-status " + formatAddress(ZB_HCI_AclConnectionAddr(link)) + " " +
                              std::to_string(n ? payload[0] : 1));
        break;
    default: break;
    }
}

// The phone's hint is larger than the signalling MTU the link's reassembly
// starts with; the phone resizes when it finds the channel, the accessory
// as soon as the link is up.
void onAccessoryLink(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t*, uint8_t, uint8_t) {
    if (status == ZB_OK && ZB_HCI_IsAclConnection(connection)) (void)ZB_Sar_SetMTU(connection);
}

std::string run(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    uint8_t address[6];
    if (name == "wp-init" && w.size() == 1) {
        gHints.clear();
        gHints.reserve(7);
        ZB_STATUS status = WP_Init();
        if (status == ZB_OK) status = WP_RegisterCallbacks(&kKeyManager);
        return reply(name, status);
    }
    if (name == "wp-hint" && w.size() == 5 && parseAddress(w[1], address)) {
        const auto hint = fromHex(w[2]), key = fromHex(w[3]);
        if (hint.size() != 16 || key.size() != 16 || gHints.size() == gHints.capacity())
            return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        ZB_WP_HINT_ENTRY e{};
        std::memcpy(e.address, address, 6);
        std::memcpy(e.hint, hint.data(), 16);
        std::memcpy(e.accessoryKey, key.data(), 16);
        e.ratchetCounter = uint32_t(std::stoul(w[4]));
        gHints.push_back(e);
        return reply(name, WP_SetHintTable(gHints.data(), uint8_t(gHints.size())));
    }
    if (name == "wp-entry" && w.size() == 2 && parseAddress(w[1], address)) {
        for (const ZB_WP_HINT_ENTRY& e : gHints)
            if (std::memcmp(e.address, address, 6) == 0)
                return reply(name, ZB_OK, std::to_string(e.ratchetCounter) + " " + toHex(e.accessoryKey, 16));
        return reply(name, ZB_STATUS_NOT_FOUND);
    }
    if (name == "wp-state" && w.size() == 2 && parseAddress(w[1], address)) {
        uint8_t state = 0;
        if (!WP_GetDeviceState(address, &state)) return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, ZB_OK, std::to_string(state));
    }
    if (name == "wp-accessory" && w.size() == 5 && (w[4] == "answer" || w[4] == "silent")) {
        const auto hint = fromHex(w[1]), key = fromHex(w[2]);
        const auto self = l2cap_test::replyValues(l2cap_test::runCommand("address"));
        if (hint.size() != 16 || key.size() != 16 || self.size() != 2 || !parseAddress(self[1], gAccessory.self))
            return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        std::memcpy(gAccessory.hint, hint.data(), 16);
        std::memcpy(gAccessory.key, key.data(), 16);
        gAccessory.counter = uint32_t(std::stoul(w[3]));
        gAccessory.silent = w[4] == "silent";
        ZB_STATUS status = ZB_OK;
        if (!gAccessory.on) {
            ZB_L2CAP_CHANNEL* channel = nullptr;
            status = ZB_ChanMan_AllocateFixedChannel(WP_CID, ZB_L2CAP_LINK_MASK_ACL, 8, 7, &channel, accessoryReceive);
            if (status == ZB_OK) ZB_ChanMan_GetFixedInfo(channel)->mtu = 128;
            if (status == ZB_OK) status = ZB_DEVMGR_RegisterConnectionCompleteObserver(onAccessoryLink);
            gAccessory.on = status == ZB_OK;
        }
        return reply(name, status);
    }
    if (name == "wp-accessory-start" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* link = ZB_HCI_AclConnectionFromAddr(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, accessorySend(link, {WP_OP_START, 1}));
    }
    return {};
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
