// The LE security manager as L2CAP sees it: the link's security facts,
// starting pairing, and the state-change callback sets. The LE stack's own
// pairing work fills these bodies in; until then a link's facts come from
// its HCI record and what LE_SMP_SetLinkSecurity stored.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_HCI_CONNECTION;

inline constexpr uint32_t LE_SMP_MAX_CALLBACK_SETS = 8;

// A set of three entries. The first runs whenever an LE link's encryption
// state changes; the second when pairing of a link ended (by connection);
// the third when pairing ended, by the peer's typed address (7 bytes).
// Entries may be null.
struct LE_SMP_STATE_CHANGE_CALLBACKS {
    void (*stateChanged)(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted,
                         void* context);
    void (*pairingComplete)(ZB_HCI_CONNECTION* connection, ZB_STATUS status, void* context);
    void (*pairingCompleteByAddress)(const uint8_t* typedAddress, ZB_STATUS status, void* context);
};

bool LE_SMP_IsEncrypted(ZB_HCI_CONNECTION* connection);
bool LE_SMP_IsAuthenticated(ZB_HCI_CONNECTION* connection);
bool LE_SMP_IsBonded(ZB_HCI_CONNECTION* connection);
// 0 with the key size; 4802 when the link is not encrypted; 101 without output.
ZB_STATUS LE_SMP_GetKeySize(ZB_HCI_CONNECTION* connection, uint8_t* size);
// 0 when pairing (or a security request) started; 414 for a record that is
// not an LE connection.
ZB_STATUS LE_SMP_StartPairing(ZB_HCI_CONNECTION* connection, uint8_t initiator);
bool LE_SMP_IsPairingInProgress(ZB_HCI_CONNECTION* connection);

// 0; 104 "Too many callbacks registered." at 8 sets; 101 without a set.
ZB_STATUS LE_SMP_RegisterStateChangeCallbacks(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks);
void LE_SMP_UnregisterStateChangeCallbacks(const LE_SMP_STATE_CHANGE_CALLBACKS* callbacks);

// ---- What the pairing machinery reports ------------------------------------------------

// Stores a link's security facts (encryption also sets the HCI record's
// encryption state). 414 for a record that is not an LE connection.
ZB_STATUS LE_SMP_SetLinkSecurity(ZB_HCI_CONNECTION* connection, bool encrypted, bool authenticated,
                                 bool bonded, uint8_t keySize);
// Pairing of `connection` ended: clears the pairing in progress, on success
// marks the link encrypted (with `authenticated`, key size 16), then runs
// every registered set: stateChanged, pairingComplete, pairingCompleteByAddress.
void LE_SMP_PairingComplete(ZB_HCI_CONNECTION* connection, ZB_STATUS status, bool authenticated);
// Forgets a released link's facts and every registration (stack termination, tests).
void LE_SMP_ForgetConnection(ZB_HCI_CONNECTION* connection);
void LE_SMP_Reset(void);
