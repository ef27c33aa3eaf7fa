// What the gateway's source files share: the link layer's records and the
// gateway layer's device slots, and the calls between the two layers.
#pragma once

#include <cstdint>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/profiles/handsfree/handsfree.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

// ---- Link layer ------------------------------------------------------------------------------

enum : uint8_t {
    HF_RFCOMM_NONE = 0,
    HF_RFCOMM_CONNECTING = 1,
    HF_RFCOMM_INCOMING = 2,
    HF_RFCOMM_CONNECTED = 3,
    HF_RFCOMM_DISCONNECTING = 4,
    HF_RFCOMM_FORCING = 5,
};
enum : uint8_t {
    HF_SCO_NONE = 0,
    HF_SCO_INCOMING = 1,
    HF_SCO_CONNECTING = 2,
    HF_SCO_CONNECTED = 3,
    HF_SCO_DISCONNECTING = 4,
};

struct HfLink {
    uint16_t handle;
    ZB_STATUS reason;
    ZB_HCI_CONNECTION* sco;
    uint8_t address[6];
    ZB_DispatchHandle guard;
    uint8_t rfcommState;
    uint8_t scoState;
    ZB_HANDSFREE_WRITE_CB writeComplete;
    uint8_t scoRegistered; // the link's voice callbacks are with the device manager
};

struct HfRawContext {
    HfLink links[ZB_HANDSFREE_MAX_LINKS];
    uint8_t count;
    uint32_t sdpHandle;
    ZB_HANDSFREE_EVENT_CB eventFunc;
    uint8_t serverChannel;
    uint8_t gatewayActive;
    uint16_t maxFrameSize;
    uint16_t receiveBufferSize;
    // The gateway's write completion, for a write that ends after its link record went.
    ZB_HANDSFREE_WRITE_CB lastWriteComplete;
    // The SDP record: five fixed attributes, then the caller's.
    ZB_SDPDB_ATTRIBUTE* attributes;
    ZB_DataElement classes[2];
    ZB_DataElement l2cap[1];
    ZB_DataElement rfcomm[2];
    ZB_DataElement protocols[2];
    ZB_DataElement profile[2];
    ZB_DataElement profiles[1];
};

HfRawContext* HfRaw_Context(void);
HfLink* HfRaw_FindLink(uint16_t handle);
HfLink* HfRaw_FindLinkByAddress(const uint8_t* address);
HfLink* HfRaw_FindLinkBySco(const ZB_HCI_CONNECTION* sco);
// Runs the teardown of a link record (after a disconnect request, a
// disconnect indication, an audio result or the guard timer).
ZB_STATUS HfRaw_Teardown(HfLink* link);
// Drops every link record and the registration (stack shutdown, tests).
void HfRaw_Shutdown(void);
// Raises a link event to the gateway layer.
void HfRaw_Raise(uint32_t event, uint16_t handle, ZB_STATUS status);

// Dispatcher functions of a unit carry its handle.
uint16_t HfArg_Handle(const ZB_DispatchArg* arg);
// Registers `function` with `handle` after `ticks` (0: at once).
ZB_STATUS HfArg_Arm(ZB_DispatchFunc function, uint16_t handle, uint16_t ticks, ZB_DispatchHandle* timer);

// ---- Gateway layer ---------------------------------------------------------------------------

struct HfQueued {
    ZB_List link; // first: the node is its own list element
    uint32_t type;
    char* text;
    uint16_t length;
    uint8_t freeWhenDone;
};

struct HfSlot {
    uint16_t handle;
    ZB_STATUS slcStatus;
    ZB_DispatchHandle slcTimer;
    uint8_t slcInProgress;
    // The response in flight.
    uint32_t flightType;
    char* flightText;
    uint16_t flightLength;
    uint8_t flightFree;
    uint8_t queuedCount;
    ZB_List queue;
    uint8_t address[6];
    uint16_t features;
    ZB_AT_Parser parser;
    char* lineBuffer;
    uint8_t clip;
    uint8_t cmee;
    uint32_t eventReporting; // 0 off, 1 on, 2 the vendor callback's
    uint32_t codecMask;
    char* ringText;
    uint8_t lastCall;
    uint8_t lastCallSetup;
    uint8_t lastCallHeld;
    uint32_t selectedCodec;
    uint8_t codecPending;
    ZB_DispatchHandle codecTimer;
    uint8_t activeService;
    uint8_t activeSignal;
    uint8_t activeRoam;
    uint8_t activeBattery;
    uint8_t hfIndicatorSafety;
    uint8_t hfIndicatorBattery;
};

struct HfAgContext {
    HfSlot slots[ZB_HANDSFREE_MAX_LINKS];
    uint8_t count;
    ZB_HANDSFREE_EVENT_CB callback;
    ZB_HANDSFREE_VENDOR_CB vendorCallback;
    uint8_t vendorFlag;
    uint8_t maxQueued;
    uint16_t lineBufferSize;
    uint16_t features;
    uint8_t callHoldOptions;
    uint8_t autoOk;
    uint8_t service, call, callSetup, callHeld, battery, signal, roam;
    uint32_t codecMask;
};

HfAgContext* HfAg_Context(void);
// The gateway is started: link layer registered and gateway layer too.
bool HfAg_Started(void);
HfSlot* HfAg_FindSlot(uint16_t handle);
HfSlot* HfAg_CreateSlot(uint16_t handle, const uint8_t* address, bool slcComplete);
void HfAg_DestroySlot(uint16_t handle);
// The gateway layer's handler of link events.
void HfAg_LinkEvent(const ZB_HANDSFREE_EVENT* event);
void HfAg_RaiseEvent(uint32_t event, uint16_t handle, uint32_t first, uint32_t second);
bool HfAg_CodecNegotiation(const HfSlot* slot);

// Responses (zb_handsfree_responses.cpp).
void HfAg_ResponseFailed(uint16_t handle, uint32_t type, ZB_STATUS status);
void HfAg_FlushQueue(HfSlot* slot);
// The text in flight of a slot that goes is kept until RFCOMM completes its
// write; the gateway's shutdown frees what is left.
void HfAg_OrphanFlight(HfSlot* slot);
void HfAg_FreeOrphans(void);
// A formatted text sent as a response of `type`; 106 when it cannot be made.
ZB_STATUS HfAg_SendFormatted(uint16_t handle, uint32_t type, const char* format, ...);
// Result code text of a status (the extended texts only with `cmee`).
ZB_STATUS HfAg_ResultText(ZB_VarString* text, ZB_STATUS status, uint32_t errorNumber, bool cmee);

// Audio and codec selection (zb_handsfree_audio.cpp).
extern const ZB_SCO_APP_CALLBACKS kHfScoCallbacks;
ZB_STATUS HfAg_HandleBcs(uint16_t handle, ZB_AT_Command* command);
void HfAg_FailCodecSelection(HfSlot* slot, ZB_STATUS status);
// Applies AT+BIA-style activation bytes/parameters at a position (1-based).
void HfAg_Activate(HfSlot* slot, unsigned position, uint8_t value);
// Updates feature bits 14 and 15 from the common codec mask.
uint32_t HfAg_UpdateCommonCodecs(HfSlot* slot);

// Response types.
enum : uint32_t {
    HF_RESPONSE_OK = 1,
    HF_RESPONSE_RESULT = 2,
    HF_RESPONSE_CHLD = 3,
    HF_RESPONSE_CIND = 4,
    HF_RESPONSE_BRSF = 5,
    HF_RESPONSE_VGS = 8,
    HF_RESPONSE_CIEV_SERVICE = 9, // 9 to 15: +CIEV for indicators 1 to 7
    HF_RESPONSE_RING = 16,
    HF_RESPONSE_BINP = 17,
    HF_RESPONSE_CCWA = 18,
    HF_RESPONSE_BVRA = 19,
    HF_RESPONSE_CNUM = 22,
    HF_RESPONSE_CLCC = 23,
    HF_RESPONSE_COPS = 24,
    HF_RESPONSE_TEXT = 25,
    HF_RESPONSE_BCS = 26,
    HF_RESPONSE_BIND = 27,
};
