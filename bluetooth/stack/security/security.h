// The security module's public header: the classic security manager as
// the core and HCI see them: initialisation, the registrations of the
// security entity and database and the switches the core writes, policy
// enforcement and the queries, the pairing dialogue's replies, private
// addresses, and the HCI event consumers (installed with HCI as its
// ZB_HCI_SECMGR_OPS at start-up). It works on the device manager's links
// (devmgr/devmgr.h), which it includes. Everything runs on the stack thread
// under the stack lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)

// Addresses are 6 bytes, most significant first.

// --- Lifecycle ---------------------------------------------------------------------

ZB_STATUS ZB_SECMGR_Init(void);

// --- Security manager registration ----------------------------------------------------

// A link key as the security entity stores it: key bytes as HCI carries
// them, key type 0 to 8 of the Core Specification.
struct ZB_LINK_KEY_RECORD {
    uint8_t address[6];
    uint8_t linkKey[16];
    uint32_t keyType;
};
inline constexpr uint32_t ZB_LINK_KEY_COMBINATION = 0;
inline constexpr uint32_t ZB_LINK_KEY_DEBUG_COMBINATION = 3;
inline constexpr uint32_t ZB_LINK_KEY_UNAUTHENTICATED_P192 = 4;
inline constexpr uint32_t ZB_LINK_KEY_AUTHENTICATED_P192 = 5;
inline constexpr uint32_t ZB_LINK_KEY_CHANGED_COMBINATION = 6;
inline constexpr uint32_t ZB_LINK_KEY_UNAUTHENTICATED_P256 = 7;
inline constexpr uint32_t ZB_LINK_KEY_AUTHENTICATED_P256 = 8;

// The security entity (the server's classic security manager): fifteen
// entries, all required but `disconnected`. The pairing requests (3, 6, 7,
// 8, 11) are answered with the replies below, at once or later, under the
// stack lock.
struct ZB_SECMGR_ESE {
    void (*pairingStarted)(const uint8_t* address);                                            // 0
    void (*pairingComplete)(const uint8_t* address, ZB_STATUS status);                         // 1
    void (*ioCapabilityResponse)(const uint8_t* address, uint8_t ioCapability, uint8_t oobDataPresent,
                                 uint8_t authRequirements);                                    // 2
    void (*ioCapabilityRequest)(const uint8_t* address);                                       // 3
    bool (*getLinkKey)(const uint8_t* address, ZB_LINK_KEY_RECORD* out);                       // 4
    ZB_STATUS (*linkKeyNotification)(const uint8_t* address, const uint8_t* key, uint32_t keyType,
                                     uint8_t bondable);                                        // 5
    void (*pinCodeRequest)(const uint8_t* address);                                            // 6
    void (*userConfirmationRequest)(const uint8_t* address, uint32_t numericValue, uint8_t mitmRequired); // 7
    void (*passkeyRequest)(const uint8_t* address);                                            // 8
    void (*keypressNotification)(const uint8_t* address, uint8_t notificationType);            // 9
    void (*passkeyNotification)(const uint8_t* address, uint32_t passkey);                     // 10
    void (*remoteOobDataRequest)(const uint8_t* address);                                      // 11
    void (*disconnected)(const uint8_t* address);                                              // 12, optional
    void (*encryptionKeyRefresh)(ZB_STATUS status, const uint8_t* address);                    // 13
    void (*encryptionChange)(ZB_STATUS status, const uint8_t* address, uint8_t mode);          // 14
};
// 0, or 101 when the table or a required entry is missing.
ZB_STATUS ZB_SECMGR_RegisterESE(const ZB_SECMGR_ESE* table);

// A service's UUID as the policy names it (16, 32 or 128 bits), by value:
// `length` 2, 4 or 16 and the value most significant octet first.
struct ZB_SECMGR_SERVICE_UUID {
    uint8_t length;
    uint8_t value[16];
};
ZB_SECMGR_SERVICE_UUID ZB_SECMGR_ServiceUuid16(uint16_t uuid);

// Security levels a service asks for.
inline constexpr uint32_t ZB_SEC_LEVEL_0 = 0;
inline constexpr uint32_t ZB_SEC_LEVEL_1 = 1;
inline constexpr uint32_t ZB_SEC_LEVEL_2 = 2;
inline constexpr uint32_t ZB_SEC_LEVEL_3 = 3;
inline constexpr uint32_t ZB_SEC_LEVEL_4 = 4;

// The security database: the security mode (3 or more: every IO capability
// reply asks for protection against a man in the middle) and the level a
// service needs on a device.
struct ZB_SECMGR_SECURITY_DB {
    uint32_t (*securityMode)(void);
    uint32_t (*securityLevel)(ZB_SECMGR_SERVICE_UUID service, const uint8_t* address);
};
// 0, or 101 when the table or either function is missing.
ZB_STATUS ZB_SECMGR_RegisterSecurityDB(const ZB_SECMGR_SECURITY_DB* db);

// Audit: kind 0 authentication completed, 1 encryption on, 2 encryption off
// or failed. A later registration replaces the callback.
typedef void (*ZB_SECMGR_AUDIT_CB)(uint32_t kind, ZB_STATUS status, const uint8_t* address);
ZB_STATUS ZB_SECMGR_RegisterAuditCb(ZB_SECMGR_AUDIT_CB callback);

// Link keys the accessory pairing protocol derived, asked before the
// entity's (installed by that protocol, which sits above; null removes it).
typedef bool (*ZB_SECMGR_ACCESSORY_KEY_LOOKUP)(const uint8_t* address, ZB_LINK_KEY_RECORD* out);
void ZB_SECMGR_SetAccessoryKeyLookup(ZB_SECMGR_ACCESSORY_KEY_LOOKUP lookup);

// The controller's chipset id, from the vendor layer above (installed at its
// initialisation; without it the chipset counts as unknown).
typedef uint32_t (*ZB_SECMGR_CHIPSET_QUERY)(void);
void ZB_SECMGR_SetChipsetQuery(ZB_SECMGR_CHIPSET_QUERY query);

// Pairing with bonding is allowed (0 after initialisation).
void ZB_SECMGR_SetBondable(uint8_t flag);
// The link's own idle time-out while a pairing request waits for the user
// (0: none); 122 without a live link.
ZB_STATUS ZB_SECMGR_SetAutoReject(const uint8_t* address, uint8_t flag);
ZB_STATUS ZB_SECMGR_SetAclIdleTimeout(const uint8_t* address, uint32_t seconds);

// --- Policy enforcement ---------------------------------------------------------------

// 0: `completion` is called exactly once, later, with (status, cookie): 0 when
// the link to `address` meets the service's level. Otherwise the failure
// (103, 101, 1404, 105, 1301, 104) and the callback is never called.
typedef void (*ZB_SECMGR_ENFORCE_CB)(ZB_STATUS status, uint32_t cookie);
ZB_STATUS ZB_SECMGR_EnforcePolicy(ZB_SECMGR_ENFORCE_CB completion, const uint8_t* address,
                                  ZB_SECMGR_SERVICE_UUID service, uint32_t cookie, uint8_t incoming);
// The policy manager's security step (installed as its enforcePolicy):
// the channel's requirement words name a service, whose level is then
// enforced as above; words that name none answer 0 at once through the
// completion, later. 101 for words that are neither.
ZB_STATUS ZB_SECMGR_EnforceChannelRequirement(ZB_SECMGR_ENFORCE_CB completion, const uint8_t* address,
                                              const ZB_POLICYMGR_SECURITY_REQUIREMENT* requirement, uint32_t cookie,
                                              uint8_t incoming);
// True when an incoming channel of the service must wait (connection
// pending, authentication pending) while enforcement runs.
bool ZB_SECMGR_NeedsPendingResponse(ZB_HCI_CONNECTION* acl, ZB_SECMGR_SERVICE_UUID service);
// Whether a key is stored for the link's device; *authenticated: type 5 or 8.
bool ZB_SECMGR_HasAuthenticatedLinkKey(ZB_HCI_CONNECTION* acl, bool* authenticated);
ZB_STATUS ZB_SECMGR_RemoteSupportSSP(const uint8_t* address, bool* supported);
// Key types good enough for a level (the enforcement's own rule).
bool ZB_SECMGR_KeyTypeIsSufficient(bool sspCapable, uint32_t level, uint32_t keyType);

// Security states, enforcement substates and link security states.
inline constexpr uint32_t SEC_ST_NOT_REGISTERED = 0;
inline constexpr uint32_t SEC_ST_IDLE = 1;
inline constexpr uint32_t SEC_ST_LOCAL_BONDING = 2;
inline constexpr uint32_t SEC_ST_REMOTE_SSP = 3;
inline constexpr uint32_t SEC_ST_REMOTE_PINCODE = 4;
inline constexpr uint32_t SEC_ST_ENFORCING = 5;
uint32_t ZB_SECMGR_GetState(void);
inline constexpr uint32_t ZB_SECMGR_LINK_IDLE = 0;
inline constexpr uint32_t ZB_SECMGR_LINK_AUTHENTICATED = 1;
inline constexpr uint32_t ZB_SECMGR_LINK_ENCRYPTED = 2;
// The link's record state; false without a record.
bool ZB_SECMGR_GetLinkState(ZB_HCI_CONNECTION* acl, uint32_t* state);

void ZB_SECMGR_SetConfigFlag(uint8_t value);
void ZB_SECMGR_SetSecureConnectionsDisabled(uint8_t on);
// True once the controller took local Secure Connections host support
// (written at initialisation when the controller supports it and it is not
// disabled); false again at the next initialisation.
bool ZB_SECMGR_LocalSecureConnectionsEnabled(void);
// Sets the debug-keys flag that the P-256 key generation reads.
void ZB_SMP_SetDebugKeys(uint8_t flag);

// --- Private addresses -------------------------------------------------------------------
// The table's keys and the hashes are 16 and 3 bytes, most significant
// first, as the stack's addresses are.

// The local identity resolving key (all zero until set) and the peers'
// identity keys, each with its typed identity address (7 bytes). Pairing
// stores them; the identity table grows with them and a second key for the
// same identity replaces the first. 101 for missing pointers.
void ZB_SMP_SetLocalIrk(const uint8_t* irk);
const uint8_t* LE_SMP_GetLocalIrk(void);
ZB_STATUS ZB_SMP_AddIdentityKey(const uint8_t* identityTypedAddr, const uint8_t* irk);
void ZB_SMP_RemoveIdentityKey(const uint8_t* identityTypedAddr);
void ZB_SMP_ClearIdentityKeys(void);
// prandAndHash: 3 bytes of prand, then room for the 3 bytes of its hash
// under the local identity key. 103 for an all-zero key, 101 for an
// all-zero prand or a missing buffer.
ZB_STATUS ZB_SMP_LocalAddressHash(uint8_t* prandAndHash);
// typedAddr, identity: 7 bytes. 0, with *found and the identity set when a
// known identity key resolves the random address; an address that is not
// resolvable (public, or not 01 in the two top bits) is logged and
// answers 0 with *found clear. 101 for missing pointers.
ZB_STATUS ZB_SMP_ResolveAddress(const uint8_t* typedAddr, uint8_t* identity, uint8_t* found);

// The resolving list: the table above as the LE security manager's upper
// layer keeps it (typed identity address, IRK most significant first, and
// whether the peer may pair again under the identity with another IRK).
// Adding an identity already listed replaces its entry (the new one goes
// last); 101 for missing pointers.
ZB_STATUS LE_SMP_AddResolvingEntry(const uint8_t* identityTypedAddr, const uint8_t* irk, uint8_t rePairAllowed);
// Removes every entry with the address; LE_SMP_RESOLVING_ENTRY_NOT_FOUND
// when there is none.
inline constexpr ZB_STATUS LE_SMP_RESOLVING_ENTRY_NOT_FOUND = 120;
ZB_STATUS LE_SMP_RemoveResolvingEntry(const uint8_t* typedAddr);
void LE_SMP_ClearResolvingList(void);
// True when the address is random with bit 6 of its most significant byte
// set and its hash is ah(IRK, prand).
bool LE_SMP_ResolveAddressWithIrk(const uint8_t* typedAddr, const uint8_t* irk);
// As ZB_SMP_ResolveAddress, but an address that is not resolvable (not
// random, or not 01 in the two top bits) answers 101.
ZB_STATUS LE_SMP_ResolveAddress(const uint8_t* typedAddr, uint8_t* identity, uint8_t* found);
// address: 6 bytes, most significant first, the three most significant
// holding prand; fills the other three with its hash under the local IRK.
// 103 for an all-zero IRK, 101 for an all-zero prand.
ZB_STATUS LE_SMP_GenerateResolvablePrivateAddress(uint8_t* address);

// --- LE security toolbox -------------------------------------------------------------
// 128- and 256-bit values (keys, nonces, randoms, confirm and check values,
// DHKey) least significant octet first, as SMP PDUs carry them; a public
// key is X then Y (64), a private key X, Y and the scalar d (96), each
// coordinate in that order; typed addresses (7) are the type, then six
// octets most significant first; IOcap is AuthReq, OOB data flag, IO
// capability. Each answers 0 or its primitive's status; 101 for missing
// buffers. A failed call leaves its output undefined.

// Key identifiers of f5 and h6, and the h7 SALT of tmp1 (SMP order).
inline constexpr uint32_t LE_SMP_KEY_ID_BTLE = 0x62746c65;
inline constexpr uint32_t LE_SMP_KEY_ID_TMP1 = 0x746d7031;
inline constexpr uint32_t LE_SMP_KEY_ID_LEBR = 0x6c656272;
inline constexpr uint8_t LE_SMP_SALT_TMP1[16] = {0x31, 0x70, 0x6d, 0x74};

// ah: prand and hash 3 octets, most significant first. 4828 without IRK
// or prand.
ZB_STATUS ZB_SMP_AddressHash(const uint8_t* irk, const uint8_t* prand, uint8_t* hash);
// c1 over the local (selector 0) or the peer random (1); p1 is iat, rat,
// the Pairing Request and Response PDUs; p2 is ra, ia, four zero octets.
ZB_STATUS LE_SMP_Crypto_c1(const uint8_t* k, const uint8_t* localRandom, const uint8_t* peerRandom,
                           uint8_t selector, const uint8_t* p1, const uint8_t* p2, uint8_t* out);
// s1(k, Srand, Mrand): the STK.
ZB_STATUS LE_SMP_Crypto_s1(const uint8_t* k, const uint8_t* r1, const uint8_t* r2, uint8_t* out);
// d1 and dm for keys the local device makes and regenerates itself: the
// key as stored (LTK = d1(ER, DIV, 0), IRK = d1(IR, 1, 0), DHK = d1(IR, 3,
// 0); EDIV = DIV ^ dm(DHK, Rand)).
ZB_STATUS LE_SMP_Crypto_d1(const uint8_t* k, uint16_t d, uint16_t r, uint8_t* out);
ZB_STATUS LE_SMP_Crypto_dm(const uint8_t* k, uint64_t rand, uint16_t* out);
// f4(U, V, X, Z), U and V 32 octets.
ZB_STATUS LE_SMP_Crypto_f4(const uint8_t* u, const uint8_t* v, const uint8_t* x, uint8_t z, uint8_t* out);
// f5: out is the MAC key then the LTK (32). 101 unless wLength is 32
// (nothing written); 4829 when T cannot be computed.
ZB_STATUS LE_SMP_Crypto_f5(const uint8_t* w, const uint8_t* n1, const uint8_t* n2, uint32_t keyId,
                           const uint8_t* a1, const uint8_t* a2, uint8_t* out, size_t wLength);
ZB_STATUS LE_SMP_Crypto_f6(const uint8_t* w, const uint8_t* n1, const uint8_t* n2, const uint8_t* r,
                           const uint8_t* ioCap, const uint8_t* a1, const uint8_t* a2, uint8_t* out);
// g2: the caller shows out mod 1000000 as six digits.
ZB_STATUS LE_SMP_Crypto_g2(const uint8_t* u, const uint8_t* v, const uint8_t* x, const uint8_t* y,
                           uint32_t* out);
ZB_STATUS LE_SMP_Crypto_h6(const uint8_t* w, uint32_t keyId, uint8_t* out);
ZB_STATUS LE_SMP_Crypto_h7(const uint8_t* salt, const uint8_t* w, uint8_t* out);
// The debug key pair while the debug-keys flag is set, else a fresh one.
ZB_STATUS LE_SMP_Crypto_GenerateKeyPair(uint8_t* publicKey, uint8_t* privateKey);
// 101 for lengths other than 64 and 96; 1048 for a peer key off the curve.
ZB_STATUS LE_SMP_Crypto_DHKey(const uint8_t* peerPublicKey, size_t peerLength, const uint8_t* privateKey,
                              size_t privateLength, uint8_t* dhKey);

// --- LE encryption and keys ----------------------------------------------------------
// Key type octet: 0 legacy, 1 legacy with MITM protection, 2 Secure
// Connections, 3 Secure Connections with MITM protection. Keys in SMP
// order; a key of n octets (1 to 16) is the LTK masked to n octets.

// IO capabilities of SMP.
inline constexpr uint8_t LE_SMP_IO_DISPLAY_ONLY = 0;
inline constexpr uint8_t LE_SMP_IO_DISPLAY_YES_NO = 1;
inline constexpr uint8_t LE_SMP_IO_KEYBOARD_ONLY = 2;
inline constexpr uint8_t LE_SMP_IO_NO_INPUT_NO_OUTPUT = 3;
inline constexpr uint8_t LE_SMP_IO_KEYBOARD_DISPLAY = 4;

// The upper layer's key callbacks; they copy what they need and answer
// later (LE_SMP_KeyRequestReply, LE_LongTermKeyReply). Addresses are typed
// (7 bytes), the peer's identity when it is known; rand is 8 octets.
struct LE_SMP_SECURITY_CALLBACKS {
    void (*keyRequest)(const uint8_t* peer, const uint8_t* rand, uint16_t ediv, void* context);
    void (*keysRequest)(const uint8_t* peer, void* context);
    void (*keyStore)(const uint8_t* peer, uint32_t keyId, const uint8_t* value, uint16_t length, void* context);
};
// 147 when the controller has no LE; 119 when callbacks are registered
// already; 101 without callbacks. The IO capability follows from input (1
// none, 2 yes/no, 3 keyboard) and output (16 none, 32 numeric display);
// pairing offers Secure Connections as the last two say.
ZB_STATUS LE_SMP_RegisterSecurityCallbacks(const LE_SMP_SECURITY_CALLBACKS* callbacks, void* context,
                                           uint8_t inputCapability, uint8_t outputCapability,
                                           uint8_t secureConnectionsEnabled, uint8_t secureConnectionsOnly);
// 0 at once when the controller has no LE; 101 for callbacks other than the
// registered ones; empties the identity keys' resolving list.
ZB_STATUS LE_SMP_UnregisterSecurityCallbacks(const LE_SMP_SECURITY_CALLBACKS* callbacks);
// Whether an upper layer registered its keys-request callback, and the
// context it registered with (handed to every encryption change).
bool LE_SMP_HasKeysRequestCallback(void);
void* LE_SMP_SecurityContext(void);
// False only once HCI has read a controller without LE.
bool LE_SMP_LeSupported(void);
uint8_t LE_SMP_IoCapabilityFor(uint8_t inputCapability, uint8_t outputCapability);
uint8_t LE_SMP_GetIoCapability(void);
// IR, local IRK, ER and DHK (16 each).
ZB_STATUS LE_SMP_SetRootKeys(const uint8_t* ir, const uint8_t* localIrk, const uint8_t* er, const uint8_t* dhk);

// The LE stack hears each encryption outcome (the upper layer registers
// this hook): status, enabled, the key size and key type in use.
typedef void (*LE_SMP_ENCRYPTION_OBSERVER)(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t enabled,
                                           uint8_t keySize, uint8_t keyType);
void LE_SMP_SetEncryptionObserver(LE_SMP_ENCRYPTION_OBSERVER observer);

// The out-of-band table: with no address the global flag takes `enable`.
// Enabling an address takes one of the 20 entries (104 when all are used;
// an address already present answers 0); disabling frees its entry (120
// when it has none).
inline constexpr uint32_t LE_SMP_MAX_OOB_ENTRIES = 20;
ZB_STATUS LE_SMP_SetDeviceFlag(const uint8_t* typedAddr, uint8_t enable);
// The global flag, or the flag of the entry with either address.
bool LE_SMP_IsOobEnabled(const uint8_t* typedAddr, const uint8_t* identityAddr);
// Stack termination and tests.
void LE_SMP_ClearOobTable(void);

// The keys record the upper layer hands over; `present` holds the bits.
inline constexpr uint16_t LE_SMP_KEYS_LTK = 0x0001;
inline constexpr uint16_t LE_SMP_KEYS_EDIV = 0x0002;
inline constexpr uint16_t LE_SMP_KEYS_RAND = 0x0004;
inline constexpr uint16_t LE_SMP_KEYS_SC_LTK = 0x0008;
inline constexpr uint16_t LE_SMP_KEYS_LOCAL_EDIV = 0x0010;
inline constexpr uint16_t LE_SMP_KEYS_LOCAL_RAND = 0x0020;
inline constexpr uint16_t LE_SMP_KEYS_IRK = 0x0040;
inline constexpr uint16_t LE_SMP_KEYS_IDENTITY = 0x0080;
inline constexpr uint16_t LE_SMP_KEYS_LINK_KEY_FUNCTION = 0x0100;
inline constexpr uint8_t LE_SMP_LINK_KEY_H6 = 1;
inline constexpr uint8_t LE_SMP_LINK_KEY_H7 = 2;
struct LE_SMP_KEYS {
    uint8_t ltk[16];
    uint8_t keySize;
    uint8_t keyType;
    uint16_t ediv;
    uint8_t rand[8];
    uint8_t scLtk[16];
    uint8_t scKeySize;
    uint8_t scKeyType;
    uint16_t localEdiv;
    uint8_t localRand[8];
    uint8_t irk[16];
    uint8_t identityAddr[7];
    uint8_t linkKeyFunction;
    uint16_t present;
};
// As master: LE Enable Encryption. 101 without rand or key or above 16
// octets; 1310 for a link that is not LE; 118 while an encryption is
// pending.
ZB_STATUS LE_SMP_StartEncryption(ZB_HCI_CONNECTION* connection, const uint8_t* rand, uint16_t ediv,
                                 const uint8_t* ltk, uint8_t length, uint8_t keyType);
// LE_SMP_StartEncryption with a keys record's legacy LTK, EDIV and Rand;
// 101 "Missing keys" without all three.
ZB_STATUS LE_SMP_StartEncryptionWithKeys(ZB_HCI_CONNECTION* connection, const LE_SMP_KEYS* keys);
// A master link needs encryption: the upper layer's keys-request callback
// is asked (deferred; 500 s, then an encryption failure 4807 to the
// state-change sets). 1310 for a link that is not LE; 118 while an
// encryption is pending; 101 without a keys-request callback.
ZB_STATUS LE_SMP_RequestKeys(ZB_HCI_CONNECTION* connection);
// The upper layer's keys record for a peer: answers a waiting LTK request
// with the Secure Connections LTK, else starts encryption as master with
// it or with the legacy keys. 122 without an LE link; on failure an
// encryption failure 4803 reaches the state-change sets.
ZB_STATUS LE_SMP_ProvideKeys(const uint8_t* peerTypedAddr, const LE_SMP_KEYS* keys);
// The controller's LE Long Term Key Request: with key callbacks the upper
// layer is asked (500 s, then a negative reply), else a negative reply.
void LE_SMP_HandleLtkRequest(uint16_t handle, const uint8_t* rand, uint16_t ediv);
// The upper layer's answer to a key request: key size 0 refuses; a legacy
// key (type 0 or 1) that the local device distributed is regenerated from
// EDIV and Rand with ER and DHK. 122 when the peer has no LE link.
ZB_STATUS LE_SMP_KeyRequestReply(const uint8_t* peerTypedAddr, const uint8_t* rand, uint16_t ediv, uint8_t keySize,
                                 uint8_t keyType);
// LE Long Term Key Request Reply to the peer's link. 101 for a missing
// address or key or a length outside 1 to 16; 1310 without an LE link.
ZB_STATUS LE_LongTermKeyReply(const uint8_t* peerTypedAddr, const uint8_t* ltk, uint8_t length, uint8_t keyType);
void LE_SMP_HandleEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled);
void LE_SMP_HandleKeyRefreshComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
// The LE link of a peer, by its connection or identity address.
ZB_HCI_CONNECTION* LE_SMP_ConnectionForPeer(const uint8_t* peerTypedAddr);
// False when the link has no record here yet.
bool LE_SMP_GetLinkKeys(ZB_HCI_CONNECTION* connection, uint8_t* keySize, uint8_t* keyType, uint8_t* bonded);
// Forgets every link's keys and the registration (stack termination, tests).
void LE_SMP_ResetEncryption(void);

// The BR/EDR link key of a device paired over LE: the Secure Connections
// LTK repeated to 16 octets, ILK = h7(SALT of tmp1, it) or h6(it, tmp1),
// link key = h6(ILK, lebr). 101 without keys or keyType; 102 without a
// Secure Connections LTK (key type 2 or 3).
ZB_STATUS LE_SMP_DeriveLinkKeyFromLtk(uint8_t* linkKey, uint8_t* keyType, const LE_SMP_KEYS* keys);

// --- Replies to pending security requests (HCI reply or negative reply) -------------
// Called by the entity; failures are logged only.

// reason 0: IO Capability Request Reply with the authentication
// requirements the security manager works out; else the negative reply.
void ZB_SECMGR_IoCapabilityReply(uint8_t reason, const uint8_t* address, uint8_t ioCapability,
                                 uint8_t oobDataPresent);
void ZB_SECMGR_UserConfirmationReply(uint8_t accept, const uint8_t* address);
void ZB_SECMGR_PasskeyReply(uint8_t accept, const uint8_t* address, uint32_t passkey);
// C and R of 16 bytes each.
void ZB_SECMGR_OobDataReply(uint8_t accept, const uint8_t* address, const uint8_t* hashC,
                            const uint8_t* randomizerR);
void ZB_SECMGR_PinCode(uint8_t accept, const uint8_t* address, const uint8_t* pin, uint8_t length);

// --- Dumps ----------------------------------------------------------------------------

void ZB_SECMGR_Dump(void);

// --- Links ----------------------------------------------------------------------------

// An ACL link went away or failed to come up (reason: why).
void ZB_SECMGR_DisconnectComplete(ZB_HCI_CONNECTION* acl, ZB_STATUS reason);
// A new ACL link with the encryption mode of its Connection Complete.
void ZB_SECMGR_ConnectComplete(ZB_HCI_CONNECTION* acl, uint8_t encryptionMode);
// Pairing with the link's device or enforcing a policy on it.
bool ZB_SECMGR_IsBusyWithDevice(ZB_HCI_CONNECTION* acl);
// False, with an error line, without a record.
bool ZB_SECMGR_ConnectionIsEncrypted(ZB_HCI_CONNECTION* acl);

// Whether an incoming channel with the requirement must first be answered
// "pending": as ZB_SECMGR_NeedsPendingResponse for a requirement naming a
// service, false for none; for the older flag words, while the link is not
// encrypted. False before the security manager is initialised.
bool ZB_SECMGR_IsSecurityRequired(ZB_HCI_CONNECTION* acl, const uint32_t* requirement);

// The one encryption-change callback (L2CAP registers it): the security
// manager calls it from its Encryption Change handler.
typedef void (*ZB_SECMGR_ENCRYPTION_CHANGE_CB)(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                               uint8_t encrypted);
// 101 (a failed check) without callback.
ZB_STATUS ZB_SECMGR_RegisterEncryptionChangeCallback(ZB_SECMGR_ENCRYPTION_CHANGE_CB callback);

// --- HCI event consumers: security manager -----------------------------------------------------

void ZB_SECMGR_AuthenticationCompleteEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl);
void ZB_SECMGR_EncryptionChangeEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t encryptionEnabled);
void ZB_SECMGR_ChangeLinkKeyCompleteEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl);
void ZB_SECMGR_MasterLinkKeyCompleteEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl);
void ZB_SECMGR_EncryptionKeyRefreshCompleteEvent(ZB_STATUS status, ZB_HCI_CONNECTION* acl);
void ZB_SECMGR_AuthenticatedPayloadTimeoutEvent(ZB_HCI_CONNECTION* acl);
// The pairing dialogue.
void ZB_SECMGR_IoCapabilityRequestEvent(const uint8_t* address);
void ZB_SECMGR_IoCapabilityResponseEvent(const uint8_t* address, uint8_t ioCapability, uint8_t oobDataPresent,
                                         uint8_t authRequirements);
void ZB_SECMGR_UserConfirmationRequestEvent(const uint8_t* address, uint32_t numericValue);
void ZB_SECMGR_UserPasskeyRequestEvent(const uint8_t* address);
void ZB_SECMGR_UserPasskeyNotificationEvent(const uint8_t* address, uint32_t passkey);
void ZB_SECMGR_KeypressNotificationEvent(const uint8_t* address, uint8_t notificationType);
void ZB_SECMGR_RemoteOobDataRequestEvent(const uint8_t* address);
void ZB_SECMGR_SimplePairingCompleteEvent(ZB_STATUS status, const uint8_t* address);
void ZB_SECMGR_PinCodeRequestEvent(const uint8_t* address);
void ZB_SECMGR_LinkKeyRequestEvent(const uint8_t* address);
void ZB_SECMGR_LinkKeyNotificationEvent(const uint8_t* address, const uint8_t* key, uint8_t keyType);

// ---- Start-up hooks ---------------------------------------------------------------------
// Installed while the program starts (ZB_StartupHook); the bring-up calls it
// again.
void ZB_SECMGR_InstallHooks(void); // HCI: the security manager's event consumers; the device manager: its queries; stack dump: its section

// --- LE pairing --------------------------------------------------------------------------
// The pairing protocol on the SMP fixed channel (CID 6): the feature
// exchange, the authentication stages (legacy and Secure Connections) and
// key distribution. The channel itself belongs to the layer above, which
// registers LE_SMP_CHANNEL_OPS and hands every received PDU to
// LE_SMP_ReceivePdu. Addresses handed to the pairing callbacks are typed
// (7 bytes), the identity when resolved; values never reach a log.

// What the layer above gives the pairing protocol. `openChannel` and
// `closeChannel` run inside the security callbacks' registration;
// `companionVersions` may be missing (no companion link knows the peer).
struct LE_SMP_CHANNEL_OPS {
    ZB_STATUS (*send)(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length);
    ZB_STATUS (*openChannel)(void);
    ZB_STATUS (*closeChannel)(void);
    bool (*leSupported)(void);
    uint8_t (*bondable)(void);
    bool (*linkReady)(ZB_HCI_CONNECTION* connection);
    // The peer's link-layer version and company identifier; false when unknown.
    bool (*remoteVersion)(ZB_HCI_CONNECTION* connection, uint8_t* version, uint16_t* companyId);
    // The local typed address the link uses, and the local identity address.
    void (*localAddress)(ZB_HCI_CONNECTION* connection, uint8_t* typedAddr);
    void (*identityAddress)(uint8_t* typedAddr);
    // true with both versions when the companion links know the peer.
    bool (*companionVersions)(const uint8_t* peerTypedAddr, uint8_t* peerVersion, uint8_t* localVersion);
    // The pairing ended (reported pairings only).
    void (*pairingComplete)(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
};
void LE_SMP_SetChannelOps(const LE_SMP_CHANNEL_OPS* ops);
void LE_SMP_ReceivePdu(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length);
// The LE connection events of the link layer above.
void LE_SMP_LinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
void LE_SMP_LinkDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);

// Display kinds of the display callback.
inline constexpr uint8_t LE_SMP_DISPLAY_JUST_WORKS = 0;
inline constexpr uint8_t LE_SMP_DISPLAY_SHOW_PASSKEY = 1;
inline constexpr uint8_t LE_SMP_DISPLAY_ENTER_PASSKEY = 2;
inline constexpr uint8_t LE_SMP_DISPLAY_LEGACY_OOB = 3;
inline constexpr uint8_t LE_SMP_DISPLAY_COMPARE = 4;
inline constexpr uint8_t LE_SMP_DISPLAY_SC_OOB = 5;

typedef void (*LE_SMP_SECURITY_REQUEST_CB)(const uint8_t* peer, uint8_t mitm, void* context);
typedef void (*LE_SMP_PAIRING_REQUEST_CB)(const uint8_t* peer, void* context);
typedef void (*LE_SMP_DISPLAY_CB)(const uint8_t* peer, uint8_t kind, const uint32_t* value, void* context);
// 147 without LE; 119 while any is registered.
ZB_STATUS LE_SMP_RegisterPairingCallbacks(LE_SMP_SECURITY_REQUEST_CB securityRequest,
                                          LE_SMP_PAIRING_REQUEST_CB pairingRequest, LE_SMP_DISPLAY_CB display,
                                          void* context);
// 101 for other callbacks than the registered ones.
ZB_STATUS LE_SMP_UnregisterPairingCallbacks(LE_SMP_SECURITY_REQUEST_CB securityRequest,
                                            LE_SMP_PAIRING_REQUEST_CB pairingRequest, LE_SMP_DISPLAY_CB display);
// Secure Connections offered (on by default) and required (off).
void LE_SMP_SetSecureConnections(uint8_t enabled, uint8_t only);
// The key distribution offered (255: EncKey and IdKey) and cross-transport
// key derivation (off by default).
void LE_SMP_SetKeyDistribution(uint8_t keys);
void LE_SMP_SetCrossTransportDerivation(uint8_t on);

// Starts pairing on an LE link: a Pairing Request as master, a Security
// Request as slave. 4826 without root keys, 4820 for a link that is not
// LE, 4804 while one runs, 104 without a free record.
ZB_STATUS ZB_SMP_StartPairing(ZB_HCI_CONNECTION* connection, uint8_t mitm);
// The upper layer's answers. Keys: a stored legacy key set tries
// encryption first; without one pairing starts.
ZB_STATUS LE_SMP_SecurityRequestReply(const uint8_t* peerTypedAddr, uint8_t accept, const LE_SMP_KEYS* keys);
ZB_STATUS LE_SMP_PairingRequestReply(const uint8_t* peerTypedAddr, uint8_t accept, uint8_t authReq);
ZB_STATUS LE_SMP_GetPeerAuthReq(const uint8_t* peerTypedAddr, uint8_t* authReq);
// Pairing Failed with reason 8.
ZB_STATUS LE_SMP_CancelPairing(const uint8_t* peerTypedAddr);
bool LE_SMP_IsPairing(const uint8_t* peerTypedAddr);
bool LE_SMP_ConnectionIsPairing(ZB_HCI_CONNECTION* connection);
// A released connection record ends its pairing with 122.
ZB_STATUS LE_SMP_ConnectionReleased(ZB_HCI_CONNECTION* connection);
// The key generation method for the IO capabilities: 1 Just Works, 2 the
// initiator displays, 3 the responder displays, 4 both enter, 5 out of
// band, 6 numeric comparison.
uint8_t LE_SMP_SelectMethod(uint8_t initiatorIo, uint8_t responderIo, bool secureConnections);
// The user's answer: the passkey shown or entered, 0 for a confirmation.
// 101 above 999999.
ZB_STATUS LE_SMP_PasskeyReply(const uint8_t* peerTypedAddr, uint32_t value);
// Secure Connections out-of-band data: r, C, public key, private key.
struct LE_SMP_OOB_DATA {
    uint8_t r[16];
    uint8_t c[16];
    uint8_t publicKey[64];
    uint8_t privateKey[96];
};
ZB_STATUS LE_SMP_GenerateOobData(LE_SMP_OOB_DATA* data);
ZB_STATUS LE_SMP_OobDataReply(const uint8_t* peerTypedAddr, const uint8_t* peerR, const uint8_t* peerC,
                              const LE_SMP_OOB_DATA* own);
// The identity key stored for an identity (16 bytes, most significant
// first) in the first entry that does not allow pairing again with another
// key; false when there is none.
bool LE_SMP_FindIrkForIdentity(const uint8_t* identityTypedAddr, uint8_t* irk);
// Drops every running pairing without a report (the stack stops).
void LE_SMP_DropPairings(void);
// Forgets every pairing and the registration (tests).
void LE_SMP_ResetPairing(void);
