// RFCOMM sessions and links: serial links multiplexed over one L2CAP channel
// (PSM 3) per remote device, with credit-based flow control. This header
// owns the session and link records, the local server channels, link
// handles (session index * 256 + DLCI), the public operations and the
// callbacks to link owners; zb_rfcomm_frame.h owns the frames and the
// multiplexer. Stack thread, stack lock held; every owner callback is made
// from there and may call back into RFCOMM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

struct ZB_MBUF;

// ---- Configuration (module 50) ----------------------------------------------------------

struct ZB_RfcommConfig {
    uint8_t maxSessions;       // 8
    uint8_t maxServerChannels; // 16
    uint8_t creditThreshold;   // 5: grant more once the peer holds this many or fewer
    uint8_t reserved0;
    uint16_t t1;               // 200 ticks: SABM/DISC response time on DLCI 0
    uint16_t reserved1;        // 600, read nowhere
    uint16_t t2;               // 200 ticks: multiplexer command response time
    uint16_t sessionCloseDelay; // 60 ticks after the peer's DISC on DLCI 0; 0 means 30
};
static_assert(sizeof(ZB_RfcommConfig) == 12);

inline constexpr uint8_t ZB_RFCOMM_MAX_SERVER_CHANNEL = 30;
inline constexpr uint16_t ZB_RFCOMM_DEFAULT_FRAME_SIZE = 127;
inline constexpr uint8_t ZB_RFCOMM_DEFAULT_LOCAL_SIGNALS = 0x8C;

// ---- States -------------------------------------------------------------------------------

inline constexpr uint8_t ZB_RFCOMM_SESSION_FREE = 0;
inline constexpr uint8_t ZB_RFCOMM_SESSION_ALLOCATED = 1;
inline constexpr uint8_t ZB_RFCOMM_SESSION_L2CAP_CONNECTING = 2;
inline constexpr uint8_t ZB_RFCOMM_SESSION_L2CAP_ACCEPTING = 3;
inline constexpr uint8_t ZB_RFCOMM_SESSION_AWAIT_SABM = 4;
inline constexpr uint8_t ZB_RFCOMM_SESSION_SABM_SENT = 5;
inline constexpr uint8_t ZB_RFCOMM_SESSION_OPEN = 7;
inline constexpr uint8_t ZB_RFCOMM_SESSION_REMOTE_CLOSING = 8;
inline constexpr uint8_t ZB_RFCOMM_SESSION_LOCAL_CLOSING = 9;
inline constexpr uint8_t ZB_RFCOMM_SESSION_L2CAP_CLOSING = 10;

inline constexpr uint8_t ZB_RFCOMM_LINK_NEW = 0;
inline constexpr uint8_t ZB_RFCOMM_LINK_PN_SENT = 1;
inline constexpr uint8_t ZB_RFCOMM_LINK_SABM_SENT = 2;
inline constexpr uint8_t ZB_RFCOMM_LINK_SABM_RECEIVED = 3;
inline constexpr uint8_t ZB_RFCOMM_LINK_CONNECTED = 4; // MSC exchange under way
inline constexpr uint8_t ZB_RFCOMM_LINK_OPEN = 5;
inline constexpr uint8_t ZB_RFCOMM_LINK_DISC_SENT = 6;
inline constexpr uint8_t ZB_RFCOMM_LINK_REMOTE_DISC = 7;   // UA being sent
inline constexpr uint8_t ZB_RFCOMM_LINK_REMOTE_REFUSED = 8; // UA being sent
inline constexpr uint8_t ZB_RFCOMM_LINK_CLOSING = 9;

// ---- Owner callbacks --------------------------------------------------------------------

struct ZB_RFCOMM_PORT_SETTINGS {
    uint16_t parameterMask; // 0x3F7F
    uint8_t baudRate;       // 3
    uint8_t dataBits;       // 3
    uint8_t stopBit;        // 0 or 0x04
    uint8_t parity;         // 0 or 0x08
    uint8_t parityType;     // 0x00, 0x10, 0x20, 0x30
    uint8_t flowControl;    // 6 bits
    uint8_t xon;            // 0x11
    uint8_t xoff;           // 0x13
};

typedef void (*ZB_RFCOMM_CONNECT_IND_CB)(const uint8_t* address, uint8_t serverChannel,
                                         uint16_t frameSize, uint16_t handle);
typedef void (*ZB_RFCOMM_CONNECT_CFM_CB)(uint16_t handle, uint16_t frameSize, ZB_STATUS status);
typedef void (*ZB_RFCOMM_WRITE_COMPLETE_CB)(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status);
// Completion of ZB_RFCOMM_Write and ZB_RFCOMM_WriteBuffer: the caller's bytes.
typedef void (*ZB_RFCOMM_WRITE_BUFFER_CB)(uint16_t handle, const uint8_t* data, uint16_t length,
                                          ZB_STATUS status);

struct ZB_RFCOMM_INDICATIONS {
    void (*disconnectInd)(uint16_t handle, ZB_STATUS status);
    void (*dataInd)(uint16_t handle, const uint8_t* data, uint16_t length);
    void (*lineStatusInd)(uint16_t handle, uint8_t status);
    void (*modemStatusInd)(uint16_t handle, uint8_t signals, uint8_t breakLength);
    void (*portNegInd)(uint16_t handle, const ZB_RFCOMM_PORT_SETTINGS* settings);
};

// The security requirement handed to the policy manager.
typedef ZB_L2CAP_SECURITY_REQUIREMENT ZB_RFCOMM_POLICY;

// ---- Records ----------------------------------------------------------------------------

struct ZB_RFCOMM_SESSION;

struct ZB_RFCOMM_LINK {
    void* context;
    uint16_t handle;
    uint8_t dlci;
    uint8_t lastControl;
    uint8_t localSignals;
    uint8_t state;
    uint8_t rxCredits;
    uint16_t maxFrameSize;
    uint16_t txCredits;
    uint8_t serverLink;
    ZB_RFCOMM_PORT_SETTINGS portSettings;
    uint8_t remoteFlowOn;
    ZB_RFCOMM_INDICATIONS indications;
    const ZB_RFCOMM_POLICY* policy;
    uint32_t policyHandle;
    ZB_RFCOMM_CONNECT_CFM_CB connectConfirm;
    ZB_RFCOMM_WRITE_COMPLETE_CB writeComplete;
    ZB_MBUF* writeBuffer;
    uint8_t waitingToSend;
    uint8_t** rxBuffers;
    uint8_t rxBufferCount;
    ZB_RFCOMM_SESSION* session;
    uint16_t creditsToGrant;
    // Write bookkeeping: bytes of the chain not yet sent, one segment at a
    // time with L2CAP; plain-buffer writes report the caller's bytes.
    uint16_t writeRemaining;
    uint8_t segmentInFlight;
    ZB_RFCOMM_WRITE_BUFFER_CB writeBufferComplete;
    const uint8_t* writeData;
    uint16_t writeDataLength;
    uint8_t policyPending; // the policy manager's answer is awaited
    ZB_RFCOMM_LINK* next;
};

// A frame waiting for, or handed to, L2CAP.
struct ZB_RFCOMM_FRAME {
    ZB_MBUF* buffer;
    uint8_t isLinkData;
    uint8_t dlci;
    uint8_t control; // control octet without P/F, for the completion's reaction
    ZB_RFCOMM_FRAME* next;
};

struct ZB_RFCOMM_SESSION {
    uint8_t state;
    uint16_t cid;
    uint16_t maxFrameSize;
    uint8_t address[6];
    uint8_t initiator;
    ZB_RFCOMM_LINK* links;
    ZB_DispatchHandle t1;
    ZB_DispatchHandle t2;
    ZB_DispatchHandle shutdownTimer;
    uint8_t creditFlow;
    uint8_t flowOn;
    ZB_RFCOMM_FRAME* pendingFrames;
    ZB_RFCOMM_FRAME* inFlight;
    uint8_t index;
};

struct ZB_RFCOMM_SERVER {
    ZB_RFCOMM_CONNECT_IND_CB connectInd;
    ZB_RFCOMM_INDICATIONS indications;
    uint16_t frameSize;
    uint8_t serverChannel; // 0: free slot
    uint16_t creditsToGrant;
    const ZB_RFCOMM_POLICY* policy;
};

// ---- Public operations --------------------------------------------------------------------

ZB_STATUS ZB_RFCOMM_RegisterServer(ZB_RFCOMM_CONNECT_IND_CB connectInd,
                                   const ZB_RFCOMM_INDICATIONS* indications, uint16_t frameSize,
                                   uint32_t bufferSize, uint8_t* serverChannel,
                                   const ZB_RFCOMM_POLICY* policy);
ZB_STATUS ZB_RFCOMM_DeregisterServer(uint8_t serverChannel);
ZB_STATUS ZB_RFCOMM_Connect(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm,
                            const ZB_RFCOMM_INDICATIONS* indications, const uint8_t* address,
                            uint8_t serverChannel, uint16_t frameSize, uint32_t bufferSize,
                            uint16_t* handle, const ZB_RFCOMM_POLICY* policy);
ZB_STATUS ZB_RFCOMM_Accept(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm, uint16_t handle, bool accept);
ZB_STATUS ZB_RFCOMM_Disconnect(uint16_t handle);
ZB_STATUS ZB_RFCOMM_WriteMBUF(ZB_RFCOMM_WRITE_COMPLETE_CB writeComplete, uint16_t handle,
                              ZB_MBUF* buffer, bool allowSegmentation);
// Refuses data longer than the link's frame size (918).
ZB_STATUS ZB_RFCOMM_WriteBuffer(ZB_RFCOMM_WRITE_BUFFER_CB writeComplete, uint16_t handle,
                                const uint8_t* data, uint16_t length);
// Segments data longer than the frame size.
ZB_STATUS ZB_RFCOMM_Write(ZB_RFCOMM_WRITE_BUFFER_CB writeComplete, uint16_t handle,
                          const uint8_t* data, uint16_t length);
ZB_STATUS ZB_RFCOMM_SetLinkContext(uint16_t handle, void* context);
// The context, also for a link on the closed-link list; null when unknown.
void* ZB_RFCOMM_GetLinkInfo(uint16_t handle);
ZB_STATUS ZB_RFCOMM_GetLinkAddress(uint16_t handle, uint8_t address[6]);

// ---- Fast connect -------------------------------------------------------------------------

ZB_STATUS ZB_RFCOMM_createChannelForFastConnect(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm,
                                                const ZB_RFCOMM_INDICATIONS* indications,
                                                const uint8_t* address, uint8_t serverChannel,
                                                uint16_t frameSize, uint32_t bufferSize,
                                                uint16_t* handle, uint16_t* channelId,
                                                const ZB_RFCOMM_POLICY* policy, bool initiator);
ZB_STATUS ZB_RFCOMM_FastConnectSetSessionMaxFrameSize(const uint8_t* address, uint16_t channelId);
ZB_STATUS ZB_RFCOMM_FastConnectSetLinkParams(uint16_t channelId, uint8_t serverChannel,
                                             uint16_t frameSize, uint16_t credits,
                                             bool creditFlow);
ZB_STATUS ZB_RFCOMM_destroyChannelForFastConnect(const uint8_t* address, uint16_t channelId);

// ---- What RFCOMM needs below it -------------------------------------------------------------
// L2CAP, the policy manager and the device manager as RFCOMM reaches them;
// tests replace the table with a scripted peer.

typedef void (*ZB_RFCOMM_POLICY_CB)(uint32_t policyHandle, ZB_STATUS status, bool securityFailed);

struct ZB_RFCOMM_LOWER_OPS {
    ZB_STATUS (*registerPsm)(void);
    ZB_STATUS (*deregisterPsm)(void);
    // Channel parameters of a session: inMtu, flush time-out 0xFFFF, link
    // time-out 5000 ms, queue limit 8, priority 3.
    ZB_STATUS (*connect)(const uint8_t* address, uint16_t inMtu, uint16_t* cid);
    ZB_STATUS (*accept)(uint16_t cid, uint16_t inMtu, bool accept);
    ZB_STATUS (*disconnect)(uint16_t cid);
    // 0 queued; 410 a frame is in flight; the completion comes through
    // ZB_RFCOMM_L2capWriteComplete.
    ZB_STATUS (*write)(uint16_t cid, ZB_MBUF* frame);
    void (*purge)(uint16_t cid);
    ZB_STATUS (*createFastConnect)(const uint8_t* address, uint16_t inMtu, uint16_t* cid);
    ZB_STATUS (*freeChannel)(uint16_t cid);
    ZB_STATUS (*getMtus)(uint16_t cid, uint16_t* inMtu, uint16_t* outMtu);
    // The stack's largest receive MTU.
    uint16_t (*maxReceiveMtu)(void);
    ZB_STATUS (*policyNewConnection)(ZB_RFCOMM_POLICY_CB callback, const uint8_t* address,
                                     const ZB_RFCOMM_POLICY* policy, uint32_t* handle,
                                     bool incoming);
    void (*policyDisconnect)(uint32_t handle);
    // Ends the ACL with reason 0x13.
    void (*forceDisconnectAcl)(const uint8_t* address);
    // Drops one reference on the address's ACL; 122 when there is none.
    ZB_STATUS (*releaseAclRef)(const uint8_t* address);
};
// Null restores the real layers.
void ZB_RFCOMM_SetLowerOpsForTesting(const ZB_RFCOMM_LOWER_OPS* ops);
const ZB_RFCOMM_LOWER_OPS* ZB_RFCOMM_Lower(void);

// L2CAP owner callbacks of RFCOMM channels.
void ZB_RFCOMM_L2capConnectInd(uint16_t psm, const uint8_t* address, uint16_t cid);
void ZB_RFCOMM_L2capConnectComplete(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void ZB_RFCOMM_L2capDisconnectInd(uint16_t cid, ZB_STATUS reason);
void ZB_RFCOMM_L2capReceive(uint16_t cid, const uint8_t* data, uint16_t length);
void ZB_RFCOMM_L2capWriteComplete(uint16_t cid, ZB_MBUF* frame, uint16_t length, ZB_STATUS status);
// Policy manager's answer for a link.
void ZB_RFCOMM_PolicyCB(uint32_t policyHandle, ZB_STATUS status, bool securityFailed);

// ---- Shared with the frame layer --------------------------------------------------------------

bool ZB_RFCOMM_IsInitialized(void);
const ZB_RfcommConfig* ZB_RFCOMM_GetConfig(void);
ZB_RFCOMM_SESSION* ZB_RFCOMM_FindSessionByCid(uint16_t cid);
ZB_RFCOMM_SESSION* ZB_RFCOMM_FindSessionByAddress(const uint8_t* address);
ZB_RFCOMM_SESSION* ZB_RFCOMM_GetSession(uint8_t index);
ZB_RFCOMM_LINK* ZB_RFCOMM_FindLink(ZB_RFCOMM_SESSION* session, uint8_t dlci);
ZB_RFCOMM_SERVER* ZB_RFCOMM_FindServer(uint8_t serverChannel);
// Resolves a handle: 0, 916, 912, or 927 for a link in state 9 (*link set).
ZB_STATUS ZB_RFCOMM_ResolveHandle(uint16_t handle, ZB_RFCOMM_LINK** link);
// A link made for a registered server channel (DLCI / 2); 921 when none is
// registered, 104/106 on exhaustion.
ZB_STATUS ZB_RFCOMM_MakeServerLink(ZB_RFCOMM_SESSION* session, uint8_t dlci, ZB_RFCOMM_LINK** out);
ZB_STATUS ZB_RFCOMM_AllocRxBuffers(ZB_RFCOMM_LINK* link);
// Frees a link: forgets its policy entry, drops its pending frames, ends its
// write with 143; with `shutdownIfLast` the session sends DISC on DLCI 0
// when it has no links left.
void ZB_RFCOMM_FreeLink(ZB_RFCOMM_LINK* link, bool shutdownIfLast);
// Closed after the peer's DISC or DM, or the UA of our DISC: state 9, writes
// end, the disconnect indication gets `status`, then the link is freed.
void ZB_RFCOMM_CloseLink(ZB_RFCOMM_LINK* link, ZB_STATUS status, bool shutdownIfLast);
// Hands a frame to L2CAP or queues it behind the one in flight. Takes the chain.
ZB_STATUS ZB_RFCOMM_SendFrame(ZB_RFCOMM_SESSION* session, ZB_MBUF* frame, bool isLinkData,
                              uint8_t dlci, uint8_t control);
// With L2CAP release: state 10 and L2CAP disconnect; without: DISC on DLCI 0
// (state 9). 116 when already there.
ZB_STATUS ZB_RFCOMM_ShutdownSession(ZB_RFCOMM_SESSION* session, bool releaseL2cap);
// (Re)arms the session's shutdown timer: L2CAP release after `ticks`.
void ZB_RFCOMM_ArmShutdownTimer(ZB_RFCOMM_SESSION* session, uint16_t ticks);
void ZB_RFCOMM_TeardownSession(ZB_RFCOMM_SESSION* session, ZB_STATUS reason);
// A session open: starts every waiting outgoing link.
void ZB_RFCOMM_StartWaitingLinks(ZB_RFCOMM_SESSION* session);
// Sends the next segment of a waiting write when the link may send.
void ZB_RFCOMM_ResumeWrite(ZB_RFCOMM_LINK* link);
// Data frame on an open link: delivery and credit accounting.
void ZB_RFCOMM_DeliverData(ZB_RFCOMM_LINK* link, const uint8_t* data, uint16_t length);
// Credits the link grants now (rxBufferCount - rxCredits, 255 - rxCredits
// without buffers); 0 when none.
uint8_t ZB_RFCOMM_CreditsToGrant(const ZB_RFCOMM_LINK* link);
// N1 from an L2CAP MTU: less 5 below 133, else less 6.
uint16_t ZB_RFCOMM_FrameSizeFromMtu(uint16_t mtu);
// The incoming MTU to ask for a session of frame size n1.
uint16_t ZB_RFCOMM_MtuForFrameSize(uint16_t n1);

// Stack termination: every session, link, server channel and discovery
// query is dropped without callbacks and the module counts as not
// initialised. Their L2CAP channels and PSM 3 end with the stack, and the
// services that own them stop before it and register afresh on the next
// start; kept, a session would name a channel of the stopped stack and
// refuse that device from then on.
void ZB_RFCOMM_Terminate(void);
// Tests: the same, between cases.
void ZB_RFCOMM_ResetForTesting(void);
