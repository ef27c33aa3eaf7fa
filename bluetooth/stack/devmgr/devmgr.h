// The device manager's public header: the classic ACL links, the
// controller's static settings, discoverability, connectability and class
// of device, per-link policy, the raw event receivers and the device
// manager's HCI event consumers (installed with HCI as its
// ZB_HCI_DEVMGR_OPS at start-up), and the link and policy services L2CAP,
// RFCOMM and SDP ask of it (zb_link_services.h). The security manager sits
// above it (security/security.h) and installs what the device manager asks
// of it (ZB_DEVMGR_SetSecurityOps).
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/devmgr/zb_link_services.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)

// Addresses are 6 bytes, most significant first.

// --- Lifecycle ---------------------------------------------------------------------

// Configuration records are deprecated; pass nullptr.
ZB_STATUS ZB_DEVMGR_Init(const void* config);
// Forgets what the controller was told; part of the device manager's
// initialisation.
void ZB_DEVMGR_ResetControllerState(void);
ZB_STATUS ZB_POLICYMGR_Init(const void* config);

// The controller address the HCI initialisation chain read (Read BD_ADDR).
ZB_STATUS ZB_DEVMGR_GetCachedLocalBdAddr(uint8_t address[6]);


// --- Static settings ----------------------------------------------------------------

// The 22-byte static settings record written to the controller at
// bring-up; the caller keeps it alive until the completion, and the
// interlaced scan-type writes read it again later.
#pragma pack(push, 1)
struct ZB_DEVMGR_STATIC_SETTINGS {
    uint16_t connectionAcceptTimeout; // slots of 0.625 ms
    uint16_t pageTimeout;
    uint16_t pageScanInterval;
    uint16_t pageScanWindow;
    uint16_t inquiryScanInterval;
    uint16_t inquiryScanWindow;
    uint16_t voiceSetting;
    uint8_t broadcastRetransmissions;
    uint8_t holdModeActivity;
    uint8_t scoFlowControlEnable;
    uint8_t pageScanPeriodMode;
    uint8_t inquiryScanType;
    uint8_t inquiryMode;
    uint8_t pageScanType;
    uint8_t afhChannelAssessmentMode;
};
#pragma pack(pop)
static_assert(sizeof(ZB_DEVMGR_STATIC_SETTINGS) == 22);

typedef void (*ZB_DEVMGR_STATIC_SETTINGS_CB)(ZB_STATUS status, const ZB_DEVMGR_STATIC_SETTINGS* settings);
// Writes the configured default link policy (hold and sniff kept, role
// switch added) and then each field, in the record's order; commands the
// controller lacks are skipped, HCI errors passed over (the last one is the
// result; a Synchronous Flow Control failure never is). Calls completion
// once, after returning, with (result, settings). 1325 while a settings,
// discoverability or connectability write is in progress.
ZB_STATUS ZB_DEVMGR_WriteStaticSettings(ZB_DEVMGR_STATIC_SETTINGS_CB completion,
                                        const ZB_DEVMGR_STATIC_SETTINGS* settings);

// --- Dumps ----------------------------------------------------------------------------

void ZB_DEVMGR_DumpRequestQueue(void);

// --- Device manager switches and scan settings ------------------------------------------

typedef void (*ZB_DEVMGR_STATUS_CB)(ZB_STATUS status);
typedef void (*ZB_DEVMGR_STATE_CB)(ZB_STATUS status, uint8_t state);

void ZB_DEVMGR_SetPreferMasterRole(uint8_t on);
// Discoverability: mode 0 not, 1 limited (60 s, then general), 2 general.
// Writes the Current IAC LAPs (GIAC, and LIAC for mode 1), then inquiry
// scan; the limited-discoverable bit of the class of device follows the
// mode. 1325 while a discoverability or settings write runs, 101 for
// another mode. completion (may be null) gets the status once.
ZB_STATUS ZB_DEVMGR_WriteDiscoverability(ZB_DEVMGR_STATUS_CB completion, uint8_t mode);
// Connectability, counted: the first request turns page scan on and the
// last release off; the others complete with (0, value) from the
// dispatcher. completion (may be null) gets (status, connectable).
ZB_STATUS ZB_DEVMGR_SetLocalDeviceConnectability(ZB_DEVMGR_STATE_CB completion, uint8_t connectable);
// Page scan on or off whatever the count; 1325 while a settings or
// connectability write runs.
ZB_STATUS _ZB_DEVMGR_SetLocalDeviceConnectability(ZB_DEVMGR_STATE_CB completion, uint8_t connectable);
// The voice setting in force (0x0060 until the static settings wrote one).
uint16_t ZB_DEVMGR_GetVoiceSetting(void);
// Interlaced scanning off (bit 0 set: standard scan) or back to the static
// settings' scan type.
ZB_STATUS ZB_DEVMGR_WriteInquiryScanType(uint8_t standardOnly);
ZB_STATUS ZB_DEVMGR_WritePageScanType(uint8_t standardOnly);
// The local controller's LMP version as HCI cached it (0 until then).
uint8_t ZB_DEVMGR_GetLocalAddrExtra(void);
void ZB_DEVMGR_SetFastScanInterval(uint16_t value);
void ZB_DEVMGR_SetFastScanType(uint8_t value);
void ZB_DEVMGR_SetMediumScanInterval(uint16_t value);
// The page scan timing in force: 0 before the first change; 118 while a
// change is in progress; 101 without output.
ZB_STATUS ZB_DEVMGR_GetConnectabilitySpeedScenario(uint8_t* scenario);
// Writes the scenario's page scan type, then its interval and window; the
// scenario is current at once. completion (may be null) gets (status,
// scenario) once. 118 while a change is in progress, 101 for a scenario
// above 6; the send status.
ZB_STATUS ZB_DEVMGR_SetConnectabilitySpeedScenario(ZB_DEVMGR_STATE_CB completion, uint8_t scenario);

// While on, every incoming classic connection request is rejected with 0x0D;
// while off, requests from a listed address are. Off also empties the list.
void ZB_DEVMGR_EnableBlacklist(void);
void ZB_DEVMGR_DisableBlacklist(void);
void ZB_DEVMGR_SetTestMode(uint8_t on);
void ZB_DEVMGR_PrepareStop(void);
// The device-under-test flag: set while the controller is in device-under-
// test mode, cleared while the stack is stopped.
void ZB_DEVMGR_SetDutMode(bool on);
bool ZB_DEVMGR_IsDutMode(void);

typedef void (*ZB_DEVMGR_HARDWARE_ERROR_CB)(uint8_t code);
// Non-zero on failure.
ZB_STATUS ZB_DEVMGR_RegisterHardwareErrorCallback(ZB_DEVMGR_HARDWARE_ERROR_CB callback);

void ZB_DEVMGR_SetForceHdrPacket(uint8_t on);
void ZB_DEVMGR_SetHdrPacketTypeMask(uint16_t mask);
// Whether the local controller runs the high data rate (HDR); set by whoever
// knows the controller's capabilities, false until then.
void ZB_DEVMGR_SetLocalHdrSupported(uint8_t supported);
bool ZB_DEVMGR_LocalHdrSupported(void);
void ZB_DEVMGR_SetDataCollection(uint8_t on);
// The local class of device: major (in bits 8 to 12, mask 0x1F00) and
// minor (bits 2 to 7, mask 0xFC) device class; the service class and
// limited-discoverable bits stay. Written to the controller; the send status.
ZB_STATUS ZB_DEVMGR_SetDeviceClass(uint16_t major, uint8_t minor);
// Major service class bits (16 to 23) with a reference count each; the
// class of device is written when a bit changes between no reference and
// some. 101 for other bits, 104 for a count at 255, 121 removing one never
// added.
ZB_STATUS ZB_DEVMGR_AddServiceClass(uint32_t bits);
ZB_STATUS ZB_DEVMGR_RemoveServiceClass(uint32_t bits);
uint32_t ZB_DEVMGR_GetLocalClassOfDevice(void);
// Always 102.
ZB_STATUS ZB_DEVMGR_Unsupported(void);

// --- Per-link policy ------------------------------------------------------------------------

// 103 before init, 1301 without a link.
ZB_STATUS ZB_DEVMGR_RequestSniff(const uint8_t* address, uint16_t maxInterval,
                                 uint16_t minInterval, uint16_t attempt, uint16_t timeout);
// True when no link needed a sniff request.
bool ZB_DEVMGR_SniffAllLinks(void);
// The become-master pass leaves a link with role switch disabled alone.
// 101 without address; 1301 without a link.
ZB_STATUS ZB_DEVMGR_DisableRoleSwitch(const uint8_t* address, uint8_t on);
// The link's floor of the supervision time-out (milliseconds, kept in
// slots); it applies from the next write. 101 without address; 1301
// without a link.
ZB_STATUS ZB_DEVMGR_SetLinkSupervisionTimeout(const uint8_t* address, uint32_t milliseconds);
ZB_STATUS ZB_DEVMGR_AcceptRoleSwitchOnSingleConnection(const uint8_t* address, uint8_t on);
ZB_STATUS ZB_DEVMGR_DisableRoleSwitchOnSingleConnection(const uint8_t* address, uint8_t on);

// 101 when a pointer is null, 1301 when no ACL link to the address is up.
ZB_STATUS ZB_DEVMGR_GetAclHandleFromAddr(const uint8_t* address, ZB_HCI_CONNECTION** connection);
// Schedules the become-master pass (ZB_DEVMGR_BecomeMaster with the value)
// unless the link is null or switching its role.
void ZB_DEVMGR_DispatchGentleMaster(ZB_HCI_CONNECTION* acl, uint8_t value);
// The become-master pass on one link: 0 when a switch to master started,
// 1342 when the pass leaves the link, else the failure of the switch.
ZB_STATUS ZB_DEVMGR_GentleMasterTryLink(ZB_HCI_CONNECTION* acl);
// Enforces a link policy on the link to the address on behalf of the
// policy manager: with master required, a slave link is switched first;
// the policy written keeps only hold and sniff of the one asked for, and
// the link's role switch bit unless master is required. A link busy with
// something else is waited for in 100 ms steps until max(2 s, its
// supervision time-out) passed (118). The completion runs once, later,
// when 0 is answered. 103 before initialisation, 101 without completion or
// address, 1301 without a link; the dispatcher's status.
ZB_STATUS ZB_DEVMGR_EnforceLinkPolicy(ZB_HCI_PolicyEnforcedCb completion, const uint8_t* address,
                                      uint8_t requireMaster, uint16_t linkPolicy, uint32_t cookie);
// Encryption Change of an ACL link, from the security manager's handler: a
// role switch that turned encryption off goes on; encryption that went off
// outside one is turned on again after 1 s.
void ZB_DEVMGR_RoleSwitchEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t on);
// 0 when the handle is a known ACL or SCO connection.
ZB_STATUS ZB_HCI_GetConnectionAddr(uint16_t handle, uint8_t address[6]);

// A classic ACL link went down (Disconnection Complete): the device manager
// hands it to the handler L2CAP installs, which closes the link's channels.
typedef void (*ZB_DEVMGR_LINK_DOWN_CB)(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
void ZB_DEVMGR_SetLinkDownHandler(ZB_DEVMGR_LINK_DOWN_CB handler);

// --- Links and their queries ------------------------------------------------------------

// States 0, 3, 4 and 5 (CONNECTED, POST_CONNECT_BUSY, ENFORCING_POLICY,
// SETTING_ROLE); an unknown state is a failed check and not up.
bool ZB_DEVMGR_IsLinkUp(const ZB_HCI_CONNECTION* acl);
// The SCO record whose ACL link has the address; 101, 1301 as above.
ZB_STATUS ZB_DEVMGR_GetScoHandleFromAddr(const uint8_t* address, ZB_HCI_CONNECTION** connection);
struct ZB_DEVMGR_LINK_INFO {
    uint8_t edr;
    uint8_t role;
    uint8_t mode;
    uint16_t supervisionTimeout; // slots
    uint16_t sniffInterval;      // slots, as the last Mode Change said
};
// 101 without arguments, 1301 without an ACL record.
ZB_STATUS ZB_DEVMGR_GetLinkInfo(const uint8_t* address, ZB_DEVMGR_LINK_INFO* info);
// The link's class of device; 0 without a link or before initialisation.
uint32_t ZB_DEVMGR_GetRemoteClassOfDevice(const uint8_t* address);
// The same answer, under the name the pairing side asks it by.
uint32_t ZB_DEVMGR_GetRemoteDeviceClass(const uint8_t* address);
// 101 without address, 1301 without ACL record.
ZB_STATUS ZB_DEVMGR_SetRemoteDeviceClass(const uint8_t* address, uint32_t classOfDevice);
// The major service class byte (bits 16 to 23) of the link's class of device.
ZB_STATUS ZB_DEVMGR_GetRemoteServiceClasses(const uint8_t* address, uint8_t* serviceClasses);
bool ZB_DEVMGR_IsMaster(const uint8_t* address);
// Piconets the device takes part in: one for each link it is slave on, one
// for all the links it is master of.
uint32_t ZB_DEVMGR_GetNumPiconets(void);
// Fewer piconets than the configured limit.
bool ZB_DEVMGR_IsRoleSwitchAllowed(void);
// Slave on the link, and the peer's eSCO limited to EV3 packets.
bool ZB_DEVMGR_IsSlaveWithEv3OnlyEsco(const ZB_HCI_CONNECTION* acl);
// Writes the link's automatic flush time-out (milliseconds, sent in slots).
ZB_STATUS ZB_DEVMGR_SetAutomaticFlushTimeout(const uint8_t* address, uint32_t milliseconds);
// The become-master pass on the existing links (value: who asks): links
// this device is master of lose the role switch bit of their policy, then
// the first slave link the pass may switch is asked to, and the pass goes
// on from that switch's end; a refused switch asks the master for a 20 ms
// poll latency instead (QoS Setup, retried twice while it grants more).
void ZB_DEVMGR_BecomeMaster(uint8_t value);

// --- Remote name requests --------------------------------------------------------------------

typedef void (*ZB_DEVMGR_NAME_CB)(ZB_STATUS status, const uint8_t* address, const uint8_t* name,
                                  uint32_t userValue);
// Queues a name request that may wait in the queue for the seconds given;
// once sent it ends with the controller's answer. 103 before
// initialisation, 123 without callback, 106 without memory; the
// dispatcher's status.
ZB_STATUS DEVMGR_RemoteNameRequestWithTimeout(ZB_DEVMGR_NAME_CB callback, const uint8_t* address, uint32_t seconds,
                                              uint32_t userValue);
// The running request of the address: Remote Name Request Cancel (its send
// status); a queued one: its callback gets 1362 later and 1358 is answered
// (1358 also when none matches); 1359 when no request runs.
ZB_STATUS ZB_DEVMGR_CancelRemoteNameRequest(const uint8_t* address);

// --- Remote information reads ---------------------------------------------------------------

typedef void (*ZB_DEVMGR_FEATURES_CB)(ZB_STATUS status, const uint8_t* address, const uint8_t* features);
typedef void (*ZB_DEVMGR_EXT_FEATURES_CB)(ZB_STATUS status, const uint8_t* address, uint8_t page,
                                          uint8_t maxPage, const uint8_t* features);
typedef void (*ZB_DEVMGR_VERSION_CB)(ZB_STATUS status, const uint8_t* address, uint8_t version,
                                     uint16_t manufacturer, uint16_t subversion);
// One pending read of each kind: 1319 while one is pending; 101, 1301
// without link; the send status. The completion (may be null) is called
// with the answer while the link is up.
ZB_STATUS ZB_DEVMGR_ReadRemoteFeatures(ZB_DEVMGR_FEATURES_CB completion, const uint8_t* address);
ZB_STATUS ZB_DEVMGR_ReadRemoteExtendedFeatures(ZB_DEVMGR_EXT_FEATURES_CB completion, const uint8_t* address,
                                               uint8_t page);
ZB_STATUS ZB_DEVMGR_ReadRemoteVersion(ZB_DEVMGR_VERSION_CB completion, const uint8_t* address);

// --- Observers ----------------------------------------------------------------------------------

// The extra callback table (one; the accessory pairing protocol fills the
// disconnection observer) and the connection complete observer (one).
struct ZB_DEVMGR_EXTRA_CALLBACKS {
    void (*connectionRequested)(const uint8_t* address, uint32_t classOfDevice, uint8_t linkType);
    void (*connectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
    void (*disconnectionComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
};
typedef void (*ZB_DEVMGR_CONNECTION_COMPLETE_CB)(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                 const uint8_t* address, uint8_t linkType, uint8_t encryptionMode);
// 103 before initialisation, 101 for none, 119 when one is registered.
ZB_STATUS ZB_DEVMGR_RegisterExtraCallbacks(const ZB_DEVMGR_EXTRA_CALLBACKS* table);
ZB_STATUS ZB_DEVMGR_RegisterConnectionCompleteObserver(ZB_DEVMGR_CONNECTION_COMPLETE_CB observer);
// 120 when it is not the registered one.
ZB_STATUS ZB_DEVMGR_UnregisterConnectionCompleteObserver(ZB_DEVMGR_CONNECTION_COMPLETE_CB observer);
// Forgets both (device manager initialisation).
void ZB_DEVMGR_ResetObservers(void);
// Every ACL Connection Complete as the transport switch hears it: (status,
// address, the link, or none on failure). Installed by the switch; null: none.
typedef void (*ZB_DEVMGR_TS_ACL_CB)(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl);
void ZB_DEVMGR_SetTransportSwitchAclHook(ZB_DEVMGR_TS_ACL_CB hook);

// --- Raw event receivers --------------------------------------------------------------------

typedef void (*ZB_DEVMGR_RECEIVER)(const uint8_t* bytes, uint16_t length, void* context);
// Each calls every registered receiver in order with the bytes.
void ZB_DEVMGR_DispatchLoopback(const uint8_t* params, uint16_t length);
void ZB_DEVMGR_DispatchEventFE(const uint8_t* params, uint16_t length);
void ZB_DEVMGR_DispatchVendorEvent(const uint8_t* event, uint16_t length);
// Adds a receiver of vendor events (the bytes from the event code): 0, 1316
// when it is already registered, 1317 when the list is full. Each stack
// start (the device manager's initialisation) empties the list.
inline constexpr size_t ZB_DEVMGR_VENDOR_EVENT_CALLBACKS = 8;
ZB_STATUS ZB_DEVMGR_RegisterVendorEventCallback(ZB_DEVMGR_RECEIVER callback, void* context);
// Takes a receiver off the list; 1318 when it is not on it.
ZB_STATUS ZB_DEVMGR_UnregisterVendorEventCallback(ZB_DEVMGR_RECEIVER callback);

// The two vendor operations a new ACLHDR link needs, installed by the vendor
// layer (which sits above this one); null entries or no table: 102.
struct ZB_DEVMGR_HDR_VENDOR_OPS {
    ZB_STATUS (*changeConnPacketType)(uint16_t handle, uint32_t packetTypes, void (*done)(ZB_STATUS status));
    ZB_STATUS (*readPropRemoteFeatures)(uint16_t handle,
                                        void (*done)(ZB_STATUS status, uint16_t handle, uint32_t features));
};
void ZB_DEVMGR_SetHdrVendorOps(const ZB_DEVMGR_HDR_VENDOR_OPS* ops);
// For the link to `address`: 1301 without one, else the vendor operation's
// status. The packet type goes out without a completion; the features read
// stores the controller's answer in the link's record.
ZB_STATUS ZB_DEVMGR_HDRChangeConnPktType(const uint8_t* address, uint32_t packetTypes);
ZB_STATUS ZB_DEVMGR_ReadProprietaryRemoteFeatures(const uint8_t* address);

// --- HCI event consumers: device manager -------------------------------------------------------

void ZB_HCIEventHandler_InquiryComplete(ZB_STATUS status);
void ZB_HCIEventHandler_InquiryResult(const ZB_INQUIRY_RESULT* result);
void ZB_HCIEventHandler_ConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                           const uint8_t* address, uint8_t linkType,
                                           uint8_t encryptionMode);
void ZB_HCIEventHandler_ConnectionRequested(const uint8_t* address, uint32_t classOfDevice,
                                            uint8_t linkType);
void ZB_HCIEventHandler_DisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                              ZB_STATUS reason);
void ZB_HCIEventHandler_RemoteNameRequestComplete(ZB_STATUS status, const uint8_t* address,
                                                  const uint8_t* name);
void ZB_HCIEventHandler_ReadRemoteFeaturesComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                   const uint8_t* features);
void ZB_HCIEventHandler_ReadRemoteVersionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                  uint8_t version, uint16_t manufacturer,
                                                  uint16_t subversion);
// code 245 after a controller core dump.
void ZB_DEVMGR_NotifyHardwareError(uint8_t code);
void ZB_HCIEventHandler_RoleChange(ZB_STATUS status, const uint8_t* address, uint8_t role);
void ZB_HCIEventHandler_ModeChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode,
                                   uint16_t interval);
void ZB_HCIEventHandler_DataBufferOverflow(uint8_t linkType);
void ZB_HCIEventHandler_MaxSlotsChange(ZB_HCI_CONNECTION* connection, uint8_t slots);
void ZB_HCIEventHandler_ReadClockOffsetComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                uint16_t offset);
void ZB_HCIEventHandler_ConnectionPacketTypeChanged(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                    uint16_t packetType);
void ZB_HCIEventHandler_PageScanModeChange(const uint8_t* address, uint8_t mode);
void ZB_HCIEventHandler_PageScanRepetitionModeChange(const uint8_t* address, uint8_t mode);
void ZB_HCIEventHandler_ReadRemoteExtendedFeaturesComplete(ZB_STATUS status,
                                                           ZB_HCI_CONNECTION* connection,
                                                           uint8_t page, uint8_t maxPage,
                                                           const uint8_t* features);
void ZB_HCIEventHandler_SynchronousConnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                                      const uint8_t* address, uint8_t linkType,
                                                      uint8_t transmissionInterval,
                                                      uint8_t retransmissionWindow,
                                                      uint16_t rxLength, uint16_t txLength,
                                                      uint8_t airMode);
void ZB_HCIEventHandler_ScoConfigChanged(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                         uint8_t interval, uint8_t window, uint16_t rxLength,
                                         uint16_t txLength);
void ZB_HCIEventHandler_SniffSubrating(ZB_STATUS status, ZB_HCI_CONNECTION* connection,
                                       uint16_t maxTxLatency, uint16_t maxRxLatency,
                                       uint16_t minRemoteTimeout, uint16_t minLocalTimeout);
void ZB_HCIEventHandler_LinkSupervisionTimeoutChanged(ZB_HCI_CONNECTION* connection, uint16_t timeout);
void ZB_HCIEventHandler_EnhancedFlushComplete(ZB_HCI_CONNECTION* connection);
void ZB_HCIEventHandler_RemoteHostFeaturesNotification(const uint8_t* address, const uint8_t* features);

void ZB_HCIEventHandler_ScoPacketComplete(ZB_HCI_CONNECTION* sco, uint16_t count);
void ZB_HCIEventHandler_ScoDataReceived(ZB_HCI_CONNECTION* sco, const uint8_t* bytes, uint16_t length,
                                        uint8_t packetStatus);
void ZB_HCIEventHandler_ScoSent(void);

// --- Link modes and the power-saving policy -----------------------------------------------

// Each answers 103 before initialisation and 1301 without a link that is up.
// Sniff Mode on the link. As master of a link with a supervision time-out,
// a minimum interval above it gives 1337 and the maximum is lowered to it;
// a link policy without sniff gives 1333. The send status.
ZB_STATUS ZB_DEVMGR_SniffMode(const uint8_t* address, uint16_t maxInterval, uint16_t minInterval,
                              uint16_t attempt, uint16_t timeout);
// Exit Sniff Mode; 0 without a command while a mode command is outstanding.
ZB_STATUS ZB_DEVMGR_ExitSniffMode(const uint8_t* address);
// Sniff once the link has carried no traffic for the idle delay (seconds);
// traffic or a voice link puts it off by another delay. 119 when one is
// scheduled; the interval checks of ZB_DEVMGR_SniffMode.
ZB_STATUS ZB_DEVMGR_AutomaticSniff(const uint8_t* address, uint16_t idleDelaySeconds, uint16_t maxInterval,
                                   uint16_t minInterval, uint16_t attempt, uint16_t timeout);
// 0 when none is scheduled; the dispatcher's cancel status.
ZB_STATUS ZB_DEVMGR_CancelAutomaticSniff(const uint8_t* address);

// Power-saving policy kinds.
inline constexpr uint32_t ZB_DEVMGR_POWER_NONE = 0;
inline constexpr uint32_t ZB_DEVMGR_POWER_STAY_ACTIVE = 1;
inline constexpr uint32_t ZB_DEVMGR_POWER_SNIFF_NOW = 2;
inline constexpr uint32_t ZB_DEVMGR_POWER_AUTOMATIC_SNIFF = 3;
struct ZB_DEVMGR_POWER_POLICY {
    uint32_t kind;
    uint16_t sniffInterval; // slots
    uint16_t idleDelay;     // seconds
};
// Stores the link's policy (none: kind 0) and applies it; every later Mode
// Change applies it again, so a sniff policy takes the link back into
// sniff. The status of applying it.
ZB_STATUS ZB_DEVMGR_ApplyPowerSavingPolicy(const uint8_t* address, const ZB_DEVMGR_POWER_POLICY* policy);
// True when no link had an automatic sniff scheduled; otherwise those not
// sniffing are put into sniff at once (their timers stay) and false.
bool ZB_DEVMGR_SniffAllAutomatic(void);

// Observer tables, as many slots each as the configuration's observer-slot
// count: 0; 1316 when the function is there, 1317 when the table is full.
// The device manager's initialisation empties them; nothing unregisters.
typedef void (*ZB_DEVMGR_HARDWARE_ERROR_OBSERVER)(uint8_t code, void* context);
typedef void (*ZB_DEVMGR_MODE_CHANGE_OBSERVER)(ZB_STATUS status, const uint8_t* address, uint8_t mode,
                                               uint16_t interval, void* context);
ZB_STATUS ZB_DEVMGR_RegisterHardwareErrorObserver(ZB_DEVMGR_HARDWARE_ERROR_OBSERVER observer, void* context);
ZB_STATUS ZB_DEVMGR_RegisterModeChangeObserver(ZB_DEVMGR_MODE_CHANGE_OBSERVER observer, void* context);
// Vendor events share the receiver list of ZB_DEVMGR_RegisterVendorEventCallback.
ZB_STATUS ZB_DEVMGR_RegisterVendorEventObserver(ZB_DEVMGR_RECEIVER observer, void* context);
void ZB_DEVMGR_NotifyVendorEvent(const uint8_t* event, uint16_t length);
// The one hook called before them: ZB_DEVMGR_SetModeChangeHook (zb_link_services.h).

// 101 without address, 1301 without a link; the flag is stored. Accepting
// a switch on the only link there is adds the role switch bit to its policy.
ZB_STATUS ZB_DEVMGR_SetAcceptRoleSwitchOnSingleConnection(const uint8_t* address, uint8_t enabled);
ZB_STATUS ZB_DEVMGR_SetDisableRoleSwitchOnSingleConnection(const uint8_t* address, uint8_t enabled);

// --- Inquiry ----------------------------------------------------------------------------------

inline constexpr uint32_t ZB_DEVMGR_GIAC = 0x9E8B33;
inline constexpr uint32_t ZB_DEVMGR_LIAC = 0x9E8B00;
typedef void (*ZB_DEVMGR_INQUIRY_RESULT_CB)(const ZB_INQUIRY_RESULT* result, void* context);
typedef void (*ZB_DEVMGR_INQUIRY_DONE_CB)(ZB_STATUS status, void* context);
// One inquiry at a time (1311 while one runs): results go to onResult (may
// be null) and into the result cache, the end to onDone. length in 1.28 s
// units. 103 before initialisation; the send status.
ZB_STATUS ZB_DEVMGR_Inquiry(uint32_t lap, uint8_t length, uint8_t maxResponses, ZB_DEVMGR_INQUIRY_RESULT_CB onResult,
                            ZB_DEVMGR_INQUIRY_DONE_CB onDone, void* context);
// Ends the inquiry at once (its onDone is not called); the cancel's
// completion goes to onCancelled (may be null). 1313 when none runs.
ZB_STATUS ZB_DEVMGR_CancelInquiry(ZB_DEVMGR_INQUIRY_DONE_CB onCancelled, void* context);
// What the result cache holds of a device (the lowest entry of it).
struct ZB_DEVMGR_INQUIRY_CACHE_ENTRY {
    uint8_t address[6];
    uint32_t classOfDevice;
    uint8_t pageScanRepetitionMode;
    uint8_t pageScanMode;
    uint16_t clockOffset;
};
bool ZB_DEVMGR_InquiryCacheLookup(const uint8_t* address, ZB_DEVMGR_INQUIRY_CACHE_ENTRY* entry);

// --- Voice links (SCO and eSCO) ------------------------------------------------------------

// A voice application: (1) a creation or accepted request ends: the SCO
// record, or the ACL record when it failed before one was made, or none
// when an unanswered request ends; (2) a voice link went; (3) an incoming
// request, answered later with ZB_DEVMGR_ScoConnectAccept.
struct ZB_SCO_APP_CALLBACKS {
    void (*connectComplete)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* address);
    void (*disconnected)(ZB_STATUS status, ZB_HCI_CONNECTION* sco, ZB_STATUS reason);
    ZB_STATUS (*connectRequest)(const uint8_t* address, uint32_t classOfDevice);
};
// The audio transport of voice links; the context is a per-link
// registration's (none for the global one).
struct ZB_SCO_DATA_CALLBACKS {
    void (*bufferOverflow)(void);
    void (*dataReceived)(ZB_HCI_CONNECTION* sco, uint8_t packetStatus, const uint8_t* data, uint16_t length,
                         void* context);
    void (*readyToSend)(void);
    void (*packetsCompleted)(ZB_HCI_CONNECTION* sco, uint16_t count);
    void (*configChanged)(ZB_STATUS status, ZB_HCI_CONNECTION* sco, uint8_t interval, uint8_t window,
                          uint16_t rxLength, uint16_t txLength, uint8_t airMode, void* context);
};
// One eSCO attempt; a creation tries the entries in order, then SCO.
struct ZB_ESCO_PARAMS {
    const ZB_ESCO_PARAMS* next;
    uint32_t txBandwidth; // bytes per second
    uint32_t rxBandwidth;
    uint16_t maxLatency;   // ms
    uint16_t voiceSetting; // 0: the one in force
    uint8_t retransmissionEffort;
    uint16_t packetTypes;
};
struct ZB_SCO_ACCEPT_PARAMS {
    uint32_t txBandwidth;
    uint32_t rxBandwidth;
    uint16_t maxLatency;
    uint16_t voiceSetting; // 0: the one in force
    uint8_t retransmissionEffort;
    uint16_t packetTypes;
};
// 103 before initialisation from each. With an address the registration is
// the link's own (1301 without a link) and takes the global one's place.
// 101 without callbacks, 1327 when one is registered.
ZB_STATUS ZB_DEVMGR_RegisterScoApplication(const ZB_SCO_APP_CALLBACKS* callbacks, const uint8_t* address);
// 141 while a voice link of the link is up.
ZB_STATUS ZB_DEVMGR_DeregisterScoApplicationByAddr(const uint8_t* address);
ZB_STATUS ZB_DEVMGR_RegisterScoDataApplication(const ZB_SCO_DATA_CALLBACKS* callbacks, const uint8_t* address,
                                               void* context);
ZB_STATUS ZB_DEVMGR_DeregisterScoDataApplication(const uint8_t* address);
// The lists stay the caller's and must outlive the registration.
ZB_STATUS ZB_DEVMGR_SetScoParams(const ZB_ESCO_PARAMS* esco, const ZB_SCO_ACCEPT_PARAMS* accept,
                                 const uint8_t* address);
ZB_STATUS ZB_DEVMGR_UnsetScoParams(const uint8_t* address);
// A voice link to the device: an ACL link (requester VOICE) first, then
// eSCO with each parameter entry, then up to three SCO fall-backs; the
// connect complete callback hears the end once. 1319 while another is
// set up, 1309 at the configured maximum, 1328 without an application.
ZB_STATUS ZB_DEVMGR_ScoCreateConnection(const uint8_t* address);
// Answers the request waiting for the application: 1310 when none waits
// (or, accepting, when it is another device's, which is then rejected).
ZB_STATUS ZB_DEVMGR_ScoConnectAccept(const uint8_t* address, bool accept);
// Disconnect (reason 0x13); 1301 for a record that is not a live voice link.
ZB_STATUS ZB_DEVMGR_ScoDisconnect(ZB_HCI_CONNECTION* sco);
// Gives up a creation waiting for its link to leave sniff; 1301 when none waits.
ZB_STATUS ZB_DEVMGR_CancelDeferredScoConnect(void);
// The same under the name the profiles call it by.
inline ZB_STATUS ZB_DEVMGR_ScoCancelCreate(void) { return ZB_DEVMGR_CancelDeferredScoConnect(); }
void ZB_DEVMGR_RunDeferredScoConnect(void);
// A voice link is being set up or taken down (for the device, or any when none).
bool ZB_DEVMGR_IsScoBusy(const uint8_t* address);
ZB_STATUS ZB_DEVMGR_ScoWrite(ZB_HCI_CONNECTION* sco, const uint8_t* data, uint8_t length, uint8_t flag);
ZB_STATUS ZB_DEVMGR_ReadScoBuffer(uint8_t* maxLength, uint16_t* buffers);
// Called by HCI and the link events.
void ZB_DEVMGR_ScoDataReceived(ZB_HCI_CONNECTION* sco, const uint8_t* data, uint16_t length, uint8_t packetStatus);
void ZB_DEVMGR_ScoReadyToSend(void);
void ZB_DEVMGR_ScoDataBufferOverflow(void);
void ZB_DEVMGR_ScoDisconnectionComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
void ZB_DEVMGR_ScoAclLinkLost(ZB_HCI_CONNECTION* acl, ZB_STATUS reason);
// The LE stack rescales its connections when the voice timing changes.
void ZB_DEVMGR_SetSynchronousConfigHook(void (*changed)(void));

// --- Extended inquiry response --------------------------------------------------------------

// A remote device's EIR data: 240 bytes of structures (length L, type, L - 1
// bytes); a length of 0 ends them. Only the first structure of a type is
// looked at, and one that claims more bytes than remain is not found.
inline constexpr int ZB_EIR_DATA_LENGTH = 240;
// Verdicts of the UUID searches.
inline constexpr uint32_t ZB_EIR_VERDICT_NONE = 0;       // no usable list
inline constexpr uint32_t ZB_EIR_VERDICT_DECIDED = 1;    // found, or surely absent
inline constexpr uint32_t ZB_EIR_VERDICT_MAYBE = 2;      // not in an incomplete list
inline constexpr uint32_t ZB_EIR_VERDICT_NOT_LISTED = 3; // not in the complete lists there are
// 0 with the data of the first structure of the type (length L - 1); 120
// with data null when there is none (or no EIR data); 101 without outputs.
ZB_STATUS ZB_EIR_FindField(const uint8_t* eir, uint8_t type, uint8_t* length, const uint8_t** data);
// The complete local name (complete 1), else the shortened one (0); not
// zero-terminated. 120 without a name, 101 without outputs.
ZB_STATUS ZB_EIR_GetLocalName(const uint8_t* eir, const uint8_t** name, uint8_t* length, uint8_t* complete);
// A 16- or 32-bit service UUID (as its 32-bit value) in the 16-, 32- and
// 128-bit lists (Base UUID entries): 0 found; 131 for a list whose length
// is not a whole number of entries (verdict 0); else 120 with the verdict.
ZB_STATUS ZB_EIR_FindServiceUuid(const uint8_t* eir, uint32_t uuid, uint32_t* verdict);
// A 128-bit UUID in the stack's form; one on the Base UUID is searched as
// its 32-bit value. 101 without UUID or verdict.
ZB_STATUS ZB_EIR_FindServiceUuid128(const uint8_t* eir, const ZB_UUID128* uuid, uint32_t* verdict);

// --- What the device manager asks of the security manager ------------------------------

// Installed by the security manager, which sits above the device manager.
// Without it a link is never busy with the security manager and is not
// encrypted; nothing is told of links that go.
struct ZB_DEVMGR_SECURITY_OPS {
    // The security manager is pairing with the link's device or enforcing a
    // policy on it.
    bool (*isBusyWithDevice)(ZB_HCI_CONNECTION* acl);
    bool (*connectionIsEncrypted)(ZB_HCI_CONNECTION* acl);
    // A link record goes away (status: why).
    void (*linkGone)(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
    // A new ACL link came up with the encryption mode of Connection Complete.
    void (*newLink)(ZB_HCI_CONNECTION* acl, uint8_t encryptionMode);
    // The policy manager's security step: enforce the level the requirement
    // asks of the device's link. 0: done(status, cookie) follows once;
    // otherwise done is never called. Without it no level is enforced.
    ZB_STATUS (*enforcePolicy)(void (*done)(ZB_STATUS status, uint32_t cookie), const uint8_t* address,
                               const ZB_POLICYMGR_SECURITY_REQUIREMENT* requirement, uint32_t cookie,
                               uint8_t incoming);
};
void ZB_DEVMGR_SetSecurityOps(const ZB_DEVMGR_SECURITY_OPS* ops);
const ZB_DEVMGR_SECURITY_OPS* ZB_DEVMGR_SecurityOps(void);


// ---- Start-up hooks ---------------------------------------------------------------------
// What this module hands the layers below it, installed by the file that
// serves it while the program starts (ZB_StartupHook, support/zb_host.h).
// The bring-up calls them again, so that every program that starts the
// stack has them all, even from a file nothing else in it uses.
void ZB_DEVMGR_InstallHooks(void); // HCI: the device manager's event consumers; stack dump: its request queue
