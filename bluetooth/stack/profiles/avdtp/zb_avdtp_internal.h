// What the AVDTP files share: the module context, its three tables and the
// operations the procedures use on them.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "bluetooth/stack/support/support.h"

namespace avdtp {

inline constexpr ZB_MODULE_ID kLog = ZB_MODULE_AVDTP;
inline constexpr uint8_t kNone = 255;

enum StreamState : uint8_t {
    kIdle = 0,
    kConfigured = 1,
    kOpening = 2,
    kOpen = 3,
    kStreaming = 4,
    kClosing = 5,
    kAborting = 6,
    kDisconnecting = 7,
};

// Signal identifiers.
enum Signal : uint8_t {
    kDiscover = 0x01,
    kGetCapabilities = 0x02,
    kSetConfiguration = 0x03,
    kGetConfiguration = 0x04,
    kReconfigure = 0x05,
    kOpenSignal = 0x06,
    kStart = 0x07,
    kClose = 0x08,
    kSuspend = 0x09,
    kAbort = 0x0A,
    kSecurityControl = 0x0B,
    kGetAllCapabilities = 0x0C,
    kDelayReport = 0x0D,
};

// Message types (bits 1..0 of the header byte).
enum MessageType : uint8_t {
    kCommand = 0,
    kGeneralReject = 1,
    kAccept = 2,
    kReject = 3,
};

struct Endpoint {
    ZB_AVDTP_CAP* localCaps; // the application's
    ZB_AVDTP_CAP* configuredCaps;
    uint8_t configuredCount;
    ZB_AVDTP_CAP* pendingCaps;
    uint8_t pendingCount;
    uint8_t firstStream;
    uint8_t seid; // 0: free
    uint8_t mediaType;
    uint8_t tsep;
    uint8_t maxRemotes;
    uint8_t remotesInUse;
    uint8_t localCount;
};

struct Stream {
    ZB_DispatchHandle deferredAbort;
    ZB_MBUF_Storage mediaBuffer;
    bool mediaHeld;
    uint16_t mediaCid;
    uint8_t remoteSeid; // 0: free
    uint8_t label;
    uint8_t state;
    uint8_t signalIndex;
    uint8_t endpointIndex;
    uint8_t nextStream;
};

struct QueuedSignal {
    QueuedSignal* next;
    uint8_t* bytes;
    uint16_t length;
};

struct SignalInfo {
    uint16_t a2dpHandle;
    QueuedSignal* queue;
    // Reassembly.
    uint8_t* reassembly;
    uint16_t filled;
    int32_t spaceLeft;
    uint8_t fragmentsExpected;
    uint8_t reassemblyLabel;
    ZB_DispatchHandle commandTimer;
    uint8_t address[6];
    uint16_t peerMtu;
    uint16_t cid; // 0: free
    // Fragmentation of the head message.
    uint8_t fragmentsToSend;
    uint8_t header;
    uint16_t sentOffset; // bytes of the head message already sent
    uint16_t packetLength;
    uint8_t packet[3];   // header bytes of the packet in L2CAP
    ZB_MBUF* packetChain;
    uint8_t outstandingLabel;
    uint8_t connectEventSnapshot;
    uint8_t labelCounter;
    uint32_t disable48KHz;
};

struct Context {
    Endpoint* endpoints;
    Stream* streams;
    SignalInfo* signals;
    const ZB_AVDTP_CALLBACKS* callbacks;
    ZB_L2CAP_CONNECT_PARAMS signallingParams;
    ZB_L2CAP_CONNECT_PARAMS mediaParams;
    uint8_t endpointCount;
    uint8_t streamCount;
    uint8_t signalCount;
    uint8_t lastCapsSeid;
    uint8_t nextSeid;
    uint8_t connectRequests;
    uint8_t connectEvents;
    bool sendRsp;
};

// Null while the module is not registered.
Context* ctx();
// The application's table (never null while ctx() is).
const ZB_AVDTP_CALLBACKS& cb();
extern const uint32_t kConnectPolicy[2];

// ---- Records ----
const char* stateName(uint8_t state);
void SetState(Stream* stream, uint8_t state);
uint16_t GetHandleFromRemote(const Stream* stream);
Stream* streamOf(uint16_t handle); // null out of range or free
Stream* streamAt(uint16_t handle); // null out of range only
Stream* AllocRemote(uint8_t remoteSeid);
void ResetRemote(Stream* stream);
// Empties a stream record taken for a configuration that did not happen.
void EmptyRemote(Stream* stream);
void ResetEndpoint(Endpoint* endpoint);
Endpoint* endpointBySeid(uint8_t seid);
Endpoint* endpointOf(const Stream* stream);
SignalInfo* signalOf(const Stream* stream);
SignalInfo* signalByHandle(uint16_t a2dpHandle); // with a CID
SignalInfo* ZB_AVDTP_FindSignalInfo(uint16_t cid);
SignalInfo* AllocSignal(uint16_t cid, const uint8_t* address);
void ReleaseSignal(SignalInfo* info);
uint8_t signalIndex(const SignalInfo* info);
// Links a configured stream at the head of its endpoint's list.
void linkToEndpoint(Stream* stream, Endpoint* endpoint);
// The configured capabilities of `endpoint` become `caps` (the old freed).
void replaceConfigured(Endpoint* endpoint, ZB_AVDTP_CAP* caps, uint8_t count);
void freePending(Endpoint* endpoint);

// ---- Message layer ----
uint8_t NextLabel(SignalInfo* info);
// Takes the message (allocated with ZB_Malloc) in every case.
ZB_STATUS SendCommand(uint16_t cid, uint8_t label, uint8_t signal, uint8_t* message, uint16_t length);
ZB_STATUS QueueSignal(uint16_t cid, uint8_t* message, uint16_t length);
// Builders: each answers 106 when it cannot allocate, else sends.
ZB_STATUS sendSimpleCommand(uint16_t cid, uint8_t label, uint8_t signal);
ZB_STATUS sendSeidCommand(uint16_t cid, uint8_t label, uint8_t signal, uint8_t seid);
ZB_STATUS sendSeidListCommand(uint16_t cid, uint8_t label, uint8_t signal, const uint8_t* seids, uint8_t count);
ZB_STATUS sendSetConfigCommand(uint16_t cid, uint8_t label, uint8_t acpSeid, uint8_t intSeid,
                               const ZB_AVDTP_CAP* caps, uint8_t count);
ZB_STATUS sendSimpleResponse(uint16_t cid, uint8_t label, uint8_t signal, uint8_t error);
ZB_STATUS sendSeidResponse(uint16_t cid, uint8_t label, uint8_t signal, uint8_t seid, uint8_t error);
ZB_STATUS sendCategoryResponse(uint16_t cid, uint8_t label, uint8_t signal, uint8_t category, uint8_t error);
ZB_STATUS sendCapsResponse(uint16_t cid, uint8_t label, uint8_t signal, const ZB_AVDTP_CAP* caps, uint8_t count,
                           bool all);
ZB_STATUS sendDataResponse(uint16_t cid, uint8_t label, uint8_t signal, const uint8_t* data, uint16_t length);
ZB_STATUS sendGeneralReject(uint16_t cid, uint8_t label, uint8_t signal);
void CancelCommandTimer(SignalInfo* info);
void SignalingRecvInd(uint16_t cid, const uint8_t* data, uint16_t length);
void RecvSignal(uint16_t cid, const uint8_t* message, uint16_t length);
// A peer's reject error byte: 0 becomes 0x18, a missing one 0x11.
uint8_t readRejectError(ZB_AVDTP_READER* reader);
// The SEID of a parameter byte.
inline uint8_t seidOf(uint8_t byte) { return static_cast<uint8_t>(byte >> 2); }

// ---- Procedure handlers (0 or the error answered) ----
using Handler = uint8_t (*)(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type);
uint8_t Recv_Discover(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_GetCaps(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_GetAllCaps(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_SetConfig(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_GetConfig(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_Reconfigure(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_Open(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_Start(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_Close(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_Suspend(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_Abort(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_SecurityControl(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);
uint8_t Recv_DelayReport(uint16_t, ZB_AVDTP_READER*, uint8_t, uint8_t);

// Stream lookups.
uint16_t GetRemoteByTransaction(uint16_t cid, uint8_t label);
Stream* GetRemoteByLocalSeid(uint16_t cid, uint8_t seid);
uint16_t a2dpHandleOfCid(uint16_t cid);

// ---- Channels and media ----
void ZB_AVDTP_ConnectInd(uint16_t psm, const uint8_t* address, uint16_t cid);
void ConnectCfmAcp(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS result);
void SignalingDisconnectInd(uint16_t cid, ZB_STATUS reason);
void MediaConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS result);
void MediaDisconnectInd(uint16_t cid, ZB_STATUS reason);
void MediaRecvInd(uint16_t cid, const uint8_t* data, uint16_t length);
void MediaFlushInd(uint16_t cid);
Stream* streamByMediaCid(uint16_t cid);
// Clears the media CID and the trace's audio CID.
void clearMediaCid(Stream* stream);

// Releases the whole context (module not registered afterwards).
void releaseContext();
void resetMediaModule();

} // namespace avdtp
