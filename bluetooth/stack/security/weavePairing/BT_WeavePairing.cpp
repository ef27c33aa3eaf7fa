// The accessory pairing protocol: seven device slots, the PDUs of fixed
// channel 0x0030, the key exchange under AES-SIV and its 2.5 s time-out.
// No key, nonce or derived key is ever logged.
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"

#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr size_t kSlots = 7;
constexpr uint16_t kChannelMtu = 100;
constexpr uint16_t kTimeoutTicks = 25; // the whole exchange has 2.5 s
constexpr uint8_t kVersion = 1;
constexpr size_t kBlock = 16;
constexpr size_t kHintPayload = 51;
constexpr size_t kConfirmPayload = 1 + 4 + WP_LOCAL_AES_SIV_SIZE;
constexpr size_t kPlaceholderPayload = 108;
constexpr size_t kRemotePlaintext = 38; // R, the echo of nonce A, the address
constexpr size_t kLocalPlaintext = 64;  // A, B, R, the hint
constexpr size_t kMaxPayload = kPlaceholderPayload;
// A counter this far ahead of the entry's is not followed: each step is one
// AES block on the stack thread, and the counter arrives before the peer
// has proven anything.
constexpr uint32_t kMaxRatchetSteps = 1024;
constexpr uint32_t kLinkKeyType = 5;

// The two derivation labels; the accessory side uses the same.
constexpr uint8_t kAuthLabel[kBlock] = {'W', 'e', 'a', 'v', 'e', 'P', 'a', 'i', 'r', 'i', 'n', 'g', 'A', 'u', 't', 'h'};
constexpr uint8_t kEncLabel[kBlock] = {'W', 'e', 'a', 'v', 'e', 'P', 'a', 'i', 'r', 'i', 'n', 'g', 'E', 'n', 'c', 'r'};

struct ZB_WP_DEVICE {
    uint8_t inUse;
    uint8_t address[6];
    uint8_t state;
    ZB_DispatchHandle timeout;
    uint8_t linkKey[kBlock];
    uint8_t nonceA[kBlock];
    uint8_t localAesSiv[100];
    uint8_t AESSIVSize;
    uint32_t remoteRatchet;
    uint8_t remoteAesSiv[WP_REMOTE_AES_SIV_SIZE];
    uint8_t remoteAesSivSize;
    uint8_t hintIndex;
    uint8_t nonceB[kBlock];
    uint8_t nonceR[kBlock];
    uint8_t exchangeKey[2 * kBlock];
    uint8_t remoteInitiated;
};

struct WeavePairing {
    ZB_L2CAP_CHANNEL* channel;
    const ZB_WP_CALLBACKS* callbacks;
    ZB_WP_HINT_ENTRY* hints;
    uint8_t hintCount;
    ZB_WP_DEVICE devices[kSlots];
    WP_PDU_WRITER writer;
};
WeavePairing g_wp = {};

const char* stateName(uint8_t state) {
    switch (state) {
    case WP_STATE_IDLE: return "STATE_IDLE";
    case WP_STATE_CHANNEL_FOUND: return "STATE_CHANNEL_FOUND";
    case WP_STATE_SENT_HINT: return "STATE_SENT_HINT";
    case WP_STATE_SENT_AES_SIV: return "STATE_SENT_AES_SIV";
    case WP_STATE_SUCCESS: return "STATE_SUCCESS";
    case WP_STATE_ERROR: return "STATE_ERROR";
    default: return "UNKNOWN";
    }
}

const char* statusName(uint8_t status) {
    static const char* const kNames[] = {"SUCCESS",           "INTERNAL_ERROR",       "KEY_NOT_FOUND",
                                         "INVALID_PARAMETERS", "INVALID_PAIRING_BUSY", "UNSUPPORTED_VERSION",
                                         "OPERATION_TIMED_OUT", "FAILED_VERIFICATION", "NO KEYS FOR PEER"};
    return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "UNKNOWN";
}

void wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

void freeSlot(ZB_WP_DEVICE* d) {
    if (d->timeout != 0) ZB_Dispatch_CancelFunc(d->timeout);
    wipe(d, sizeof *d);
}

ZB_WP_DEVICE* findSlot(const uint8_t* address) {
    for (ZB_WP_DEVICE& d : g_wp.devices)
        if (d.inUse && std::memcmp(d.address, address, 6) == 0) return &d;
    return nullptr;
}

ZB_WP_DEVICE* findOrAllocateSlot(const uint8_t* address) {
    if (ZB_WP_DEVICE* d = findSlot(address)) return d;
    for (ZB_WP_DEVICE& d : g_wp.devices) {
        if (d.inUse) continue;
        wipe(&d, sizeof d);
        d.inUse = 1;
        std::memcpy(d.address, address, 6);
        return &d;
    }
    return nullptr;
}

int hintIndexOf(const uint8_t* address) {
    if (g_wp.hints == nullptr) return -1;
    for (int i = 0; i < g_wp.hintCount; ++i)
        if (std::memcmp(g_wp.hints[i].address, address, 6) == 0) return i;
    return -1;
}

void setState(ZB_WP_DEVICE* d, uint8_t state) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " State transition %d -> %d for device %:", int(d->state), int(state),
                d->address);
    d->state = state;
}

void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An item header and value at `at`: type, length, value.
uint8_t* putItem(uint8_t* at, uint16_t type, const uint8_t* value, uint16_t length) {
    putU16(at, type);
    putU16(at + 2, length);
    std::memcpy(at + 4, value, length);
    return at + 4 + length;
}

void resizeReassembly(const uint8_t* address) {
    if (ZB_HCI_CONNECTION* link = ZB_HCI_AclConnectionFromAddr(address)) (void)ZB_Sar_SetMTU(link);
}

ZB_STATUS sendPdu(const uint8_t* address, uint8_t opcode, const uint8_t* payload, uint16_t length) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " Sending opcode=%x ", unsigned(opcode));
    uint8_t pdu[2 + kMaxPayload];
    ZB_STATUS status = ZB_STATUS_INVALID_PARAMETERS;
    if (length <= kMaxPayload) {
        pdu[0] = opcode;
        pdu[1] = kVersion;
        if (length) std::memcpy(pdu + 2, payload, length);
        const uint16_t total = uint16_t(length + 2);
        if (g_wp.writer != nullptr) {
            status = g_wp.writer(address, pdu, total);
        } else if (ZB_HCI_CONNECTION* link = ZB_HCI_AclConnectionFromAddr(address)) {
            // The channel's queue copies the frame before the write returns.
            ZB_MBUF* chain = ZB_MBUF_Wrap(pdu, total, ZB_MBUF_REF);
            status = chain == nullptr ? ZB_STATUS_OUT_OF_MEMORY : ZB_L2CAP_WriteMBUF(nullptr, WP_CID, link, chain, false);
            if (chain != nullptr) ZB_MBUF_Free(chain);
        }
        wipe(pdu, total);
    }
    if (status == ZB_STATUS_SEND_COMPLETE) status = ZB_OK;
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Failed to send PDU %u: %!", unsigned(opcode), unsigned(status));
    return status;
}

void completeExchange(const uint8_t* who, uint8_t status) {
    uint8_t address[6];
    std::memcpy(address, who, 6);
    ZB_WP_DEVICE* d = findSlot(address);
    if (d == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "WP Complete Piaring device not found");
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " WP Complete Pairing with status:%s(%d) state:(%s)%d", statusName(status),
                int(status), stateName(d->state), int(d->state));
    if (d->timeout != 0) ZB_Dispatch_CancelFunc(d->timeout);
    d->timeout = 0;
    const int index = status == WP_STATUS_SUCCESS ? hintIndexOf(address) : -1;
    if (status == WP_STATUS_SUCCESS && (index < 0 || WP_DeriveLinkKey(d->nonceB, d->nonceR, d->linkKey) != ZB_OK))
        status = WP_STATUS_INTERNAL_ERROR; // the key manager's table changed under us, or the cipher failed
    setState(d, status == WP_STATUS_SUCCESS ? WP_STATE_SUCCESS : WP_STATE_ERROR);
    const ZB_WP_CALLBACKS* callbacks = g_wp.callbacks;
    if (callbacks != nullptr && callbacks->pairingComplete != nullptr) {
        if (status != WP_STATUS_SUCCESS) {
            callbacks->pairingComplete(address, status, nullptr, nullptr, 0, nullptr);
        } else {
            const ZB_WP_HINT_ENTRY& entry = g_wp.hints[index];
            callbacks->pairingComplete(address, 0, entry.hint, entry.accessoryKey, entry.ratchetCounter, d->linkKey);
        }
    }
    // The callback may have changed the slots; free this device's, if any.
    if (ZB_WP_DEVICE* again = findSlot(address)) freeSlot(again);
}

void sendStatus(const uint8_t* who, uint8_t status, bool complete = true) {
    uint8_t address[6];
    std::memcpy(address, who, 6);
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " Sending status %s(%d) to device %:", statusName(status), int(status),
                address);
    (void)sendPdu(address, WP_OP_STATUS, &status, 1);
    if (complete) completeExchange(address, status);
}

void onTimeout(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->data == nullptr || arg->size != 6) return;
    uint8_t address[6];
    std::memcpy(address, arg->data, 6);
    if (ZB_WP_DEVICE* d = findSlot(address)) d->timeout = 0; // it has fired
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "BT WeavePairing timeout.");
    sendStatus(address, WP_STATUS_OPERATION_TIMED_OUT);
}

void startExchange(ZB_WP_DEVICE* d) {
    uint8_t address[6];
    std::memcpy(address, d->address, 6);
    if (d->state >= WP_STATE_SENT_HINT && d->state <= WP_STATE_SUCCESS) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "WeavePairing is currently in progress (%x) with device %:",
               unsigned(d->state), address);
        return;
    }
    int index = -1;
    if (g_wp.hints == nullptr || g_wp.hintCount == 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "No WeavePairing table found");
    } else if ((index = hintIndexOf(address)) < 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "No hint for device %:. Aborting", address);
    }
    if (index < 0) {
        // No keys: the slot stays in STATE_ERROR until the link goes or the
        // accessory asks again; the accessory that asked hears why.
        setState(d, WP_STATE_ERROR);
        const bool asked = d->remoteInitiated != 0;
        d->remoteInitiated = 0;
        if (asked) sendStatus(address, WP_STATUS_NO_KEYS_FOR_PEER, false);
        return;
    }
    d->hintIndex = uint8_t(index);
    if (ZB_RandomBytes(d->nonceA, kBlock) != 0 || ZB_RandomBytes(d->nonceB, kBlock) != 0) {
        sendStatus(address, WP_STATUS_INTERNAL_ERROR);
        return;
    }
    if (d->timeout != 0) ZB_Dispatch_CancelFunc(d->timeout);
    d->timeout = 0;
    const ZB_DispatchArg arg = {6, address};
    const ZB_STATUS armed = ZB_Dispatch_RegisterTimedFunc(onTimeout, &arg, kTimeoutTicks, &d->timeout);
    if (armed != ZB_OK) {
        d->timeout = 0;
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Could not register timeout for weave pairing operation ret=%!",
               unsigned(armed));
    }
    if (d->state > WP_STATE_CHANNEL_FOUND && d->state != WP_STATE_ERROR)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Invalid state %d trying to send address: %:", int(d->state),
               address);
    const ZB_WP_HINT_ENTRY& entry = g_wp.hints[index];
    uint8_t payload[kHintPayload] = {};
    uint8_t counter[4];
    putU32(counter, entry.ratchetCounter);
    payload[0] = 3;
    uint8_t* at = putItem(payload + 1, WP_ITEM_HINT, entry.hint, kBlock);
    at = putItem(at, WP_ITEM_NONCE, d->nonceA, kBlock);
    (void)putItem(at, WP_ITEM_RATCHET, counter, 4); // then two zero bytes
    const ZB_STATUS sent = sendPdu(address, WP_OP_HINT, payload, sizeof payload);
    wipe(payload, sizeof payload);
    if (sent == ZB_OK) setState(d, WP_STATE_SENT_HINT);
}

// The accessory's keys (opcode 0x02): its AES-SIV output and counter.
void processKeys(ZB_WP_DEVICE* d, const uint8_t* p, uint16_t n) {
    uint8_t address[6];
    std::memcpy(address, d->address, 6);
    // Every item must lie wholly inside the PDU.
    if (n < 1) {
        sendStatus(address, WP_STATUS_INVALID_PARAMETERS);
        return;
    }
    const uint8_t count = p[0];
    if (count != 2) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Expected 2 items, got %d", int(count));
    size_t at = 1;
    d->remoteAesSivSize = 0;
    d->remoteRatchet = 0;
    for (uint8_t i = 0; i < count; ++i) {
        if (at + 4 > n) {
            sendStatus(address, WP_STATUS_INVALID_PARAMETERS);
            return;
        }
        const uint16_t type = getU16(p + at);
        const uint16_t length = getU16(p + at + 2);
        at += 4;
        if (at + length > n) {
            sendStatus(address, WP_STATUS_INVALID_PARAMETERS);
            return;
        }
        if (type == WP_ITEM_AES_SIV) {
            if (length != WP_REMOTE_AES_SIV_SIZE) {
                ZB_LOG_TEXT(ZB_LOG_FAULT, ZB_MODULE_WP,
                            "ERROR AES_SIV key length mismatch, please file a fullsweep from all cloud paired devices");
                sendStatus(address, WP_STATUS_INTERNAL_ERROR);
                return;
            }
            std::memcpy(d->remoteAesSiv, p + at, length);
            d->remoteAesSivSize = uint8_t(length);
        } else if (type == WP_ITEM_RATCHET) {
            if (length < 4) {
                sendStatus(address, WP_STATUS_INVALID_PARAMETERS);
                return;
            }
            if (length != 4) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Ratchet item of %d bytes", int(length));
            d->remoteRatchet = getU32(p + at);
        } else {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Invalid opcode %x", unsigned(type));
            sendStatus(address, WP_STATUS_INVALID_PARAMETERS);
            return;
        }
        at += length;
    }
    // Keys count only in answer to our hint (nonce A and the entry are set
    // then), and only while the key manager still knows the device.
    const int index = hintIndexOf(address);
    if (d->state != WP_STATE_SENT_HINT || index < 0 || index != d->hintIndex) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Remote keys verification failed, sending error");
        sendStatus(address, WP_STATUS_FAILED_VERIFICATION);
        return;
    }
    ZB_WP_HINT_ENTRY& entry = g_wp.hints[index];
    // Catch a copy of the entry's key up with the accessory's counter and
    // make the exchange key from it; the key manager's entry moves only once
    // the accessory has proven that it holds the same key. A counter too far
    // ahead is not followed at all and the keys count as unverified.
    const bool reachable = d->remoteRatchet <= entry.ratchetCounter ||
                           d->remoteRatchet - entry.ratchetCounter <= kMaxRatchetSteps;
    uint8_t ratchetedKey[kBlock];
    std::memcpy(ratchetedKey, entry.accessoryKey, kBlock);
    uint32_t ratchetedCounter = entry.ratchetCounter;
    while (reachable && ratchetedCounter < d->remoteRatchet) {
        WP_RatchetKey(ratchetedKey, ratchetedKey);
        ++ratchetedCounter;
    }
    bool verified = reachable;
    ZB_STATUS cipher = verified ? WP_DeriveExchangeKey(ratchetedKey, d->exchangeKey) : ZB_OK;
    auto* plain = static_cast<uint8_t*>(verified && cipher == ZB_OK ? ZB_Calloc(kRemotePlaintext) : nullptr);
    if (verified && cipher == ZB_OK && plain == nullptr) {
        wipe(ratchetedKey, sizeof ratchetedKey);
        sendStatus(address, WP_STATUS_INTERNAL_ERROR);
        return;
    }
    if (plain != nullptr) {
        cipher = ZB_AES_SIV_Decrypt(d->exchangeKey, sizeof d->exchangeKey, nullptr, 0, d->remoteAesSiv,
                                    d->remoteAesSivSize, plain, kRemotePlaintext);
        if (cipher != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, cipher, "AES-SIV decryption failed");
        verified = cipher == ZB_OK && std::memcmp(plain + kBlock, d->nonceA, kBlock) == 0 &&
                   std::memcmp(plain + 2 * kBlock, d->address, 6) == 0;
        if (verified) std::memcpy(d->nonceR, plain, kBlock);
        wipe(plain, kRemotePlaintext);
        ZB_Free(plain);
    } else {
        verified = false;
    }
    if (!verified) {
        wipe(ratchetedKey, sizeof ratchetedKey);
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Remote keys verification failed, sending error");
        sendStatus(address, WP_STATUS_FAILED_VERIFICATION);
        return;
    }
    std::memcpy(entry.accessoryKey, ratchetedKey, kBlock);
    entry.ratchetCounter = ratchetedCounter;
    wipe(ratchetedKey, sizeof ratchetedKey);

    uint8_t local[kLocalPlaintext];
    std::memcpy(local, d->nonceA, kBlock);
    std::memcpy(local + kBlock, d->nonceB, kBlock);
    std::memcpy(local + 2 * kBlock, d->nonceR, kBlock);
    std::memcpy(local + 3 * kBlock, entry.hint, kBlock);
    cipher = ZB_AES_SIV_Encrypt(d->exchangeKey, sizeof d->exchangeKey, nullptr, 0, local, sizeof local,
                                d->localAesSiv, sizeof d->localAesSiv);
    wipe(local, sizeof local);
    if (cipher != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, cipher, "AES-SIV encryption failed");
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Error generating AES_SIV");
        sendStatus(address, WP_STATUS_INTERNAL_ERROR);
        return;
    }
    d->AESSIVSize = WP_LOCAL_AES_SIV_SIZE;
    uint8_t payload[kConfirmPayload];
    payload[0] = 1;
    (void)putItem(payload + 1, WP_ITEM_AES_SIV, d->localAesSiv, d->AESSIVSize);
    if (sendPdu(address, WP_OP_CONFIRM, payload, sizeof payload) != ZB_OK) completeExchange(address, 1);
    else setState(d, WP_STATE_SENT_AES_SIV);
}

void noAudit(uint32_t, ZB_STATUS, const uint8_t*) {}

const ZB_DEVMGR_EXTRA_CALLBACKS kExtra = {nullptr, nullptr, WP_LinkDisconnected};

} // namespace

// ---- Key manager operations ------------------------------------------------------------------

ZB_STATUS WP_Init(void) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    ZB_STATUS status = ZB_ChanMan_AllocateFixedChannel(WP_CID, ZB_L2CAP_LINK_MASK_ACL, 8, 7, &channel, WP_ReceivePdu);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "ZB_ChanMan_AllocateFixedChannel returned %!", unsigned(status));
        return status;
    }
    g_wp.channel = channel;
    if (ZB_L2CAP_FIXED_INFO* fixed = ZB_ChanMan_GetFixedInfo(channel)) fixed->mtu = kChannelMtu;
    if ((status = ZB_SECMGR_RegisterAuditCb(noAudit)) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "ZB_SECMGR_RegisterAuditCb returned %!", unsigned(status));
        return status;
    }
    if ((status = ZB_ConnectMan_Register_FixedChannelInfo_callback(WP_FixedChannelInfoCb, WP_CID)) != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "ZB_ConnectMan_Register_FixedChannelInfo_callback returned %!",
               unsigned(status));
        return status;
    }
    // The table stays registered across WP_Terminate (the device manager
    // forgets it when it starts again), so finding it taken is no failure.
    status = ZB_DEVMGR_RegisterExtraCallbacks(&kExtra);
    if (status != ZB_OK && status != ZB_STATUS_ALREADY_REGISTERED) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "ZB_DEVMGR_EXTRA_Register_Connect_CB returned %!", unsigned(status));
        return status;
    }
    // Time-outs of an earlier run belonged to a dispatcher that is gone.
    for (ZB_WP_DEVICE& d : g_wp.devices) wipe(&d, sizeof d);
    g_wp.hints = nullptr;
    g_wp.hintCount = 0;
    g_wp.callbacks = nullptr;
    return ZB_OK;
}

ZB_STATUS WP_RegisterCallbacks(const ZB_WP_CALLBACKS* callbacks) {
    g_wp.callbacks = callbacks;
    return ZB_OK;
}

ZB_STATUS WP_SetHintTable(ZB_WP_HINT_ENTRY* entries, uint8_t count) {
    g_wp.hints = count != 0 ? entries : nullptr;
    g_wp.hintCount = entries != nullptr ? count : 0;
    return ZB_OK;
}

ZB_STATUS WP_Terminate(void) {
    g_wp.callbacks = nullptr;
    (void)ZB_ConnectMan_Deregister_FixedChannelInfo_callback(WP_FixedChannelInfoCb);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (g_wp.channel != nullptr && ZB_ChanMan_GetChannel(WP_CID, &channel) == ZB_OK && channel == g_wp.channel)
        (void)ZB_ChanMan_FreeChannel(channel);
    g_wp.channel = nullptr;
    for (ZB_WP_DEVICE& d : g_wp.devices)
        if (d.inUse) freeSlot(&d);
    return ZB_OK;
}

void WP_RatchetKey(const uint8_t key[16], uint8_t output[16]) {
    static const uint8_t kZero[kBlock] = {};
    uint8_t next[kBlock];
    if (WP_AesEncryptBlock(key, kZero, next) != ZB_OK) wipe(next, sizeof next);
    std::memcpy(output, next, kBlock);
    wipe(next, sizeof next);
}

ZB_STATUS WP_AesEncryptBlock(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]) {
    return ZB_AES128_Encrypt(key, kBlock, input, kBlock, output, kBlock);
}

ZB_STATUS WP_AesDecryptBlock(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]) {
    return ZB_AES128_DecryptBlock(key, kBlock, input, output);
}

ZB_STATUS WP_DeriveExchangeKey(const uint8_t accessoryKey[16], uint8_t exchangeKey[32]) {
    ZB_STATUS status = WP_AesEncryptBlock(accessoryKey, kAuthLabel, exchangeKey);
    if (status == ZB_OK) status = WP_AesEncryptBlock(accessoryKey, kEncLabel, exchangeKey + kBlock);
    if (status != ZB_OK) wipe(exchangeKey, 2 * kBlock);
    return status;
}

ZB_STATUS WP_DeriveLinkKey(const uint8_t nonceB[16], const uint8_t nonceR[16], uint8_t linkKey[16]) {
    static const uint8_t kZero[kBlock] = {};
    uint8_t a[kBlock], b[kBlock];
    ZB_STATUS status = WP_AesEncryptBlock(nonceB, nonceR, a);
    if (status == ZB_OK) status = WP_AesEncryptBlock(nonceR, kZero, b);
    for (size_t i = 0; i < kBlock; ++i) linkKey[i] = status == ZB_OK ? uint8_t(a[i] ^ b[i]) : 0;
    wipe(a, sizeof a);
    wipe(b, sizeof b);
    return status;
}

// ---- Stack operations ----------------------------------------------------------------------------

void WP_FixedChannelInfoCb(const uint8_t* address, uint16_t) { WP_FastConnectChannelReady(address); }

void WP_FastConnectChannelReady(const uint8_t* who) {
    if (who == nullptr) return;
    uint8_t address[6];
    std::memcpy(address, who, 6);
    resizeReassembly(address);
    ZB_WP_DEVICE* d = findOrAllocateSlot(address);
    if (d == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "No weave pairing slot available to allocate for address %:",
               address);
        return;
    }
    if (d->state != WP_STATE_IDLE) return;
    setState(d, WP_STATE_CHANNEL_FOUND);
    startExchange(d);
}

bool WP_GetLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out) {
    if (address == nullptr || out == nullptr || g_wp.hints == nullptr || g_wp.hintCount == 0) return false;
    const ZB_WP_DEVICE* d = findSlot(address);
    if (d == nullptr || d->state != WP_STATE_SUCCESS) return false;
    std::memcpy(out->address, address, 6);
    std::memcpy(out->linkKey, d->linkKey, kBlock);
    out->keyType = kLinkKeyType;
    return true;
}

bool WP_IsPairingInProgress(const uint8_t* address) {
    if (address == nullptr || g_wp.hintCount == 0 || hintIndexOf(address) < 0) return false;
    const ZB_WP_DEVICE* d = findOrAllocateSlot(address);
    return d != nullptr && d->state > WP_STATE_IDLE && d->state < WP_STATE_SUCCESS;
}

void WP_ReceivePdu(ZB_HCI_CONNECTION* link, const uint8_t* pdu, uint16_t length) {
    if (!ZB_HCI_IsAclConnection(link) || (pdu == nullptr && length != 0)) return;
    const uint8_t* linkAddress = ZB_HCI_AclConnectionAddr(link);
    if (linkAddress == nullptr) return;
    uint8_t address[6];
    std::memcpy(address, linkAddress, 6);
    if (length < 2) {
        // Not even a header: a protocol error, like an item past the end.
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Short PDU of %d bytes from device %:", int(length), address);
        sendStatus(address, WP_STATUS_INVALID_PARAMETERS);
        return;
    }
    const uint8_t opcode = pdu[0];
    const uint8_t* payload = pdu + 2;
    const uint16_t payloadLength = uint16_t(length - 2);
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " Receiving opcode:0x%x version:0x%x length:%d", unsigned(opcode),
                unsigned(pdu[1]), int(length));
    ZB_WP_DEVICE* d = findSlot(address);
    switch (opcode) {
    case WP_OP_HINT: {
        resizeReassembly(address);
        if (d != nullptr) {
            uint8_t placeholder[kPlaceholderPayload] = {0x80, 0x01, 0x68};
            (void)sendPdu(address, WP_OP_KEYS, placeholder, sizeof placeholder);
        }
        break;
    }
    case WP_OP_KEYS:
        if (d != nullptr) processKeys(d, payload, payloadLength);
        break;
    case WP_OP_CONFIRM:
        if (d != nullptr && d->state == WP_STATE_SENT_AES_SIV) completeExchange(address, WP_STATUS_SUCCESS);
        else sendStatus(address, WP_STATUS_FAILED_VERIFICATION);
        break;
    case WP_OP_ACK:
        break;
    case WP_OP_START:
        resizeReassembly(address);
        if ((d = findOrAllocateSlot(address)) == nullptr) break;
        d->remoteInitiated = 1;
        startExchange(d);
        break;
    case WP_OP_STATUS: {
        const uint8_t status = payloadLength >= 1 ? payload[0] : WP_STATUS_INTERNAL_ERROR;
        ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " Received status %s(%d) from device %:", statusName(status),
                    int(status), address);
        if (status == WP_STATUS_SUCCESS && (d == nullptr || d->state != WP_STATE_SENT_AES_SIV))
            sendStatus(address, WP_STATUS_FAILED_VERIFICATION);
        else
            completeExchange(address, status);
        break;
    }
    default:
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Received unknown opcode %x", unsigned(opcode));
        completeExchange(address, WP_STATUS_INVALID_PARAMETERS);
        break;
    }
}

void WP_LinkDisconnected(ZB_STATUS status, ZB_HCI_CONNECTION* link, ZB_STATUS reason) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_WP, " %p reason:%d status:%!", static_cast<void*>(link), int(reason),
                unsigned(status));
    const uint8_t* address = ZB_HCI_IsAclConnection(link) ? ZB_HCI_AclConnectionAddr(link) : nullptr;
    if (address == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_WP, 0xFFFF, "Could not get address");
        return;
    }
    // An exchange cut by the disconnection simply ends.
    if (ZB_WP_DEVICE* d = findSlot(address)) freeSlot(d);
}

void WP_InstallHooks(void) {
    ZB_SECMGR_SetAccessoryKeyLookup(WP_GetLinkKey);
    ZB_POLICYMGR_SetAccessoryPairingBusyTest(WP_IsPairingInProgress);
}

namespace {
const ZB_StartupHook kHooks(WP_InstallHooks);
} // namespace

// ---- Test seams ----------------------------------------------------------------------------------

bool WP_GetDeviceState(const uint8_t* address, uint8_t* state) {
    const ZB_WP_DEVICE* d = address != nullptr ? findSlot(address) : nullptr;
    if (d == nullptr || state == nullptr) return false;
    *state = d->state;
    return true;
}

void WP_SetPduWriterForTesting(WP_PDU_WRITER writer) { g_wp.writer = writer; }
