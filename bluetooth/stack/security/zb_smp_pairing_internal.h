// The LE pairing record and what the feature exchange, the authentication
// stages and key distribution share inside the security module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

// SMP codes.
inline constexpr uint8_t SMP_PAIRING_REQUEST = 1;
inline constexpr uint8_t SMP_PAIRING_RESPONSE = 2;
inline constexpr uint8_t SMP_PAIRING_CONFIRM = 3;
inline constexpr uint8_t SMP_PAIRING_RANDOM = 4;
inline constexpr uint8_t SMP_PAIRING_FAILED = 5;
inline constexpr uint8_t SMP_ENCRYPTION_INFORMATION = 6;
inline constexpr uint8_t SMP_MASTER_IDENTIFICATION = 7;
inline constexpr uint8_t SMP_IDENTITY_INFORMATION = 8;
inline constexpr uint8_t SMP_IDENTITY_ADDRESS_INFORMATION = 9;
inline constexpr uint8_t SMP_SIGNING_INFORMATION = 10;
inline constexpr uint8_t SMP_SECURITY_REQUEST = 11;
inline constexpr uint8_t SMP_PAIRING_PUBLIC_KEY = 12;
inline constexpr uint8_t SMP_PAIRING_DHKEY_CHECK = 13;

// AuthReq bits and key distribution bits.
inline constexpr uint8_t SMP_AUTH_BONDING = 0x01;
inline constexpr uint8_t SMP_AUTH_MITM = 0x04;
inline constexpr uint8_t SMP_AUTH_SC = 0x08;
inline constexpr uint8_t SMP_AUTH_CT2 = 0x20;
inline constexpr uint8_t SMP_AUTH_RESERVED = 0xC2;
inline constexpr uint8_t SMP_KEY_ENC = 0x01;
inline constexpr uint8_t SMP_KEY_ID = 0x02;
inline constexpr uint8_t SMP_KEY_SIGN = 0x04;
inline constexpr uint8_t SMP_KEY_LINK = 0x08;

// Pairing Failed reasons; 240 is the stack's own (sent as 8).
inline constexpr uint8_t SMP_REASON_PASSKEY_ENTRY_FAILED = 1;
inline constexpr uint8_t SMP_REASON_AUTH_REQUIREMENTS = 3;
inline constexpr uint8_t SMP_REASON_CONFIRM_VALUE_FAILED = 4;
inline constexpr uint8_t SMP_REASON_PAIRING_NOT_SUPPORTED = 5;
inline constexpr uint8_t SMP_REASON_ENCRYPTION_KEY_SIZE = 6;
inline constexpr uint8_t SMP_REASON_UNSPECIFIED = 8;
inline constexpr uint8_t SMP_REASON_DHKEY_CHECK_FAILED = 11;
inline constexpr uint8_t SMP_REASON_NUMERIC_COMPARISON_FAILED = 12;
inline constexpr uint8_t SMP_REASON_ALREADY_PAIRED = 240;

// Methods.
inline constexpr uint8_t SMP_METHOD_JUST_WORKS = 1;
inline constexpr uint8_t SMP_METHOD_PASSKEY_INIT_DISPLAYS = 2;
inline constexpr uint8_t SMP_METHOD_PASSKEY_RESP_DISPLAYS = 3;
inline constexpr uint8_t SMP_METHOD_PASSKEY_BOTH_ENTER = 4;
inline constexpr uint8_t SMP_METHOD_OOB = 5;
inline constexpr uint8_t SMP_METHOD_NUMERIC_COMPARISON = 6;

// States of the pairing record.
inline constexpr uint8_t SMP_STATE_IDLE = 0;
inline constexpr uint8_t SMP_STATE_SEC_REQ = 16;
inline constexpr uint8_t SMP_STATE_PAIRING_REQ = 17;
inline constexpr uint8_t SMP_STATE_PAIRING_RESP = 18;
inline constexpr uint8_t SMP_STATE_PAIRING_MPUBLICK = 32;
inline constexpr uint8_t SMP_STATE_PAIRING_SPUBLICK = 33;
inline constexpr uint8_t SMP_STATE_PAIRING_MCONFIRM = 34;
inline constexpr uint8_t SMP_STATE_PAIRING_SCONFIRM = 35;
inline constexpr uint8_t SMP_STATE_PAIRING_MRAND = 36;
inline constexpr uint8_t SMP_STATE_PAIRING_SRAND = 37;
inline constexpr uint8_t SMP_STATE_PAIRING_MDHKEY = 38;
inline constexpr uint8_t SMP_STATE_PAIRING_SDHKEY = 39;
inline constexpr uint8_t SMP_STATE_STK_CALC = 40;
inline constexpr uint8_t SMP_STATE_KEY_READY = 41;
inline constexpr uint8_t SMP_STATE_ENCRYPTED = 42;
inline constexpr uint8_t SMP_STATE_KEYDIST_MASTER = 64;
inline constexpr uint8_t SMP_STATE_KEYDIST_MASTER_DONE = 65;
inline constexpr uint8_t SMP_STATE_KEYDIST_SLAVE = 66;
inline constexpr uint8_t SMP_STATE_KEYDIST_SLAVE_DONE = 67;
inline constexpr uint8_t SMP_STATE_GENERATED = 128;
// The state's name as the log lines give it ("UNKNOWN" for any other value).
const char* SMP_StateName(uint8_t state);

// The pairing record of an LE link while a pairing runs. 128- and 256-bit
// values in SMP order.
struct ZB_SMP_PAIRING {
    ZB_HCI_CONNECTION* connection; // null: free
    int32_t stackId;
    uint8_t state;
    uint8_t linkEncrypted;
    ZB_DispatchHandle timer;
    uint8_t method;
    uint8_t tk[16];
    uint32_t displayValue;
    uint8_t displayKind;
    uint8_t stk[16];
    uint8_t localAuthReq, localOob;
    uint8_t keysToReceive, keysReceived, keysToSend, keysSent;
    uint8_t peerIo, peerOob, peerAuthReq;
    uint8_t keySize;
    uint8_t peerInitKeys, peerRespKeys;
    uint8_t confirmOrder; // legacy slave: 1 the peer's confirm first, 2 the user's answer first
    uint8_t localConfirm[16], peerConfirm[16];
    uint8_t peerConfirmReceived;
    uint8_t localRandom[16], peerRandom[16];
    // Secure Connections
    uint8_t localPublicKey[64], localPrivateKey[96], peerPublicKey[64];
    uint8_t hasKeyPair, hasPeerKey, publicKeySent;
    uint8_t dhKey[32];
    uint8_t macKey[16];
    uint8_t macKeyReady;
    uint8_t ra[16], rb[16], na[16], nb[16];
    uint8_t passkeyIteration;
    uint8_t peerDhKeyCheck[16];
    uint8_t dhKeyCheckReceived;
    uint8_t userAnswered;
    // keys
    uint8_t peerLtk[16], ownLtk[16];
    uint16_t div, ediv;
    uint8_t rand[8];
    uint8_t peerIrk[16];
    uint8_t peerIdentity[7];
    uint8_t pairingRequest[7], pairingResponse[7];
    uint8_t h7, crossTransport, compromised;
};

inline constexpr uint8_t SMP_KEY_SIZE_MIN = 7;
inline constexpr uint8_t SMP_KEY_SIZE_MAX = 16;

// ---- The feature exchange (zb_smp_pairing.cpp) ----------------------------------------

void SMP_SetPairingOps(const LE_SMP_CHANNEL_OPS* ops);
ZB_SMP_PAIRING* SMP_FindPairing(const ZB_HCI_CONNECTION* connection);
// false after logging `message` (with the length) and Pairing Failed 8.
bool SMP_LengthIs(ZB_HCI_CONNECTION* connection, uint16_t length, uint16_t expected, const char* message);
bool SMP_IsMaster(const ZB_HCI_CONNECTION* connection);
// Timed unless a Pairing Failed or a Security Request.
ZB_STATUS SMP_Send(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length);
// Pairing Failed with `reason`; ends a running pairing with its status.
ZB_STATUS SMP_SendPairingFailed(ZB_HCI_CONNECTION* connection, uint8_t reason);
void SMP_EndPairing(ZB_SMP_PAIRING* pairing, ZB_STATUS status, bool report);
ZB_STATUS SMP_ReasonStatus(uint8_t reason);
// The Pairing Request with the local features and the given AuthReq.
ZB_STATUS SMP_SendPairingRequest(ZB_HCI_CONNECTION* connection, uint8_t authReq);
// Offered and accepted distributions for an AuthReq.
void SMP_Distributions(uint8_t authReq, uint8_t* offered, uint8_t* accepted);
// CT2 gating: adds CT2 to *authReq where the companion links allow it;
// `unknownAllows` decides for a peer no companion link knows.
void SMP_GateCt2(const ZB_HCI_CONNECTION* connection, uint8_t* authReq, bool unknownAllows);
// The bonding bit when the LE GAP is bondable.
uint8_t SMP_BondableAuth(void);
bool SMP_HasDisplayCallback(void);
// Schedules the display callback with the record's kind and value.
ZB_STATUS SMP_ScheduleDisplay(ZB_SMP_PAIRING* pairing);
const uint8_t* SMP_PeerAddressFor(const ZB_HCI_CONNECTION* connection); // its identity when resolved
bool SMP_CompanionVersionKnown(const ZB_HCI_CONNECTION* connection);
// The typed addresses of the initiator and responder as the link uses them.
void SMP_LinkAddresses(ZB_HCI_CONNECTION* connection, uint8_t* initiator, uint8_t* responder);
void SMP_IdentityAddress(uint8_t* typedAddr);

// Both sides asked for Secure Connections.
inline bool SMP_IsSc(const ZB_SMP_PAIRING* p) { return (p->localAuthReq & p->peerAuthReq & SMP_AUTH_SC) != 0; }
// Fails the pairing; a record an earlier step ended is wiped (no
// connection): nothing more to fail.
inline void SMP_FailPairing(ZB_SMP_PAIRING* p, uint8_t reason) {
    if (p->connection != nullptr) (void)SMP_SendPairingFailed(p->connection, reason);
}
// Key type of the new key: 0/1 legacy, 2/3 Secure Connections, the odd
// ones protected against a man in the middle.
inline uint8_t SMP_KeyType(const ZB_SMP_PAIRING* p) {
    return uint8_t((SMP_IsSc(p) ? 2 : 0) + (p->method == SMP_METHOD_JUST_WORKS ? 0 : 1));
}
// A key cut to the negotiated size: the octets past it zero.
inline void SMP_MaskToKeySize(uint8_t* key, uint8_t keySize) {
    if (keySize < 16) std::memset(key + keySize, 0, 16 - keySize);
}

// ---- The authentication stages (zb_smp_pairing_stages.cpp) ----------------------------

ZB_STATUS SMP_SetUpMethod(ZB_SMP_PAIRING* pairing, bool initiator);
void SMP_ReceiveConfirm(ZB_SMP_PAIRING* pairing, const uint8_t* data, uint16_t length);
void SMP_ReceiveRandom(ZB_SMP_PAIRING* pairing, const uint8_t* data, uint16_t length);
void SMP_ReceivePublicKey(ZB_SMP_PAIRING* pairing, const uint8_t* data, uint16_t length);
void SMP_ReceiveDhKeyCheck(ZB_SMP_PAIRING* pairing, const uint8_t* data, uint16_t length);
// Random octets (the runtime's generator); false when it failed.
bool SMP_Random(uint8_t* out, size_t n);
void SMP_Wipe(void* data, size_t n);

// ---- Key distribution (zb_smp_keydist.cpp) --------------------------------------------

void SMP_EncryptionOutcome(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted);
void SMP_ReceiveKeyPdu(ZB_SMP_PAIRING* pairing, uint8_t code, const uint8_t* data, uint16_t length);

// ---- What the encryption part keeps (zb_smp_encryption.cpp) ----------------------------

bool LE_SMP_RootKeysSet(void);
const uint8_t* LE_SMP_RootEr(void);
const uint8_t* LE_SMP_RootDhk(void);
// The upper layer's key store callback for the link's peer; false without one.
bool LE_SMP_StoreKey(ZB_HCI_CONNECTION* connection, uint32_t keyId, const uint8_t* value, uint16_t length);
bool LE_SMP_HasKeyStore(void);
void LE_SMP_SetLinkBonded(ZB_HCI_CONNECTION* connection, uint8_t bonded);
void LE_SMP_SetLinkKeySize(ZB_HCI_CONNECTION* connection, uint8_t keySize);
// The pairing's key for the controller's LTK request; false when none is ready.
bool SMP_PairingKeyForLtkRequest(ZB_HCI_CONNECTION* connection, uint8_t* key, uint8_t* keySize, uint8_t* keyType);
