// The accessory pairing protocol ("Weave pairing") on fixed L2CAP channel
// 0x0030: with an accessory that shares a per-accessory key with the user's
// devices, both sides prove that key to each other and derive a fresh
// BR/EDR link key from nonces exchanged under AES-SIV. The cloud pairing key
// manager starts it, lends it the table of known accessories and hears the
// outcome. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint16_t WP_CID = 0x0030;

// One known accessory, laid out by the key manager and updated in place
// when the accessory's key ratchets.
struct ZB_WP_HINT_ENTRY {
    uint8_t address[6];
    uint8_t hint[16];         // names the key to the accessory; sent in the clear
    uint8_t accessoryKey[16]; // the current per-accessory AES-128 key
    uint32_t ratchetCounter;
};

// Status codes of the exchange (sent in status PDUs and reported).
inline constexpr uint8_t WP_STATUS_SUCCESS = 0;
inline constexpr uint8_t WP_STATUS_INTERNAL_ERROR = 1;
inline constexpr uint8_t WP_STATUS_KEY_NOT_FOUND = 2;
inline constexpr uint8_t WP_STATUS_INVALID_PARAMETERS = 3;
inline constexpr uint8_t WP_STATUS_INVALID_PAIRING_BUSY = 4;
inline constexpr uint8_t WP_STATUS_UNSUPPORTED_VERSION = 5;
inline constexpr uint8_t WP_STATUS_OPERATION_TIMED_OUT = 6;
inline constexpr uint8_t WP_STATUS_FAILED_VERIFICATION = 7;
inline constexpr uint8_t WP_STATUS_NO_KEYS_FOR_PEER = 8;

// States of a device slot.
inline constexpr uint8_t WP_STATE_IDLE = 0;
inline constexpr uint8_t WP_STATE_CHANNEL_FOUND = 1;
inline constexpr uint8_t WP_STATE_SENT_HINT = 2;
inline constexpr uint8_t WP_STATE_SENT_AES_SIV = 3;
inline constexpr uint8_t WP_STATE_SUCCESS = 240;
inline constexpr uint8_t WP_STATE_ERROR = 255;

// Opcodes of the PDUs: opcode, version (1 when sent), payload.
inline constexpr uint8_t WP_OP_HINT = 0x01;
inline constexpr uint8_t WP_OP_KEYS = 0x02;
inline constexpr uint8_t WP_OP_CONFIRM = 0x03;
inline constexpr uint8_t WP_OP_ACK = 0x04;
inline constexpr uint8_t WP_OP_START = 0xF0;
inline constexpr uint8_t WP_OP_STATUS = 0xFF;
// Item types of the key-exchange payloads.
inline constexpr uint16_t WP_ITEM_HINT = 0x0010;
inline constexpr uint16_t WP_ITEM_NONCE = 0x0020;
inline constexpr uint16_t WP_ITEM_AES_SIV = 0x0080;
inline constexpr uint16_t WP_ITEM_RATCHET = 0x0100;
// The accessory's AES-SIV output: R, the echo of nonce A and its address.
inline constexpr uint16_t WP_REMOTE_AES_SIV_SIZE = 54;
// The stack's: nonces A and B, R and the hint.
inline constexpr uint16_t WP_LOCAL_AES_SIV_SIZE = 80;

// The key manager's outcome. Success: status 0 with the hint entry's hint,
// its (ratcheted) accessory key and counter and the derived link key, valid
// during the call only. Failure: the status, no pointers, counter 0.
struct ZB_WP_CALLBACKS {
    void (*pairingComplete)(const uint8_t* address, uint8_t status, const uint8_t* hint,
                            const uint8_t* accessoryKey, uint32_t ratchetCounter, const uint8_t* linkKey);
};

// When the stack has started: the fixed channel (MTU 100), a no-op audit
// callback, the channel-found callback for CID 0x0030 and the device
// manager's disconnection observer; then every slot free, no hint table and
// no callbacks. A failing step's status (the steps done stay done).
ZB_STATUS WP_Init(void);
ZB_STATUS WP_RegisterCallbacks(const ZB_WP_CALLBACKS* callbacks);
// The key manager's table (null and 0: none); it stays the key manager's
// and alive until replaced; ratchet updates are written into it.
ZB_STATUS WP_SetHintTable(ZB_WP_HINT_ENTRY* entries, uint8_t count);
ZB_STATUS WP_Terminate(void);

// AES-128 of a zero block under `key`: the next key of the ratchet.
void WP_RatchetKey(const uint8_t key[16], uint8_t output[16]);
// One AES-128 block, ECB. 0 or the cipher's failure.
ZB_STATUS WP_AesEncryptBlock(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]);
ZB_STATUS WP_AesDecryptBlock(const uint8_t key[16], const uint8_t input[16], uint8_t output[16]);
// The derivations both sides make: the 32-byte exchange key (the
// authentication half, then the encryption half) from the accessory key,
// and the link key from nonce B and the accessory's nonce R.
ZB_STATUS WP_DeriveExchangeKey(const uint8_t accessoryKey[16], uint8_t exchangeKey[32]);
ZB_STATUS WP_DeriveLinkKey(const uint8_t nonceB[16], const uint8_t nonceR[16], uint8_t linkKey[16]);

// L2CAP (or fast connect) found channel 0x0030 at the device: the exchange
// starts once per slot.
void WP_FastConnectChannelReady(const uint8_t* address);
// The fixed-channel information callback WP_Init registers for WP_CID:
// WP_FastConnectChannelReady for the device. Fast connect takes it out
// while it hands L2CAP the accessory's fixed channels, since it starts the
// exchange itself.
void WP_FixedChannelInfoCb(const uint8_t* address, uint16_t cid);
// The derived key, type 5, while the device's slot is in STATE_SUCCESS.
bool WP_GetLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out);
// Whether an exchange runs with a hinted device (allocating its slot).
bool WP_IsPairingInProgress(const uint8_t* address);

// Installs the link key lookup into the security manager and the busy test
// into the policy manager.
void WP_InstallHooks(void);

// ---- Test seams --------------------------------------------------------------------------

// The state of the device's slot; false when it has none.
bool WP_GetDeviceState(const uint8_t* address, uint8_t* state);
// Sent PDUs (header included) go to `writer` instead of L2CAP; null restores.
typedef ZB_STATUS (*WP_PDU_WRITER)(const uint8_t* address, const uint8_t* pdu, uint16_t length);
void WP_SetPduWriterForTesting(WP_PDU_WRITER writer);
// The channel receive and disconnection paths, as L2CAP and the device
// manager call them.
void WP_ReceivePdu(ZB_HCI_CONNECTION* link, const uint8_t* pdu, uint16_t length);
void WP_LinkDisconnected(ZB_STATUS status, ZB_HCI_CONNECTION* link, ZB_STATUS reason);
