// The hands-free audio gateway: up to eight hands-free units (car kits,
// headsets) on RFCOMM links, each with its service level connection, AT
// dialogue, indicators, response queue and audio link. Two layers: the link
// layer (ZB_HandsfreeRaw: RFCOMM server, SDP record, link records, the one
// write path) and the gateway layer (ZB_HandsfreeAG: device slots with
// their AT parsers, the command table, responses and indicators, codec
// selection). A unit is named by its RFCOMM link handle; 0xFFFF marks a
// free record. Stack thread, stack lock held; every event is raised
// synchronously and its record is valid only during the call.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/profiles/at/at.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint16_t ZB_HANDSFREE_NO_HANDLE = 0xFFFF;
inline constexpr uint8_t ZB_HANDSFREE_MAX_LINKS = 8;
inline constexpr uint16_t ZB_HANDSFREE_FRAME_SIZE = 1018;

// Configuration record of module 16.
struct ZB_HandsfreeAgConfig {
    uint8_t serverChannel;   // 8
    uint8_t reserved0;
    uint16_t reserved1;      // 100, read nowhere
    uint16_t lineBufferSize; // 100; 0 means 100
    uint8_t maxQueued;       // 32; 0 means 32
    uint8_t reserved2;
};
static_assert(sizeof(ZB_HandsfreeAgConfig) == 8);

// Gateway feature bits (as sent in +BRSF).
inline constexpr uint16_t ZB_HFAG_FEATURE_THREE_WAY = 1u << 0;
inline constexpr uint16_t ZB_HFAG_FEATURE_NREC = 1u << 1;
inline constexpr uint16_t ZB_HFAG_FEATURE_VOICE_RECOGNITION = 1u << 2;
inline constexpr uint16_t ZB_HFAG_FEATURE_INBAND_RING = 1u << 3;
inline constexpr uint16_t ZB_HFAG_FEATURE_VOICE_TAG = 1u << 4;
inline constexpr uint16_t ZB_HFAG_FEATURE_REJECT = 1u << 5;
inline constexpr uint16_t ZB_HFAG_FEATURE_ENHANCED_STATUS = 1u << 6;
inline constexpr uint16_t ZB_HFAG_FEATURE_ENHANCED_CONTROL = 1u << 7;
inline constexpr uint16_t ZB_HFAG_FEATURE_EXTENDED_ERRORS = 1u << 8;
inline constexpr uint16_t ZB_HFAG_FEATURE_CODEC_NEGOTIATION = 1u << 9;
inline constexpr uint16_t ZB_HFAG_FEATURE_HF_INDICATORS = 1u << 10;
// Hands-free unit feature bits (AT+BRSF).
inline constexpr uint16_t ZB_HF_FEATURE_THREE_WAY = 1u << 1;
inline constexpr uint16_t ZB_HF_FEATURE_CLI = 1u << 2;
inline constexpr uint16_t ZB_HF_FEATURE_REMOTE_VOLUME = 1u << 4;
inline constexpr uint16_t ZB_HF_FEATURE_CODEC_NEGOTIATION = 1u << 7;
inline constexpr uint16_t ZB_HF_FEATURE_HF_INDICATORS = 1u << 8;
inline constexpr uint16_t ZB_HF_FEATURE_MSBC_COMMON = 1u << 14;
inline constexpr uint16_t ZB_HF_FEATURE_THIRD_CODEC_COMMON = 1u << 15;

// Codec mask bits and codec ids.
inline constexpr uint32_t ZB_HFAG_CODEC_CVSD = 0x001;
inline constexpr uint32_t ZB_HFAG_CODEC_MSBC = 0x002;
inline constexpr uint32_t ZB_HFAG_CODEC_THIRD = 0x100;

// Events (number: meaning).
enum : uint32_t {
    ZB_HFAG_EVENT_CONNECT_REQUEST = 0,
    ZB_HFAG_EVENT_CONNECTED = 1, // SLC complete, or the connection failed
    ZB_HFAG_EVENT_DISCONNECTED = 2,
    ZB_HFAG_EVENT_AUDIO_REQUEST = 3,
    ZB_HFAG_EVENT_CODEC_CONNECTION = 4,
    ZB_HFAG_EVENT_AUDIO_CONNECTED = 5,
    ZB_HFAG_EVENT_AUDIO_DISCONNECTED = 6,
    ZB_HFAG_EVENT_DATA = 7, // between the layers only
    ZB_HFAG_EVENT_ANSWER = 8,
    ZB_HFAG_EVENT_HANG_UP = 9,
    ZB_HFAG_EVENT_DIAL = 10,
    ZB_HFAG_EVENT_DIAL_MEMORY = 11,
    ZB_HFAG_EVENT_REDIAL = 12,
    ZB_HFAG_EVENT_VOICE_RECOGNITION = 13,
    ZB_HFAG_EVENT_VOICE_TAG_NUMBER = 14,
    ZB_HFAG_EVENT_CALL_HOLD = 15,
    ZB_HFAG_EVENT_NREC_OFF = 16,
    ZB_HFAG_EVENT_MICROPHONE_GAIN = 17,
    ZB_HFAG_EVENT_SPEAKER_GAIN = 18,
    ZB_HFAG_EVENT_DTMF = 19,
    ZB_HFAG_EVENT_CALL_WAITING = 20,
    ZB_HFAG_EVENT_RESPONSE_FAILED = 21,
    ZB_HFAG_EVENT_LIST_CALLS = 22,
    ZB_HFAG_EVENT_OPERATOR = 23,
    ZB_HFAG_EVENT_SUBSCRIBER_NUMBER = 24,
    ZB_HFAG_EVENT_RESPONSE_HOLD_QUERY = 25,
    ZB_HFAG_EVENT_RESPONSE_HOLD = 26,
    ZB_HFAG_EVENT_CODEC_CONFIRMED = 27,
    ZB_HFAG_EVENT_AVAILABLE_CODECS = 28,
    ZB_HFAG_EVENT_HF_INDICATOR = 29,
};

// The event record: number, unit, two 8-byte argument slots.
struct ZB_HANDSFREE_EVENT {
    uint32_t event;
    uint16_t handle;
    union {
        const uint8_t* address;
        const char* text;
        const uint8_t* data;
        struct {
            uint32_t first;
            uint32_t second;
        } values;
    } arg1;
    struct {
        ZB_STATUS status; // event 7: the data's length
        uint16_t frameSize;
    } arg2;
};
static_assert(sizeof(ZB_HANDSFREE_EVENT::arg1) == 8);

using ZB_HANDSFREE_EVENT_CB = void (*)(const ZB_HANDSFREE_EVENT* event);
// A command the gateway does not carry out itself (and, with the vendor
// flag, +CIND, +CMER and +CHLD). Answers as a command handler does: 412
// when it answered, 0 when the answer comes later, another status to be
// sent as the result code.
using ZB_HANDSFREE_VENDOR_CB = ZB_STATUS (*)(uint16_t handle, ZB_AT_Command* command);
using ZB_HANDSFREE_WRITE_CB = void (*)(uint16_t handle, const char* text, uint16_t length, ZB_STATUS status);

// The caller's attributes of the gateway's SDP record (the service name).
struct ZB_HANDSFREE_SDP_ATTRIBUTES {
    const ZB_SDPDB_ATTRIBUTE* list;
    uint16_t count;
};

// ---- Link layer ----------------------------------------------------------------------------

ZB_STATUS ZB_HandsfreeRaw_Register(const ZB_HANDSFREE_SDP_ATTRIBUTES* attributes, uint32_t* sdpHandle,
                                   uint16_t features, ZB_HANDSFREE_EVENT_CB eventFunc, uint16_t maxFrameSize,
                                   uint16_t receiveBufferSize);
ZB_STATUS ZB_HandsfreeRaw_Deregister(void);
ZB_STATUS ZB_HandsfreeRaw_Write(uint16_t handle, ZB_HANDSFREE_WRITE_CB writeComplete, const char* text,
                                uint16_t length);
uint16_t ZB_HandsfreeRaw_GetMaxFrameSize(void);
// The server channel the RFCOMM layer gave the gateway; 0 when not registered.
uint8_t ZB_HandsfreeRaw_GetServerChannel(void);
ZB_STATUS ZB_HandsfreeRaw_FastConnect_CreateChannel(const uint8_t* address, uint8_t serverChannel,
                                                    uint16_t* channelId, uint16_t* handle, uint8_t flag);
ZB_STATUS ZB_HandsfreeRaw_FastConnect_DestroyChannel(const uint8_t* address, uint16_t channelId);

ZB_STATUS ZB_HandsfreeAG_Connect(const uint8_t* address, uint8_t serverChannel);
ZB_STATUS ZB_HandsfreeAG_AcceptConnection(uint16_t handle, uint8_t accept);
ZB_STATUS ZB_HandsfreeAG_Disconnect(uint16_t handle);
uint16_t ZB_HandsfreeAG_GetHandleFromAclConnection(const ZB_HCI_CONNECTION* acl);

// ---- Gateway layer -------------------------------------------------------------------------

ZB_STATUS ZB_HandsfreeAG_Register(const ZB_HANDSFREE_SDP_ATTRIBUTES* attributes, uint32_t* sdpHandle,
                                  uint16_t features, uint32_t codecMask, ZB_HANDSFREE_EVENT_CB callback,
                                  uint8_t autoOk);
ZB_STATUS ZB_HandsfreeAG_Deregister(void);
ZB_STATUS ZB_HandsfreeAG_SetFeatures(uint16_t features);
ZB_STATUS ZB_HandsfreeAG_SetCallHoldOptions(uint8_t mask);
// How long a unit has to complete its service level connection after its
// RFCOMM link came up (100 ms dispatcher ticks); 0 restores the 60 s
// default. Kept across registrations; links already waiting keep their limit.
inline constexpr uint16_t ZB_HANDSFREE_AG_DEFAULT_SLC_TICKS = 600;
void ZB_HandsfreeAG_SetSlcTimeout(uint16_t ticks);
ZB_STATUS ZB_HandsfreeAG_RegisterVendorCommandCallback(ZB_HANDSFREE_VENDOR_CB callback, uint8_t vendorFlag);
const uint8_t* ZB_HandsfreeAG_GetAddress(uint16_t handle);
uint16_t ZB_HandsfreeAG_GetRemoteFeatures(uint16_t handle);
ZB_STATUS ZB_HandsfreeAG_GetFeatures(uint16_t* features);
// The parser's command function of every device slot.
void ZB_HandsfreeAG_DispatchCommand(ZB_AT_Command* command);

// ---- Responses and indicators ----------------------------------------------------------------

ZB_STATUS ZB_HandsfreeAG_SendResponse(uint16_t handle, uint32_t type, char* text, uint16_t length,
                                      uint8_t freeWhenDone);
ZB_STATUS ZB_HandsfreeAG_SendResultCode(uint16_t handle, ZB_STATUS status, uint32_t errorNumber);
ZB_STATUS ZB_HandsfreeAG_SendError(uint16_t handle, ZB_STATUS status);
ZB_STATUS ZB_HandsfreeAG_SendText(uint16_t handle, const char* text, uint16_t length);
ZB_STATUS ZB_HandsfreeAG_SetSpeakerGain(uint16_t handle, uint8_t gain);
ZB_STATUS ZB_HandsfreeAG_SetVoiceRecognition(uint16_t handle, uint8_t on);
ZB_STATUS ZB_HandsfreeAG_SendInput(uint16_t handle, const char* number);
ZB_STATUS ZB_HandsfreeAG_SendRingWithName(uint16_t handle, const char* number, uint8_t numberType,
                                          const char* name, uint8_t force);
ZB_STATUS ZB_HandsfreeAG_SendCallWaitingWithName(uint16_t handle, const char* number, uint8_t numberType,
                                                 const char* name);
ZB_STATUS ZB_HandsfreeAG_SendSubscriberNumber(uint16_t handle, const char* number, uint8_t numberType,
                                              uint8_t service);
ZB_STATUS ZB_HandsfreeAG_SendCurrentCall(uint16_t handle, uint8_t index, uint8_t incoming, uint8_t status,
                                         uint8_t mode, uint8_t multiparty, const char* number, uint8_t numberType,
                                         const char* name);
ZB_STATUS ZB_HandsfreeAG_SendOperator(uint16_t handle, uint8_t mode, const char* name);
ZB_STATUS ZB_HandsfreeAG_SetServiceIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetCallIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetCallSetupIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetCallHeldIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetBatteryIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetSignalIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetRoamIndicator(uint16_t handle, uint8_t value);
ZB_STATUS ZB_HandsfreeAG_SetCallState(uint8_t call, uint8_t callSetup, uint8_t callHeld);
ZB_STATUS ZB_HandsfreeAG_SetNetworkIndicators(uint8_t service, uint8_t roaming, uint8_t signal, uint8_t battery);
ZB_STATUS ZB_HandsfreeAG_GetCallState(uint8_t* call, uint8_t* callSetup, uint8_t* callHeld);
ZB_STATUS ZB_HandsfreeAG_GetIndicatorValues(uint8_t* values, uint32_t size);
ZB_STATUS ZB_HandsfreeAG_GetIndicatorRanges(uint8_t* ranges, uint32_t size);

// ---- Audio link, codec selection, fast connect ----------------------------------------------

ZB_STATUS ZB_HandsfreeAG_ConnectAudio(uint16_t handle);
ZB_STATUS ZB_HandsfreeAG_AcceptAudio(uint16_t handle, uint8_t accept);
ZB_STATUS ZB_HandsfreeAG_DisconnectAudio(uint16_t handle);
bool ZB_HandsfreeAG_IsAudioConnected(uint16_t handle);
uint16_t ZB_HandsfreeAG_GetHandleFromScoHandle(const ZB_HCI_CONNECTION* sco);
ZB_STATUS ZB_HandsfreeAG_SelectCodec(uint16_t handle, uint32_t codec);
ZB_STATUS ZB_HandsfreeAG_FastConnect_DestroyChannel(const uint8_t* address, uint16_t channelId, uint16_t handle);
ZB_STATUS ZB_HandsfreeAG_FastConnect_SetRemoteFeatures(uint16_t handle, uint16_t features);
ZB_STATUS ZB_HandsfreeAG_FastConnect_SetCodecs(uint16_t handle, const uint8_t* codecs, uint32_t count);
ZB_STATUS ZB_HandsfreeAG_FastConnect_SetEventReporting(uint16_t handle, uint8_t on);
ZB_STATUS ZB_HandsfreeAG_FastConnect_SetIndicatorActivation(uint16_t handle, const uint8_t* bytes, uint32_t count);
ZB_STATUS ZB_HandsfreeAG_GetCallHoldFeatures(uint16_t handle, uint16_t* features);

// Everything dropped at once, links included (stack shutdown and tests).
void ZB_HandsfreeAG_Shutdown(void);
