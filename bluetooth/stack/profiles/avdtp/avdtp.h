// AVDTP (Audio/Video Distribution Transport Protocol 1.3) for the A2DP
// source: local stream endpoints, signalling channels on PSM 0x0019 (one per
// device), stream records, the signalling procedures, media channels and
// fast connect. One application registers a callback table; every entry
// point and callback runs on the stack thread under the stack lock.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_L2CAP_CONNECT_PARAMS;

inline constexpr uint16_t ZB_AVDTP_PSM = 0x0019;

// ---- Service capabilities ------------------------------------------------------------

inline constexpr uint8_t ZB_AVDTP_CAT_MEDIA_TRANSPORT = 1;
inline constexpr uint8_t ZB_AVDTP_CAT_REPORTING = 2;
inline constexpr uint8_t ZB_AVDTP_CAT_RECOVERY = 3;
inline constexpr uint8_t ZB_AVDTP_CAT_CONTENT_PROTECTION = 4;
inline constexpr uint8_t ZB_AVDTP_CAT_HEADER_COMPRESSION = 5;
inline constexpr uint8_t ZB_AVDTP_CAT_MULTIPLEXING = 6;
inline constexpr uint8_t ZB_AVDTP_CAT_MEDIA_CODEC = 7;
inline constexpr uint8_t ZB_AVDTP_CAT_DELAY_REPORTING = 8;

// One service capability. `third` is the third parameter byte of recovery
// and the data length of every category that carries data.
struct ZB_AVDTP_CAP {
    uint8_t category;
    uint8_t first;
    uint8_t second;
    uint8_t third;
    uint8_t* data; // owned by whoever owns the array
};

// Errors on the air (and the two local ones).
inline constexpr uint8_t ZB_AVDTP_ERR_BAD_LENGTH = 0x11;
inline constexpr uint8_t ZB_AVDTP_ERR_BAD_ACP_SEID = 0x12;
inline constexpr uint8_t ZB_AVDTP_ERR_SEP_IN_USE = 0x13;
inline constexpr uint8_t ZB_AVDTP_ERR_SEP_NOT_IN_USE = 0x14;
inline constexpr uint8_t ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT = 0x18;
inline constexpr uint8_t ZB_AVDTP_ERR_NOT_SUPPORTED_COMMAND = 0x19;
inline constexpr uint8_t ZB_AVDTP_ERR_BAD_MEDIA_TRANSPORT_FORMAT = 0x23;
inline constexpr uint8_t ZB_AVDTP_ERR_BAD_STATE = 0x31;
inline constexpr uint8_t ZB_AVDTP_ERR_NO_SIGNALLING = 0x80;
inline constexpr uint8_t ZB_AVDTP_ERR_OUT_OF_RESOURCES = 0x81;
inline constexpr uint8_t ZB_AVDTP_ERR_TIMEOUT = 0xFF;       // local, never sent
inline constexpr uint8_t ZB_AVDTP_ERR_UNKNOWN_LABEL = 1;    // local, never sent

// A bounded reader over received bytes: a read past the end reads 0 and
// marks the reader bad.
struct ZB_AVDTP_READER {
    const uint8_t* data;
    uint16_t length;
    uint16_t pos;
    bool bad;
};
inline ZB_AVDTP_READER ZB_AVDTP_Reader(const uint8_t* data, uint16_t length) { return {data, length, 0, false}; }
inline uint16_t ZB_AVDTP_ReaderLeft(const ZB_AVDTP_READER& r) { return static_cast<uint16_t>(r.length - r.pos); }
uint8_t ZB_AVDTP_ReadU8(ZB_AVDTP_READER* reader);
// Null (and the reader bad) when fewer than n bytes are left.
const uint8_t* ZB_AVDTP_ReadBytes(ZB_AVDTP_READER* reader, uint16_t n);

// A bounded writer: a write past the end writes nothing and marks it bad.
struct ZB_AVDTP_WRITER {
    uint8_t* data;
    uint16_t size;
    uint16_t pos;
    bool bad;
};
inline ZB_AVDTP_WRITER ZB_AVDTP_Writer(uint8_t* data, uint16_t size) { return {data, size, 0, false}; }
void ZB_AVDTP_WriteU8(ZB_AVDTP_WRITER* writer, uint8_t value);
void ZB_AVDTP_WriteBytes(ZB_AVDTP_WRITER* writer, const uint8_t* bytes, uint16_t n);

// Parses capabilities from the reader's position to its end: 0 with a new
// array (free with ZB_AVDTP_FreeCaps; none for a count of 0), or an AVDTP
// error (0x11 cut short, 0x18 a wrong length, 0x81 out of memory) with no
// array and a count of 0.
uint8_t ZB_AVDTP_ParseCaps(ZB_AVDTP_READER* reader, ZB_AVDTP_CAP** caps, uint8_t* count);
// Writes the capabilities; `all` keeps delay reporting and categories above 8.
void ZB_AVDTP_EncodeCaps(ZB_AVDTP_WRITER* writer, const ZB_AVDTP_CAP* caps, uint8_t count, bool all);
// Bytes EncodeCaps writes with `all` set.
uint16_t ZB_AVDTP_CapsEncodedSize(const ZB_AVDTP_CAP* caps, uint8_t count);
void ZB_AVDTP_FreeCaps(ZB_AVDTP_CAP* caps, uint8_t count);
// 0 or 106 (nothing left behind).
ZB_STATUS ZB_AVDTP_CopyCaps(const ZB_AVDTP_CAP* caps, uint8_t count, ZB_AVDTP_CAP** copy, uint8_t* copyCount);
// The configured entries the new ones do not replace (content protection and
// codec always go), then the new ones; 0 or 106.
ZB_STATUS ZB_AVDTP_MergeCaps(const ZB_AVDTP_CAP* newCaps, uint8_t newCount, const ZB_AVDTP_CAP* configured,
                             uint8_t configuredCount, ZB_AVDTP_CAP** merged, uint8_t* mergedCount);

// ---- Callbacks -----------------------------------------------------------------------

// One entry of a DISCOVER answer.
struct ZB_AVDTP_DISCOVER_ENTRY {
    uint8_t mediaType; // upper nibble
    uint8_t tsep;      // 0 source, 1 sink
    uint8_t seid;
    uint8_t inUse;
};

// An application's table; slots marked optional may be null. Arrays handed
// over are the module's and valid during the call only.
struct ZB_AVDTP_CALLBACKS {
    void (*connectInd)(const uint8_t* address, uint16_t a2dpHandle);
    void (*connectCfm)(const uint8_t* address, uint16_t a2dpHandle, ZB_STATUS status);
    void (*disconnectInd)(const uint8_t* address, uint16_t a2dpHandle, ZB_STATUS reason);
    void (*discoverCfm)(uint8_t label, uint16_t a2dpHandle, const ZB_AVDTP_DISCOVER_ENTRY* entries, uint8_t count,
                        uint8_t error);
    void (*getCapsCfm)(uint8_t label, uint16_t a2dpHandle, uint8_t seid, const ZB_AVDTP_CAP* caps, uint8_t count,
                       uint8_t error);
    void (*setConfigInd)(uint8_t label, uint16_t a2dpHandle, uint8_t localSeid, uint8_t remoteSeid,
                         uint16_t streamHandle, const ZB_AVDTP_CAP* caps, uint8_t count);
    void (*setConfigCfm)(uint8_t label, uint16_t streamHandle, uint8_t category, uint8_t error);
    void (*getConfigCfm)(uint8_t label, uint16_t streamHandle, const ZB_AVDTP_CAP* caps, uint8_t count,
                         uint8_t error);
    void (*openCfm)(uint8_t label, uint16_t streamHandle, uint16_t mtu, uint8_t error);
    void (*openInd)(uint8_t label, uint16_t streamHandle);
    void (*closeInd)(uint8_t label, uint16_t streamHandle);
    void (*closeCfm)(uint8_t label, uint16_t streamHandle, uint8_t error);
    void (*startInd)(uint8_t label, const uint16_t* streamHandles, uint8_t count);
    void (*startCfm)(uint8_t label, const uint16_t* streamHandles, uint8_t count, uint16_t failedHandle,
                     uint8_t error);
    void (*suspendInd)(uint8_t label, const uint16_t* streamHandles, uint8_t count);                 // optional
    void (*suspendCfm)(uint8_t label, const uint16_t* streamHandles, uint8_t count, uint16_t failedHandle,
                       uint8_t error);                                                              // optional
    void (*reconfigureInd)(uint8_t label, uint16_t streamHandle, const ZB_AVDTP_CAP* caps, uint8_t count); // optional
    void (*reconfigureCfm)(uint8_t label, uint16_t streamHandle, uint8_t category, uint8_t error);    // optional
    void (*securityControlInd)(uint8_t label, uint16_t streamHandle, const uint8_t* data, uint16_t length); // optional
    void (*securityControlCfm)(uint8_t label, uint16_t streamHandle, const uint8_t* data, uint16_t length,
                               uint8_t error);                                                      // optional
    void (*abortInd)(uint8_t label, uint16_t streamHandle);
    void (*abortCfm)(uint8_t label, uint16_t streamHandle, uint8_t error);
    void (*mediaDataInd)(uint16_t streamHandle, uint16_t sequence, uint32_t timestamp, const uint8_t* payload,
                         uint16_t length, uint8_t payloadType, uint8_t marker, uint8_t error);
    void (*reserved)(void); // required, never called
    void (*getAllCapsCfm)(uint8_t label, uint16_t a2dpHandle, uint8_t seid, const ZB_AVDTP_CAP* caps, uint8_t count,
                          uint8_t error);                                                           // optional
    void (*delayReportInd)(uint16_t streamHandle, uint8_t label, uint16_t delay);                    // optional
    void (*mediaFlushedInd)(uint16_t a2dpHandle);                                                    // optional
};

// ---- Registration and endpoints --------------------------------------------------------

// 0; 101 a bad table (the module stays created) or channel parameters with
// an incoming MTU of 0 (nothing stays); 106; the PSM registration's status.
// A second registration while registered only replaces the table, the flag
// and the parameters.
ZB_STATUS AVDTP_Register(const ZB_AVDTP_CALLBACKS* callbacks, bool sendRsp, const ZB_L2CAP_CONNECT_PARAMS* signalling,
                         const ZB_L2CAP_CONNECT_PARAMS* media);
// 0; 408; 145 while an endpoint is registered; the PSM deregistration's status.
ZB_STATUS AVDTP_Deregister(void);
// The capability array stays the caller's (and is adapted in place for
// 48 kHz) while the endpoint is registered. 0 with the SEID; 101; 104; 408.
ZB_STATUS AVDTP_RegisterMultipoint(uint8_t mediaType, uint8_t tsep, ZB_AVDTP_CAP* caps, uint8_t count,
                                   uint8_t maxRemotes, uint8_t* seid);
ZB_STATUS AVDTP_DeregisterEndpoint(uint8_t seid);

// ---- Signalling channels ---------------------------------------------------------------

ZB_STATUS AVDTP_Connect(const uint8_t* address);
ZB_STATUS AVDTP_Accept(uint16_t a2dpHandle, bool accept);
ZB_STATUS AVDTP_Disconnect(uint16_t a2dpHandle);
ZB_STATUS ZB_AVDTP_GetHandleFromAddr(const uint8_t* address, uint16_t* a2dpHandle);
ZB_STATUS ZB_AVDTP_GetHandleFromCid(uint16_t cid, uint16_t* a2dpHandle);
ZB_STATUS ZB_AVDTP_GetHandleFromStream(uint16_t streamHandle, uint16_t* a2dpHandle);
bool ZB_AVDTP_RemoteSupportsEdr(const uint8_t* address);

// ---- Discovery and configuration --------------------------------------------------------

ZB_STATUS AVDTP_Discover(uint16_t a2dpHandle, uint8_t* label);
ZB_STATUS AVDTP_GetCap(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t* label);
ZB_STATUS AVDTP_GetAllCaps(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t* label);
// The capabilities are copied.
ZB_STATUS AVDTP_SetConfig(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t localSeid, const ZB_AVDTP_CAP* caps,
                          uint8_t count, uint8_t* label, uint16_t* streamHandle);
ZB_STATUS AVDTP_SetConfigRsp(uint16_t streamHandle, uint8_t label, uint8_t category, uint8_t error);
ZB_STATUS AVDTP_ReconfigureRsp(uint16_t streamHandle, uint8_t label, uint8_t category, uint8_t error);
// Bit 0 SBC, bit 1 AAC: set announces 44.1 kHz, clear 48 kHz.
ZB_STATUS ZB_AVDTP_Disable48KHz(uint16_t a2dpHandle, uint32_t bitmap);
// Adapts one media codec capability to the 48 kHz bitmap of the channel.
void ZB_AVDTP_Update48KHzCap(uint16_t cid, ZB_AVDTP_CAP* cap);

// ---- Stream control and media ------------------------------------------------------------

// What one media packet is made of; the RTP header goes unchanged.
struct ZB_AVDTP_MEDIA_PACKET {
    uint8_t rtpHeader[12];
    uint8_t payloadHeader; // sent after the RTP header when non-zero
    uint16_t length;
    const uint8_t* payload;
};

ZB_STATUS AVDTP_Open(uint16_t streamHandle, uint8_t* label);
ZB_STATUS AVDTP_OpenRsp(uint8_t label, uint16_t streamHandle, uint8_t error);
ZB_STATUS AVDTP_Start(const uint16_t* streamHandles, uint8_t count, uint8_t* label);
ZB_STATUS AVDTP_StartRsp(uint8_t label, const uint16_t* streamHandles, uint8_t count, uint16_t failedHandle,
                         uint8_t error);
ZB_STATUS AVDTP_Suspend(const uint16_t* streamHandles, uint8_t count, uint8_t* label);
ZB_STATUS AVDTP_SuspendRsp(uint8_t label, const uint16_t* streamHandles, uint8_t count, uint16_t failedHandle,
                           uint8_t error);
ZB_STATUS AVDTP_Close(uint16_t streamHandle, uint8_t* label);
ZB_STATUS AVDTP_CloseRsp(uint8_t label, uint16_t streamHandle, uint8_t error);
ZB_STATUS AVDTP_AbortRsp(uint8_t label, uint16_t streamHandle);
ZB_STATUS AVDTP_SecurityControlRsp(uint16_t streamHandle, uint8_t label, const uint8_t* data, uint16_t length,
                                   uint8_t error);
ZB_STATUS AVDTP_DelayReport_Rsp(uint16_t streamHandle, uint8_t label, bool accept, uint8_t error);
ZB_STATUS AVDTP_SendMediaPacket(uint16_t streamHandle, const ZB_AVDTP_MEDIA_PACKET* packet);
void AVDTP_FlushMediaQueue(uint16_t streamHandle);
ZB_STATUS AVDTP_DropOldestMediaPacket(uint16_t streamHandle);

// ---- Fast connect ---------------------------------------------------------------------------

ZB_STATUS ZB_AVDTP_createA2DPChannels(const uint8_t* address, const ZB_L2CAP_CONNECT_PARAMS* signalling,
                                      const ZB_L2CAP_CONNECT_PARAMS* media, uint16_t* signallingCid,
                                      uint16_t* mediaCid);
// The endpoint block: a count, the DISCOVER-style entries, then per endpoint
// a size byte and its capabilities in full. 0 (the writer is marked bad when
// it is too small).
ZB_STATUS ZB_AVDTP_WriteEndpoints(ZB_AVDTP_WRITER* writer);
ZB_STATUS ZB_AVDTP_FastConnectSetConfig(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t localSeid,
                                        const ZB_AVDTP_CAP* caps, uint8_t count, uint16_t* streamHandle,
                                        uint16_t mediaCid);
ZB_STATUS ZB_AVDTP_cleanFastConnectA2DP(const uint8_t* address, uint16_t signallingCid, uint16_t mediaCid,
                                        uint8_t localSeid);

// ---- For tests and fuzzing ----------------------------------------------------------------

// The state of a stream (0 IDLE .. 7 DISCONNECTING); 255 for no stream.
uint8_t ZB_AVDTP_StreamStateForTesting(uint16_t streamHandle);
// The CID of a signalling channel; 0 when none.
uint16_t ZB_AVDTP_SignallingCidForTesting(uint16_t a2dpHandle);
// The peer MTU of a signalling channel; 0 when none.
uint16_t ZB_AVDTP_PeerMtuForTesting(uint16_t a2dpHandle);
// Whether a channel is reassembling a fragmented message.
bool ZB_AVDTP_ReassemblingForTesting(uint16_t cid);
// The signalling receive handler, as L2CAP calls it.
void ZB_AVDTP_SignalingRecvIndForTesting(uint16_t cid, const uint8_t* data, uint16_t length);
// The media receive handler, as L2CAP calls it.
void ZB_AVDTP_MediaRecvIndForTesting(uint16_t cid, const uint8_t* data, uint16_t length);
// Takes a signalling record for a CID without any L2CAP channel: replies go
// to the queue and their writes fail. 0 with the handle; 2902 when full.
ZB_STATUS ZB_AVDTP_AttachSignallingForTesting(uint16_t cid, const uint8_t* address, uint16_t peerMtu,
                                              uint16_t* a2dpHandle);
// Writes sent on signalling channels go here instead of L2CAP when set
// (each packet as it would go out); returning non-zero fails the write.
using ZB_AVDTP_PacketTap = ZB_STATUS (*)(uint16_t cid, const uint8_t* packet, uint16_t length);
void ZB_AVDTP_SetPacketTapForTesting(ZB_AVDTP_PacketTap tap);
