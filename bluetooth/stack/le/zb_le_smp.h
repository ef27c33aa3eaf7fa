// The LE security manager as L2CAP sees it: the link's security facts,
// starting pairing, and the state-change callback sets (installed with
// L2CAP as its ZB_L2CAP_LE_SECURITY at start-up). A link's facts come from
// its HCI record, the security manager's encryption outcomes (installed as
// its encryption observer) and what LE_SMP_SetLinkSecurity stored.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

inline constexpr uint32_t LE_SMP_MAX_CALLBACK_SETS = 8;

bool LE_SMP_IsEncrypted(ZB_HCI_CONNECTION* connection);
bool LE_SMP_IsAuthenticated(ZB_HCI_CONNECTION* connection);
bool LE_SMP_IsBonded(ZB_HCI_CONNECTION* connection);
// 0 with the size of the key in use (0 when none was recorded); 4802 when
// the link is not encrypted; 1310 for a record that is not an LE link; 101
// without output. IsAuthenticated is false while no upper layer registered
// its keys-request callback.
ZB_STATUS LE_SMP_GetKeySize(ZB_HCI_CONNECTION* connection, uint8_t* size);
// A link needs security: pairing starts (ZB_SMP_StartPairing, with MITM
// protection when `mitm` is set) once the SMP channel is open; before, the
// link only waits for LE_SMP_PairingComplete. 414 for a record that is not
// an LE connection; otherwise 0 or the pairing's status.
ZB_STATUS LE_SMP_StartPairing(ZB_HCI_CONNECTION* connection, uint8_t mitm);
bool LE_SMP_IsPairingInProgress(ZB_HCI_CONNECTION* connection);
// LE_SMP_RequestKeys (a master link's stored keys so that encryption
// starts; the outcome arrives through the state-change sets) is the
// security manager's (security/security.h).
// The controller asks for a link's long-term key (LE Long Term Key Request);
// the security manager answers it (LE_SMP_HandleLtkRequest).
void LE_SMP_LongTermKeyRequest(uint16_t handle, const uint8_t* random, uint16_t ediv);

// 0 (a set registered already stays once); 104 "Too many callbacks
// registered." at 8 sets; 101 without a set; 147 when the controller has
// no LE. Sets run in registration order.
ZB_STATUS LE_SMP_RegisterStateChangeCallbacks(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks);
// 0 when the set was registered (or none is, or there is no LE); 101 for a
// set that is not registered.
ZB_STATUS LE_SMP_UnregisterStateChangeCallbacks(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks);

// The companion links (a layer above) tell pairing the peer's protocol
// version and the local one: true with both when they know the peer of the
// typed address. Null (the default) knows no peer.
using LE_SMP_COMPANION_VERSIONS = bool (*)(const uint8_t* peerTypedAddr, uint8_t* peerVersion, uint8_t* localVersion);
void LE_SMP_SetCompanionVersions(LE_SMP_COMPANION_VERSIONS lookup);

// ---- What the pairing machinery reports ------------------------------------------------

// Stores a link's security facts (encryption also sets the HCI record's
// encryption state). 414 for a record that is not an LE connection.
ZB_STATUS LE_SMP_SetLinkSecurity(ZB_HCI_CONNECTION* connection, bool encrypted, bool authenticated,
                                 bool bonded, uint8_t keySize);
// Pairing of `connection` ended: clears the pairing in progress, on success
// marks the link encrypted (with `authenticated`, key size 16), then runs
// every registered set: pairingComplete and pairingCompleteByAddress, and,
// on success, stateChanged for a set that has neither of them.
void LE_SMP_PairingComplete(ZB_HCI_CONNECTION* connection, ZB_STATUS status, bool authenticated);
// The stack stops: running pairings are dropped and the SMP channel
// closed; when it starts again the channel opens as it was.
void LE_SMP_StackStopping(void);
void LE_SMP_StackStarted(void);
// Forgets a released link's facts and every registration (stack termination, tests).
void LE_SMP_ForgetConnection(ZB_HCI_CONNECTION* connection);
void LE_SMP_Reset(void);
