// HCI connection records: one ZB_HCI_CONNECTION per link the controller
// knows about (ACL, SCO/eSCO, LE, a link of an external transport), kept in
// one list per kind, plus the two broadcast records. HCI creates, finds and
// releases them; the device manager, the LE layer and L2CAP keep their
// per-link state in the same record.
//
// Everything here runs on the stack thread under the stack lock; nothing
// takes a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_Queue;

// ---- Kinds, states and field values ------------------------------------------------

inline constexpr uint8_t ZB_HCI_CONN_KIND_ACL = 0;
inline constexpr uint8_t ZB_HCI_CONN_KIND_SCO = 1;  // SCO and eSCO
inline constexpr uint8_t ZB_HCI_CONN_KIND_ACTIVE_BROADCAST = 2;
inline constexpr uint8_t ZB_HCI_CONN_KIND_PICONET_BROADCAST = 3;
inline constexpr uint8_t ZB_HCI_CONN_KIND_LE = 4;
inline constexpr uint8_t ZB_HCI_CONN_KIND_OTHER = 5;

// Link states of ACL and LE records (`state`).
inline constexpr uint8_t ZB_HCI_CONN_CONNECTED = 0;
inline constexpr uint8_t ZB_HCI_CONN_CREATING_CONN = 1;
inline constexpr uint8_t ZB_HCI_CONN_ACCEPTING_CONNECT = 2;
inline constexpr uint8_t ZB_HCI_CONN_POST_CONNECT_BUSY = 3;
inline constexpr uint8_t ZB_HCI_CONN_ENFORCING_POLICY = 4;
inline constexpr uint8_t ZB_HCI_CONN_SETTING_ROLE = 5;
inline constexpr uint8_t ZB_HCI_CONN_DISC_IN_PROGRESS = 6;
inline constexpr uint8_t ZB_HCI_CONN_DISCONNECTED = 7;

// States of OTHER records.
inline constexpr uint8_t ZB_HCI_OTHER_DISCONNECTING = 6;
inline constexpr uint8_t ZB_HCI_OTHER_DISCONNECTED = 7;

inline constexpr uint16_t ZB_HCI_NO_HANDLE = 0xFFFF;  // requested, no Connection Complete yet

inline constexpr uint8_t ZB_HCI_ROLE_MASTER = 0;
inline constexpr uint8_t ZB_HCI_ROLE_SLAVE = 1;
inline constexpr uint8_t ZB_HCI_ROLE_UNKNOWN = 255;

// ACL `mode`: bits 0-6 the link mode, bit 7 a host-requested change pending.
inline constexpr uint8_t ZB_HCI_MODE_ACTIVE = 0;
inline constexpr uint8_t ZB_HCI_MODE_HOLD = 1;
inline constexpr uint8_t ZB_HCI_MODE_SNIFF = 2;
inline constexpr uint8_t ZB_HCI_MODE_MASK = 0x7F;
inline constexpr uint8_t ZB_HCI_MODE_CHANGE_PENDING = 0x80;

// ACL `encryption`.
inline constexpr uint8_t ZB_HCI_ENCRYPTION_OFF = 0;
inline constexpr uint8_t ZB_HCI_ENCRYPTION_E0 = 1;
inline constexpr uint8_t ZB_HCI_ENCRYPTION_AES_CCM = 2;

// SCO `linkType`.
inline constexpr uint8_t ZB_HCI_LINK_SCO = 0;
inline constexpr uint8_t ZB_HCI_LINK_ESCO = 2;

// LE `readyState`.
inline constexpr int32_t LE_READY_CONNECTION_COMPLETE = 0;
inline constexpr int32_t LE_READY_WAIT_FOR_VERSION = 1;
inline constexpr int32_t LE_READY_WAIT_FOR_FEATURES = 2;
inline constexpr int32_t LE_READY_WAIT_FOR_LENGTH = 3;
inline constexpr int32_t LE_READY_WAIT_FOR_PHY = 4;
inline constexpr int32_t LE_READY_SEND_MSG = 5;
inline constexpr int32_t LE_READY_IDLE = 6;

// LE `securityState`.
inline constexpr uint8_t ZB_HCI_LE_SECURITY_PENDING = 2;

// LE `encryptionState`.
inline constexpr uint8_t ZB_HCI_LE_ENC_OFF = 0;
inline constexpr uint8_t ZB_HCI_LE_ENC_ON = 1;
inline constexpr uint8_t ZB_HCI_LE_ENC_PEND = 2;
inline constexpr uint8_t ZB_HCI_LE_ENC_WAIT_LTK = 3;

// A typed LE address: byte 0 the address type, bytes 1-6 the address in the
// stack's order (most significant first).
inline constexpr size_t ZB_HCI_TYPED_ADDR_LEN = 7;

// ---- The record -------------------------------------------------------------------------

using ZB_HCI_DrainedCb = void (*)(ZB_HCI_CONNECTION* connection);
// The end of a link's role switch: status, device address, the role it has.
using ZB_HCI_RoleSwitchCb = void (*)(ZB_STATUS status, const uint8_t* address, uint8_t role);
// The end of a link policy enforcement: status, device address, the caller's cookie.
using ZB_HCI_PolicyEnforcedCb = void (*)(ZB_STATUS status, const uint8_t* address, uint32_t cookie);

// ACL view (kind 0 and the two broadcast records).
struct ZB_HCI_ACL_VIEW {
    uint8_t addr[6];
    uint8_t state;
    uint32_t idleTimer;       // device manager's dispatcher handle; cancelled at release
    void* ownedBuffer[2];     // users' buffers; must be empty at release
    uint16_t sniffInterval;   // slots
    uint8_t hdrPacketTypeTable;  // the controller's HDR packet-type table for the link
    uint32_t hdrPacketType;      // the link's HDR packet type, as the controller last reported it
    uint32_t hdrRemoteFeatures;  // the peer's proprietary (HDR) features, as the controller read them
    uint16_t linkPolicy;      // Write Link Policy Settings bits
    uint16_t supervisionTimeout;  // slots of 0.625 ms
    uint8_t role;
    int32_t refCount;         // changed atomically by the device manager
    uint8_t mode;
    uint8_t encryption;
    void* reassembly;         // L2CAP's reassembly state
    void* broadcastReassembly; // L2CAP's, for broadcast frames; created at the first one
    uint32_t policyTimer;     // device manager's second dispatcher handle
    uint8_t gentleMasterWaiting;
    uint32_t marker;          // device manager's; see ZB_HCI_CountMarkedAcl
    uint8_t sniffExitOnTraffic;
    // L2CAP transmit: set before every ACL packet; time of the previous one.
    uint8_t active;
    uint64_t lastPacketMs;
    // One-shot packet attribute of the last frame sent that carried one, and
    // the link's packets in the controller when it was stored.
    uint64_t packetAttribute;
    uint16_t packetAttributeOutstanding;
    // L2CAP connection manager: extended features asked for once per link,
    // and the peer's extended feature mask and fixed channel map as received.
    uint8_t l2capFeaturesRequested;
    uint8_t l2capExtendedFeatures[4];
    uint8_t l2capPeerFixedChannels[8];
    // Vendor layer: the requesters that want the link at high priority (0
    // none), and a role switch held back while the set was not empty.
    uint32_t hiPrioRequesters;
    uint8_t roleSwitchDeferred;
    // Device manager: the peer's class of device, the link's own idle
    // time-out (100 ms units, 0 when unset; the security manager sets it
    // while it pairs), the peer's LMP features page 0 with the flags derived
    // from them, its Secure Simple Pairing host support, and whether the
    // new-connection reads are done and the link is a high-data-rate one.
    uint32_t classOfDevice;
    uint16_t idleTimeout;
    uint8_t remoteFeatures[8];
    uint8_t remoteEsco;
    uint8_t remoteScoHv23;
    uint8_t remoteEscoEv3Only;
    uint8_t remoteEdr;
    uint8_t remoteSsp;
    uint8_t setupReadsDone;
    uint8_t aclHdr;
    // Device manager's link control: a role switch under way (its step,
    // the role asked for and who hears the end), Exit Sniff sent for one,
    // the switch's own outcome while encryption goes back on after it,
    // the timer that turns encryption back on, the floor of the supervision
    // time-out (slots, 0 when none), role switch left alone by the
    // become-master pass, the pass's marks and QoS Setup retries, and the
    // vendor layer's mode mask (non-zero keeps the pass off the link).
    uint8_t roleSwitchRunning;
    uint8_t roleSwitchStep;
    uint8_t roleSwitchRole;
    ZB_HCI_RoleSwitchCb roleSwitchDone;
    ZB_STATUS roleSwitchStatus;
    uint8_t exitSniffForRoleSwitch;
    uint32_t reencryptTimer;
    uint16_t minSupervisionTimeout;
    uint8_t roleSwitchDisabled;
    uint8_t gentleMasterMarks;
    uint8_t qosRetries;
    uint32_t vendorModeMask;
    // Device manager: a link policy enforcement under way (who hears its
    // end, the policy and master role asked for, the caller's cookie).
    uint8_t enforcementRunning;
    uint8_t enforcementRequireMaster;
    uint16_t enforcementPolicy;
    uint32_t enforcementCookie;
    ZB_HCI_PolicyEnforcedCb enforcementDone;
    // Device manager's link modes: the automatic sniff timer and the
    // interval it sniffs with, the power-saving policy (kind, sniff
    // interval in slots, idle delay in seconds), the single-connection
    // role switch flags and an Enhanced Flush outstanding.
    uint32_t autoSniffTimer;
    uint16_t autoSniffInterval;
    uint32_t powerPolicyKind;
    uint16_t powerPolicyInterval;
    uint16_t powerPolicyIdleDelay;
    uint8_t acceptRoleSwitchOnSingle;
    uint8_t disableRoleSwitchOnSingle;
    uint8_t enhancedFlushPending;
    // Device manager's voice links: this link's own registrations (voice
    // application and data callbacks with their context, eSCO parameter
    // list and accept parameters), none when the global ones serve.
    const void* scoApplication;
    const void* scoData;
    void* scoDataContext;
    const void* escoParams;
    const void* scoAcceptParams;
};

// SCO view (kind 1).
struct ZB_HCI_SCO_VIEW {
    ZB_HCI_CONNECTION* aclConnection;  // the ACL record of the same device (may be none)
    uint8_t disconnected;
    uint8_t airMode;   // 255 unknown
    uint8_t linkType;  // 0 SCO, 2 eSCO
    // Device manager: the transmission interval and retransmission window
    // (slots) of the last configuration.
    uint8_t interval;
    uint8_t window;
};

// LE view (kind 4).
struct ZB_HCI_LE_VIEW {
    uint8_t addr[ZB_HCI_TYPED_ADDR_LEN];
    uint8_t hasIdentity;
    uint8_t identityAddr[ZB_HCI_TYPED_ADDR_LEN];
    uint8_t role;  // 1 SLAVE, otherwise MASTER
    uint16_t interval;  // 1.25 ms
    uint16_t latency;
    uint16_t supervisionTimeout;  // 10 ms
    uint16_t ceLength;
    uint16_t maxTxOctets;
    uint16_t maxRxOctets;
    uint8_t state;
    uint8_t creditBypassRequested;
    uint8_t creditBypass;  // LE data sent without a controller buffer credit
    int32_t readyState;
    uint8_t encryptionState;
    uint32_t leTimer;  // LE layer's dispatcher handle; cancelled at release
    int32_t refCount;
    void* reassembly;  // L2CAP's reassembly state
    ZB_Queue* pairingWaitQueue;  // L2CAP: CIDs of channels waiting for pairing
    uint8_t securityState;  // ZB_HCI_LE_SECURITY_PENDING while security is being set up
    uint8_t audioExempt;    // LE audio data path: sent without security or buffer-share gates
    uint8_t audioNoFlush;   // L2CAP: LE audio frames (CID 0x002B) go non-flushable while set
    uint8_t hdrEnabled;     // companion link: both sides run the high data rate
};

// OTHER view (kind 5).
struct ZB_HCI_OTHER_VIEW {
    void* owner;
    uint8_t transportId;
    uint8_t state;  // 6 disconnecting, 7 disconnected
    void* reassembly;  // L2CAP's reassembly state
};

// A record is allocated with only its own view: touch the view of its kind only.
struct ZB_HCI_CONNECTION {
    uint16_t lmHandle;
    uint8_t kind;
    int32_t stackId;  // never reused while the daemon runs
    ZB_HCI_DrainedCb drainedCb;
    uint16_t packetsInController;
    int16_t drainCountdown;
    ZB_HCI_CONNECTION* next;
    union {
        ZB_HCI_ACL_VIEW acl;
        ZB_HCI_SCO_VIEW sco;
        ZB_HCI_LE_VIEW le;
        ZB_HCI_OTHER_VIEW other;
    };
};

// ---- Lifecycle -------------------------------------------------------------------------

// Empties the lists and counts, initialises the two broadcast records; 0.
ZB_STATUS ZB_HCI_InitConnections(void);

// Each answers the new record, or none at the configured limit or without
// memory (one error line is logged).
ZB_HCI_CONNECTION* ZB_HCI_AllocAclConnection(const uint8_t* addr, uint8_t initialState);
ZB_HCI_CONNECTION* ZB_HCI_AllocScoConnection(const uint8_t* addr);
ZB_HCI_CONNECTION* ZB_HCI_AllocLeConnection(const uint8_t* typedAddr);
ZB_HCI_CONNECTION* ZB_HCI_AllocOtherConnection(void* owner);

// Unlinks an ACL record; 101 (logged) when it is not in the list.
ZB_STATUS RemoveAclHandleFromList(ZB_HCI_CONNECTION* connection);
// Gives back the link's per-layer state, fails its waiters and frees it.
void ZB_HCI_ReleaseConnection(ZB_HCI_CONNECTION* connection);
// Releases every record still listed, synchronous links first (they name
// their ACL): the stack stopping with links up.
void ZB_HCI_ReleaseAllConnections(void);

// The broadcast records (in no list).
ZB_HCI_CONNECTION* ZB_HCI_ActiveBroadcastConnection(void);
ZB_HCI_CONNECTION* ZB_HCI_PiconetBroadcastConnection(void);
// A link took `handle`: the broadcast record holding it moves to its next
// free handle (0x702, 0x704, ... active; 0x703, 0x705, ... piconet).
void ZB_HCI_RehomeBroadcastForHandle(uint16_t handle);
// Moves both broadcast records to their first free handle (flow control's
// initialisation).
void ZB_HCI_RehomeBroadcastConnections(void);

// ---- Membership and lookups -------------------------------------------------------------

bool ZB_HCI_IsAclConnection(const ZB_HCI_CONNECTION* connection);
bool ZB_HCI_IsScoConnection(const ZB_HCI_CONNECTION* connection);
bool ZB_HCI_IsLeConnection(const ZB_HCI_CONNECTION* connection);
bool ZB_HCI_IsOtherConnection(const ZB_HCI_CONNECTION* connection);
// 1 in the ACL list, 3 in the LE list, otherwise 0.
uint8_t ZB_HCI_GetConnectionKind(const ZB_HCI_CONNECTION* connection);

ZB_HCI_CONNECTION* ZB_HCI_ConnectionFromHandle(uint16_t handle);
uint16_t ZB_HCI_HandleFromConnection(const ZB_HCI_CONNECTION* connection);
ZB_HCI_CONNECTION* ZB_HCI_AclConnectionFromAddr(const uint8_t* addr);
ZB_HCI_CONNECTION* ZB_HCI_ScoConnectionFromAddr(const uint8_t* addr);
ZB_HCI_CONNECTION* ZB_HCI_PendingScoFromAddr(const uint8_t* addr);
ZB_HCI_CONNECTION* ZB_HCI_LeConnectionFromAddr(const uint8_t* typedAddr);
// typedAddr with its 7 bytes in the opposite order.
ZB_HCI_CONNECTION* ZB_HCI_LeConnectionFromIdentity(const uint8_t* reversedTypedAddr);
const uint8_t* ZB_HCI_AclConnectionAddr(const ZB_HCI_CONNECTION* connection);
// 7 bytes: the identity address when known, else the connection address.
const uint8_t* ZB_HCI_LeConnectionAddr(const ZB_HCI_CONNECTION* connection);

// ---- State tests, counts and iterators ---------------------------------------------------

bool ZB_HCI_AclModeSettled(const ZB_HCI_CONNECTION* connection);
bool ZB_HCI_LeEncryptionSettled(const ZB_HCI_CONNECTION* connection);
// Transmit gates of L2CAP: no mode change pending (mode byte not negative),
// resp. LE security not being set up.
bool ZB_HCI_AclMayTransmit(const ZB_HCI_CONNECTION* connection);
bool ZB_HCI_LeSecurityReady(const ZB_HCI_CONNECTION* connection);

uint32_t ZB_HCI_CountAclConnections(void);
uint32_t ZB_HCI_CountLeConnections(void);
uint32_t ZB_HCI_CountOtherConnections(void);
uint32_t ZB_HCI_GetScoConnectionCount(void);
uint32_t ZB_HCI_CountMarkedAcl(void);
uint32_t ZB_HCI_CountLeCreditBypass(void);

// `cursor` in/out: empty starts at the head; answers whether a record
// followed (stored in the cursor).
bool ZB_HCI_NextAclConnection(ZB_HCI_CONNECTION** cursor);
bool ZB_HCI_NextScoConnection(ZB_HCI_CONNECTION** cursor);
bool ZB_HCI_NextLeConnection(ZB_HCI_CONNECTION** cursor);

// ---- Names and dump ----------------------------------------------------------------------

const char* ZB_HCI_ConnectionStateName(uint8_t state);
void ZB_HCI_DumpTopology(void);
