// The accessory protocol stack module: the accessory protocol client (GLV,
// log module 81) with its channel queues, and above it the accessory control
// client (GLVM, log module 82), service id 4, with its fast connect. Stack
// thread only; the server calls in under the stack lock.
//
// GLV: service connections of the maker's accessory protocol over one L2CAP
// channel per accessory. Every packet is a 4-byte header (type u16, service
// id u16, little-endian) and a body; outgoing packets wait in two queues per
// channel (data first) with one write in flight.
//
// GLVM: up to five accessories, the PSM found by SDP (the accessory control
// record's ProtocolDescriptorList) unless given, every accessory control
// message built and parsed here (opcode u16 first, little-endian, device
// addresses reversed on the wire) and handed to the user's callback table.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_MBUF;
struct ZB_DataElement;

// ---- Accessory protocol (GLV) -----------------------------------------------------------------

inline constexpr uint16_t GLV_PACKET_CONNECT_REQ = 0;
inline constexpr uint16_t GLV_PACKET_CONNECT_RSP = 1;
inline constexpr uint16_t GLV_PACKET_DISCONNECT_REQ = 2;
inline constexpr uint16_t GLV_PACKET_DISCONNECT_RSP = 3;
inline constexpr uint16_t GLV_PACKET_DATA = 4;
inline constexpr uint16_t GLV_HEADER_LENGTH = 4;

inline constexpr uint8_t GLV_MAX_CONNECTIONS = 30;
inline constexpr uint8_t GLV_MAX_CHANNELS = 30;
// A priority queue holding more than this refuses the next packet (410).
inline constexpr uint32_t GLV_MAX_QUEUED = 20;

// Connection entry states.
inline constexpr uint8_t GLV_STATE_FREE = 0;
inline constexpr uint8_t GLV_STATE_WAIT_CHANNEL = 1;
inline constexpr uint8_t GLV_STATE_CONNECT_SENT = 2;
inline constexpr uint8_t GLV_STATE_CONNECTED = 3;

// The accessory protocol channel's L2CAP settings.
inline constexpr uint16_t GLV_L2CAP_IN_MTU = 1013;
// The first 32 bits of the accessory control service UUID, the channel's
// service for its security.
inline constexpr uint32_t GLV_SERVICE_UUID32 = 0x74EC2172;

struct GLV_CALLBACKS {
    void (*connect)(const uint8_t* address, ZB_STATUS result, uint32_t handle, uint16_t mtu, uint16_t major,
                    uint16_t minor, const uint8_t* parameters);
    void (*disconnect)(uint32_t handle, ZB_STATUS status);
    void (*writeComplete)(uint32_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status);
    void (*data)(uint32_t handle, const uint8_t* data, uint16_t length);
};

struct GLV_CONNECT_PARAMS {
    const GLV_CALLBACKS* callbacks;
    uint16_t serviceId;
    uint16_t versionMajor;
    uint16_t versionMinor;
    uint8_t parameters[8];
};

struct GLV_CONNECTION {
    uint16_t serviceId;
    uint16_t cid;
    uint8_t address[6];
    const GLV_CALLBACKS* callbacks; // null: free
    uint8_t state;
    uint16_t mtu;
    uint16_t versionMajor;
    uint16_t versionMinor;
    uint8_t parameters[8];
};

inline constexpr uint32_t GLV_Handle(uint16_t serviceId, uint16_t cid) { return uint32_t(serviceId) << 16 | cid; }

// 133 for an existing entry of the address and service id, 104 when all 30
// are taken; otherwise 0 or the first step's status. The result comes
// through the connect callback.
ZB_STATUS BT_GLV_Client_Connect(const uint8_t* address, uint16_t psm, const GLV_CONNECT_PARAMS* params);
// Queues a disconnect request; 414 for an unknown handle.
ZB_STATUS BT_GLV_Client_Disconnect(uint32_t handle);
// Queues a data packet at priority 0 (the data is referenced until its
// write-complete callback); 414 unknown handle, 142 above the MTU, 410 at a
// full queue.
ZB_STATUS BT_GLV_Client_SendData(uint32_t handle, const uint8_t* data, uint16_t length);
// A service connection over a channel made without signalling on the
// device's ACL link: state 3 at once, no connect exchange.
ZB_STATUS BT_GLV_Client_FastConnect(const uint8_t* address, uint16_t psm, const GLV_CONNECT_PARAMS* params,
                                    uint16_t* cid, uint32_t* handle);
void BT_GLV_Client_SetMtu(uint16_t mtu, uint16_t serviceId, uint16_t cid);
// Forgets a fast connect: the CID's queue entry and channel record, the
// link reference the channel held, every entry of the address. No packets,
// no callbacks.
void BT_GLV_Client_cleanFastConnectGLVM(const uint8_t* address, uint16_t cid);
// The empty link key storage start-up step: 0, nothing done.
ZB_STATUS ZB_LinkKeyStorage_Init(void);

// Dumps and tests: the entry of a handle (null when none), the number of
// entries in use, the packets queued on a CID at a priority (-1 without a
// queue entry), whether a write is in flight there.
const GLV_CONNECTION* BT_GLV_Client_FindForTesting(uint32_t handle);
uint32_t BT_GLV_Client_CountForTesting(void);
int32_t BT_GLV_Client_QueuedForTesting(uint16_t cid, uint8_t priority);
bool BT_GLV_Client_ChannelBusyForTesting(uint16_t cid);
// Clears every entry and queue without signalling; queued messages go back
// through their write-complete callback only (tests; stack restarts: reset
// the accessory control client first, which then just frees them).
void BT_GLV_Client_Reset(void);

// What GLV asks of L2CAP; the default table calls it. Tests install a
// scripted channel. The callbacks are GLV's own, as L2CAP gets them.
struct GLV_L2CAP_OPS {
    ZB_STATUS (*connect)(void (*connected)(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status),
                         void (*disconnected)(uint16_t cid, ZB_STATUS reason),
                         void (*received)(uint16_t cid, const uint8_t* data, uint16_t length), uint16_t psm,
                         const uint8_t* address, uint16_t* cid);
    ZB_STATUS (*disconnect)(uint16_t cid);
    // The completion gets the chain back.
    ZB_STATUS (*write)(void (*completed)(uint16_t cid, ZB_MBUF* chain, uint16_t length, ZB_STATUS status),
                       uint16_t cid, const uint8_t* address, ZB_MBUF* chain);
    // The channel's outgoing MTU; 0 when there is no such channel.
    uint16_t (*outMtu)(uint16_t cid);
    ZB_STATUS (*createFastChannel)(void (*connected)(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status),
                                   void (*disconnected)(uint16_t cid, ZB_STATUS reason),
                                   void (*received)(uint16_t cid, const uint8_t* data, uint16_t length),
                                   uint16_t psm, const uint8_t* address, uint16_t* cid);
    // Frees a fast-connect channel's record and the link reference it held.
    void (*freeFastChannel)(const uint8_t* address, uint16_t cid);
};
// Null restores L2CAP. The table is kept by reference.
void BT_GLV_Client_SetL2capOpsForTesting(const GLV_L2CAP_OPS* ops);

// ---- Accessory control (GLVM) ------------------------------------------------------------------

inline constexpr uint16_t GLVM_SERVICE_ID = 4;
inline constexpr uint16_t GLVM_VERSION_MAJOR = 1;
inline constexpr uint16_t GLVM_VERSION_MINOR = 2;
inline constexpr uint8_t GLVM_MAX_CONNECTIONS = 5;
// The fast-connect PSM of the accessory protocol.
inline constexpr uint16_t GLVM_FAST_CONNECT_PSM = 0x03E9;
// Peer versions above this one carry 32-bit custom message types.
inline constexpr uint32_t GLVM_VERSION_WIDE_CUSTOM = 0x00010001;

// 74EC2172-0BAD-4D01-8F77-997B2BE0722A, as it travels.
inline constexpr uint8_t GLVM_SERVICE_UUID[16] = {0x74, 0xEC, 0x21, 0x72, 0x0B, 0xAD, 0x4D, 0x01,
                                                  0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A};

// Opcodes.
inline constexpr uint16_t GLVM_MSG_CAPABILITIES_RESP = 2;
inline constexpr uint16_t GLVM_MSG_GET_BATTERY_INFO = 3;
inline constexpr uint16_t BATT_INFO_MSG_BATT_INFO = 4;
inline constexpr uint16_t GLVM_MSG_IN_EAR_STATE = 6;
inline constexpr uint16_t GLVM_MSG_ROLE_STATE = 8;
inline constexpr uint16_t GLVM_MSG_CONTROL_COMMAND = 9;
inline constexpr uint16_t GLVM_MSG_ADDRESS_LIST = 11;
inline constexpr uint16_t GLVM_MSG_ADDRESS_STATE = 12;
inline constexpr uint16_t GLVM_MSG_SETUP_REQUEST = 13;
inline constexpr uint16_t GLVM_MSG_STREAM_STATE = 14;
inline constexpr uint16_t GLVM_MSG_EVENT_MASKS = 15;
inline constexpr uint16_t GLVM_MSG_ADDRESS_DATA = 17;
inline constexpr uint16_t GLVM_MSG_LINK_KEY_REQUEST = 18;
inline constexpr uint16_t GLVM_MSG_EASY_PAIR_RESPONSE = 19;
inline constexpr uint16_t GLVM_MSG_EASY_PAIR_DEVICES = 20;
inline constexpr uint16_t GLVM_MSG_PAIR_STATUS_REQUEST = 21;
inline constexpr uint16_t GLVM_MSG_PAIR_STATUS = 22;
inline constexpr uint16_t GLVM_MSG_CUSTOM = 23;
inline constexpr uint16_t GLVM_MSG_REMOTE_DEVICE_NAME = 26;
inline constexpr uint16_t GLVM_MSG_TIME_STAMP = 27;
inline constexpr uint16_t GLVM_MSG_TAP_INTERVAL = 28;
inline constexpr uint16_t GLVM_MSG_VERSION_INFO = 29;
inline constexpr uint16_t GLVM_MSG_EA_SESSION_DOWNLOAD = 30;
inline constexpr uint16_t GLVM_MSG_KEY_STATUS = 48;
inline constexpr uint16_t GLVM_MSG_KEY_UPDATE = 49;
inline constexpr uint16_t GLVM_MSG_KEY_UPDATE_ALT = 50;
inline constexpr uint16_t GLVM_MSG_VALUE_TRIPLE = 64;

// Custom message types this system sends.
inline constexpr uint32_t GLVM_CUSTOM_MESSAGE_TYPE_BUDDY_COMMAND = 4;
inline constexpr uint32_t GLVM_CUSTOM_MESSAGE_TYPE_APP_DIAGNOSTICS = 32;
inline constexpr uint32_t GLVM_CUSTOM_MESSAGE_TYPE_LOG_CONFIG = 512;

// Periodic request types.
inline constexpr uint16_t GLVM_PERIODIC_TIME_STAMP = 0;
inline constexpr uint16_t GLVM_PERIODIC_DIAGNOSTICS = 1;
inline constexpr uint16_t GLVM_PERIODIC_POWER_LOGGING = 2;

// Slot states.
inline constexpr uint8_t GLVM_STATE_IDLE = 0;
inline constexpr uint8_t GLVM_STATE_SDP = 1;
inline constexpr uint8_t GLVM_STATE_CONNECTING = 2;
inline constexpr uint8_t GLVM_STATE_CONNECTED = 3;

struct GLVM_CAPABILITY {
    uint8_t type;
    uint32_t value;
};

struct GLVM_KEY {
    uint16_t type;
    uint16_t length;
    const uint8_t* bytes;
};

struct GLVM_PERIODICAL_REQUEST_ARG {
    uint8_t address[6];
    uint16_t type;
    uint16_t interval; // 100 ms ticks
};

// The user's table, 22 entries; connect and disconnect are required, any
// other may be null (its message is parsed and dropped). Every address is
// in the stack's order; what is handed over is valid during the call only.
struct GLVM_CALLBACKS {
    void (*connectResult)(const uint8_t* address, uint16_t mtu, ZB_STATUS status);
    void (*disconnected)(const uint8_t* address, ZB_STATUS reason);
    void (*writeComplete)(const uint8_t* address, const uint8_t* message, uint16_t length, ZB_STATUS status);
    void (*capabilities)(const uint8_t* address, uint8_t count, const GLVM_CAPABILITY* capabilities);
    void (*batteryInfo)(const uint8_t* address, uint8_t count, const uint8_t* entries);
    void (*inEarState)(const uint8_t* address, const uint8_t* states);
    void (*roleState)(const uint8_t* address, const uint8_t* bytes);
    void (*addressList)(const uint8_t* address, uint8_t value, uint8_t count, const uint8_t (*addresses)[6]);
    void (*addressState)(const uint8_t* address, const uint8_t* device, uint8_t first, uint8_t second);
    void (*streamState)(const uint8_t* address, const uint8_t* device, uint8_t state);
    void (*addressData)(const uint8_t* address, const uint8_t* device, uint16_t length, const uint8_t* data);
    void (*easyPairResponse)(const uint8_t* address, const uint8_t* device, uint8_t result);
    void (*pairStatusRequest)(const uint8_t* address, const uint8_t* device);
    void (*pairStatus)(const uint8_t* address, const uint8_t* device, uint8_t status);
    void (*custom)(const uint8_t* address, uint32_t type, uint16_t length, const uint8_t* data);
    void (*keyStatus)(const uint8_t* address, uint16_t value);
    void (*keyUpdate)(const uint8_t* address, uint8_t count, const GLVM_KEY* keys, uint8_t form);
    void (*valueTriple)(const uint8_t* address, uint16_t first, uint16_t second, uint16_t third);
    void (*tapInterval)(const uint8_t* address, uint32_t interval);
    void (*controlCommand)(const uint8_t* address, uint8_t identifier, uint32_t value);
    void (*versionInfo)(const uint8_t* address, uint8_t type, uint16_t length, const uint8_t* data);
    void (*sessionData)(const uint8_t* address, uint8_t session, uint16_t length, const uint8_t* data);
};

struct GLVM_CONNECTION {
    uint8_t state;
    uint8_t address[6];
    uint32_t handle;
    uint16_t psm;
    uint16_t mtu;
    uint32_t peerVersion; // major << 16 | minor
    const GLVM_CALLBACKS* callbacks; // null: free
    uint32_t timers[4];
};

// Connections.
ZB_STATUS GLVM_CLIENT_Connect(const uint8_t* address, uint16_t psm, const GLVM_CALLBACKS* callbacks);
ZB_STATUS GLVM_CLIENT_Disconnect(const uint8_t* address);
ZB_STATUS GLVM_CLIENT_RequestPeriodically(const uint8_t* address, uint16_t type, uint16_t interval);
ZB_STATUS GLVM_CLIENT_CancelRequestPeriodically(const uint8_t* address, uint16_t type);

// Messages. Each is built in one block of the stack zone, handed to
// GLVM_CLIENT_SendMessage and given back through entry 2.
ZB_STATUS GLVM_CLIENT_SendMessage(const uint8_t* address, uint8_t* message, uint16_t length);
ZB_STATUS GLVM_CLIENT_GetBatteryInfo(const uint8_t* address, uint8_t selector);
ZB_STATUS GLVM_CLIENT_SendControlCommand(const uint8_t* address, uint8_t identifier, uint32_t value);
ZB_STATUS GLVM_CLIENT_SendSetupRequest(const uint8_t* address);
ZB_STATUS GLVM_CLIENT_SetEventMasks(const uint8_t* address, uint16_t first, uint16_t second);
ZB_STATUS GLVM_CLIENT_SendLinkKeyRequest(const uint8_t* address, const uint8_t* device, uint8_t keyLength,
                                         const uint8_t* key);
ZB_STATUS GLVM_CLIENT_SendEasyPairDevices(const uint8_t* address, uint8_t count, const uint8_t (*devices)[6]);
ZB_STATUS GLVM_CLIENT_SendPairStatusRequest(const uint8_t* address, const uint8_t* device);
ZB_STATUS GLVM_CLIENT_SendPairStatus(const uint8_t* address, const uint8_t* device, uint8_t status);
ZB_STATUS GLVM_CLIENT_SendCustomMessage(const uint8_t* address, uint32_t type, uint16_t length, const uint8_t* data);
ZB_STATUS GLVM_CLIENT_SetRemoteDeviceName(const uint8_t* address, uint8_t kind, uint16_t length,
                                          const uint8_t* bytes);
ZB_STATUS GLVM_CLIENT_SendTimeStamp(const uint8_t* address, uint32_t seconds, uint32_t microseconds,
                                    uint16_t textLength, const uint8_t* text);
ZB_STATUS GLVM_CLIENT_SendEASessionData(const uint8_t* address, uint8_t session, uint16_t length,
                                        const uint8_t* data);
ZB_STATUS GLVM_CLIENT_SendEASessionControl(const uint8_t* address, uint8_t session, uint8_t code);
ZB_STATUS GLVM_CLIENT_SendKeyStatus(const uint8_t* address, uint16_t value);
// Form 1 sends opcode 49, form 0 opcode 50.
ZB_STATUS GLVM_CLIENT_SendKeys(const uint8_t* address, uint8_t count, const GLVM_KEY* keys, uint8_t form);
ZB_STATUS GLVM_CLIENT_SendKeyUpdate(const uint8_t* address, uint8_t count, const GLVM_KEY* keys);

// Fast connect.
ZB_STATUS BT_GLVM_CLIENT_fastConnectCreateChannel(const uint8_t* address, uint16_t psm,
                                                  const GLVM_CALLBACKS* callbacks, uint16_t* cid);
ZB_STATUS GLVM_CLIENT_SetConnectionInfo(uint16_t minor, uint16_t major, uint16_t mtu, const uint8_t* address);
void GLVM_CLIENT_CleanFastConnect(const uint8_t* address, uint16_t cid);

// The slot of an address (null when none), for dumps and tests.
const GLVM_CONNECTION* GLVM_CLIENT_FindForTesting(const uint8_t* address);
// Slots in use (0 while the table does not exist).
uint32_t GLVM_CLIENT_CountForTesting(void);
// Frees every slot and the table without callbacks (tests; stack restarts).
void GLVM_CLIENT_Reset(void);

// What GLVM asks of the SDP client; the default table calls it.
struct GLVM_SDP_OPS {
    ZB_STATUS (*connect)(void (*connected)(ZB_STATUS status), void (*disconnected)(ZB_STATUS reason),
                         const uint8_t* address);
    ZB_STATUS (*searchAttributes)(void (*result)(const void* response, uint16_t more, ZB_STATUS status),
                                  const ZB_DataElement* pattern, const ZB_DataElement* attributes);
    ZB_STATUS (*disconnect)(void);
};
void GLVM_CLIENT_SetSdpOpsForTesting(const GLVM_SDP_OPS* ops);
