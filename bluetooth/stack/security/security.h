// The security module's public header: the classic security manager as
// the core and HCI see them: initialisation, the registrations and switches
// the core writes, the security-request replies, private addresses, and the
// HCI event consumers (installed with HCI as its ZB_HCI_SECMGR_OPS at
// start-up). It works on the device manager's links (devmgr/devmgr.h), which
// it includes. The security manager's own work fills these bodies in.
#pragma once

#include <cstdint>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)

// Addresses are 6 bytes, most significant first.

// --- Lifecycle ---------------------------------------------------------------------

ZB_STATUS ZB_SECMGR_Init(void);

// --- Security manager registration ----------------------------------------------------

// The 15 handlers of the external security entity; all but disconnectEvent
// are required.
struct ZB_SECMGR_ESE_HANDLERS {
    void (*handlers[15])(void);
};
inline constexpr int ZB_SECMGR_ESE_DISCONNECT_SLOT = 14;
// 0, or 101 when the table or a required entry is missing.
ZB_STATUS ZB_SECMGR_RegisterESE(const ZB_SECMGR_ESE_HANDLERS* handlers);

// The security database: two queries answering security levels.
struct ZB_SECMGR_SECURITY_DB {
    uint8_t (*deviceQuery)(const uint8_t* address);
    uint8_t (*serviceQuery)(const uint8_t* address, uint32_t serviceUuid);
};
// 0, or 101 when the table or either function is missing.
ZB_STATUS ZB_SECMGR_RegisterSecurityDB(const ZB_SECMGR_SECURITY_DB* db);

void ZB_SECMGR_SetConfigFlag(uint8_t value);
void ZB_SECMGR_SetSecureConnectionsDisabled(uint8_t on);
// Sets the debug-keys flag that the P-256 key generation reads.
void ZB_SMP_SetDebugKeys(uint8_t flag);

// --- Private addresses -------------------------------------------------------------------
// Keys and hashes are 16 and 3 bytes, most significant first, as the
// stack's addresses are.

// The local identity resolving key (all zero until set) and the peers'
// identity keys, each with its typed identity address (7 bytes). Pairing
// stores them; the identity table holds ZB_SMP_MAX_IDENTITY_KEYS entries
// and a second key for the same identity replaces the first. 104 when full,
// 101 for missing pointers.
inline constexpr uint32_t ZB_SMP_MAX_IDENTITY_KEYS = 32;
void ZB_SMP_SetLocalIrk(const uint8_t* irk);
const uint8_t* LE_SMP_GetLocalIrk(void);
ZB_STATUS ZB_SMP_AddIdentityKey(const uint8_t* identityTypedAddr, const uint8_t* irk);
void ZB_SMP_RemoveIdentityKey(const uint8_t* identityTypedAddr);
void ZB_SMP_ClearIdentityKeys(void);
// The address hash ah(k, r) = e(k, 0^104 || r) mod 2^24.
ZB_STATUS ZB_SMP_AddressHash(const uint8_t* irk, const uint8_t* prand, uint8_t* hash);
// prandAndHash: 3 bytes of prand, then room for the 3 bytes of its hash
// under the local identity key. 103 for an all-zero key, 101 for an
// all-zero prand or a missing buffer.
ZB_STATUS ZB_SMP_LocalAddressHash(uint8_t* prandAndHash);
// typedAddr, identity: 7 bytes. 0, with *found and the identity set when a
// known identity key resolves the random address; an address that is not
// resolvable (public, or a most significant byte below 64) is logged and
// answers 0 with *found clear. 101 for missing pointers.
ZB_STATUS ZB_SMP_ResolveAddress(const uint8_t* typedAddr, uint8_t* identity, uint8_t* found);

// --- Replies to pending security requests (HCI reply or negative reply) -------------

struct ZB_SECMGR_IO_CAPABILITIES {
    uint8_t ioCapability;
    uint8_t oobDataPresent;
    uint8_t authenticationRequirements;
};
// capabilities null: negative reply.
ZB_STATUS ZB_SECMGR_IoCapabilityReply(const ZB_SECMGR_IO_CAPABILITIES* capabilities,
                                      const uint8_t* address);
ZB_STATUS ZB_SECMGR_UserConfirmationReply(uint8_t accept, const uint8_t* address);
ZB_STATUS ZB_SECMGR_PasskeyReply(uint8_t accept, const uint8_t* address, uint32_t passkey);
// hash and randomizer of 16 bytes each; null data: negative reply.
ZB_STATUS ZB_SECMGR_OobDataReply(const uint8_t* data, const uint8_t* address);
ZB_STATUS ZB_SECMGR_PinCode(uint8_t accept, const uint8_t* address, const uint8_t* pin,
                            uint8_t length);

// --- Dumps ----------------------------------------------------------------------------

void ZB_SECMGR_Dump(void);

// --- Links ----------------------------------------------------------------------------

// A link record goes away: without references in a controller reset, or
// when the device manager gives it back.
void ZB_SECMGR_LinkGone(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
// A new ACL link with the encryption mode of its Connection Complete.
void ZB_SECMGR_ConnectComplete(ZB_HCI_CONNECTION* acl, uint8_t encryptionMode);
// Pairing with the link's device or enforcing a policy on it.
bool ZB_SECMGR_IsBusyWithDevice(ZB_HCI_CONNECTION* acl);
// False, with an error line, without a record.
bool ZB_SECMGR_ConnectionIsEncrypted(ZB_HCI_CONNECTION* acl);

// True when the requirement needs authentication or encryption the link
// does not have yet; false before the security manager is initialised.
bool ZB_SECMGR_IsSecurityRequired(ZB_HCI_CONNECTION* acl, const uint32_t* requirement);

// The one encryption-change callback (L2CAP registers it): the security
// manager calls it from its Encryption Change handler.
typedef void (*ZB_SECMGR_ENCRYPTION_CHANGE_CB)(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                               uint8_t encrypted);
// 101 (a failed check) without callback.
ZB_STATUS ZB_SECMGR_RegisterEncryptionChangeCallback(ZB_SECMGR_ENCRYPTION_CHANGE_CB callback);
ZB_SECMGR_ENCRYPTION_CHANGE_CB ZB_SECMGR_GetEncryptionChangeCallback(void);

// --- HCI event consumers: security manager -----------------------------------------------------

void ZB_HCIEventHandler_AuthenticationComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
void ZB_HCIEventHandler_EncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled);
void ZB_HCIEventHandler_LeEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled);
void ZB_HCIEventHandler_ChangeLinkKeyComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
void ZB_HCIEventHandler_MasterLinkKeyComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
void ZB_HCIEventHandler_EncryptionKeyRefreshComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
void ZB_HCIEventHandler_LeKeyRefreshComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
void ZB_HCIEventHandler_PinCodeRequest(const uint8_t* address);
void ZB_HCIEventHandler_LinkKeyRequest(const uint8_t* address);
void ZB_HCIEventHandler_LinkKeyNotification(const uint8_t* address, const uint8_t* key, uint8_t keyType);
void ZB_HCIEventHandler_IoCapabilityRequest(const uint8_t* address);
void ZB_HCIEventHandler_IoCapabilityResponse(const uint8_t* address, uint8_t ioCapability,
                                             uint8_t oobDataPresent, uint8_t authRequirements);
void ZB_HCIEventHandler_UserConfirmationRequest(const uint8_t* address, uint32_t numericValue);
void ZB_HCIEventHandler_UserPasskeyRequest(const uint8_t* address);
void ZB_HCIEventHandler_RemoteOobDataRequest(const uint8_t* address);
void ZB_HCIEventHandler_SimplePairingComplete(ZB_STATUS status, const uint8_t* address);
void ZB_HCIEventHandler_UserPasskeyNotification(const uint8_t* address, uint32_t passkey);
void ZB_HCIEventHandler_KeypressNotification(const uint8_t* address, uint8_t notificationType);
void ZB_HCIEventHandler_AuthenticatedPayloadTimeoutExpired(ZB_HCI_CONNECTION* connection);

// ---- Start-up hooks ---------------------------------------------------------------------
// Installed while the program starts (ZB_StartupHook); the bring-up calls it
// again.
void ZB_SECMGR_InstallHooks(void); // HCI: the security manager's event consumers; the device manager: its queries; stack dump: its section
