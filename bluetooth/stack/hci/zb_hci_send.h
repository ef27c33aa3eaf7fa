// The only way the stack sends HCI commands (ZB_HCI_SendCommand for
// commands answered by Command Complete, ZB_HCI_SendEventCommand for those
// answered by Command Status and a completion event), the decoders of
// Command Complete return parameters, the controller's supported-commands
// bitmap, HCI error mapping, opcode names, the per-command wrappers, and the
// transmit request through which every outgoing packet reaches the
// transport.
//
// Stack thread only, under the stack lock.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// ---- Callback types by decoder kind ------------------------------------------------
// A callback gets the status first, then what its command's decoder reads.
// On an underrun or a failure it gets the status (605 instead of 0) with
// zero values, null records and zero-filled buffers. Pointers are valid only
// during the call.
using ZB_HCI_StatusCallback = void (*)(ZB_STATUS status);                                      // kind 0
using ZB_HCI_U8Callback = void (*)(ZB_STATUS status, uint8_t value);                           // kind 1
using ZB_HCI_U16Callback = void (*)(ZB_STATUS status, uint16_t value);                         // kind 2
using ZB_HCI_U16U8Callback = void (*)(ZB_STATUS status, uint16_t value, uint8_t value2);       // kind 3
using ZB_HCI_U16U16Callback = void (*)(ZB_STATUS status, uint16_t value, uint16_t value2);     // kind 4
using ZB_HCI_U16x4Callback = void (*)(ZB_STATUS status, uint16_t v0, uint16_t v1, uint16_t v2, uint16_t v3);  // kind 5
using ZB_HCI_ConnCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection);         // kind 6
// Kind 7 hands the u8 zero-extended, kind 11 the s8 (RSSI) sign-extended.
using ZB_HCI_ConnValueCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, int32_t value);
using ZB_HCI_ConnU16Callback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint16_t value);  // kind 8
using ZB_HCI_AddrCallback = void (*)(ZB_STATUS status, const uint8_t* address);               // kind 9, stack order
using ZB_HCI_ConnU8U8Callback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t v0, uint8_t v1);  // kind 12

// Kind 10, by command id.
using ZB_HCI_ReadLmpHandleCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t lmpHandle,
                                              uint32_t reserved);                                           // 25
using ZB_HCI_TextCallback = void (*)(ZB_STATUS status, const char* text);                                   // 64
using ZB_HCI_U32Callback = void (*)(ZB_STATUS status, uint32_t value);                                      // 79
using ZB_HCI_IacLapCallback = void (*)(ZB_STATUS status, uint8_t count, const uint32_t* laps);              // 98
using ZB_HCI_EirCallback = void (*)(ZB_STATUS status, uint8_t fecRequired, const uint8_t* eir240);          // 113
using ZB_HCI_LocalOobCallback = void (*)(ZB_STATUS status, const uint8_t* hashC, const uint8_t* randomizerR);  // 118
using ZB_HCI_S32Callback = void (*)(ZB_STATUS status, int32_t value);                                       // 119
struct ZB_HCI_LOCAL_VERSION {
    uint8_t hciVersion;
    uint16_t hciRevision;
    uint8_t lmpVersion;
    uint16_t manufacturer;
    uint16_t lmpSubversion;
};
using ZB_HCI_LocalVersionCallback = void (*)(ZB_STATUS status, const ZB_HCI_LOCAL_VERSION* version);        // 140
using ZB_HCI_BytesCallback = void (*)(ZB_STATUS status, const uint8_t* bytes);          // 141, 142, 161, 180, 181, 185
using ZB_HCI_ExtFeaturesCallback = void (*)(ZB_STATUS status, uint8_t page, uint8_t maxPage,
                                            const uint8_t* features8);                                      // 143
using ZB_HCI_BufferSizeCallback = void (*)(ZB_STATUS status, uint16_t aclLength, uint8_t scoLength,
                                           uint16_t aclCount, uint16_t scoCount);                           // 144
using ZB_HCI_AfhMapCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode,
                                       const uint8_t* map10);                                               // 152
using ZB_HCI_ClockCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint32_t clock,
                                      uint16_t accuracy);                                                   // 153
using ZB_HCI_KeySizeCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t keySize);  // 154
using ZB_HCI_LeBufferSizeCallback = void (*)(ZB_STATUS status, uint16_t length, uint8_t count);             // 160
using ZB_HCI_LeChannelMapCallback = void (*)(ZB_STATUS status, uint16_t handle, const uint8_t* map5);       // 178

// Stores a typed callback in the untyped slot.
template <typename F>
inline ZB_HCI_Callback ZB_HCI_CB(F fn) {
    return reinterpret_cast<ZB_HCI_Callback>(fn);
}

// The callback that does nothing, standing in for a null callback.
void ZB_HCI_NoCallback(void);

// ---- Sending ---------------------------------------------------------------------------
// Command Complete commands; 0 means queued and the callback runs later,
// exactly once (never for Host Number Of Completed Packets, nor for a
// vendor pass-through without a decoder). Refusals: 103, 3704, 627, 616,
// 628, the encoder's 104/615/623, or the queue's 611.
ZB_STATUS ZB_HCI_SendCommand(uint32_t commandId, ZB_HCI_Callback callback, ...);
// Command Status commands; the completion reaches its consumer through the
// event dispatcher. Refusals as above.
ZB_STATUS ZB_HCI_SendEventCommand(uint32_t commandId, ...);

// The decoder ZB_HCI_SendCommand stores for an id (kind 10 by id); null for
// a kind above 12. Id 198 answers null: its decoder comes with the command.
ZB_HCI_CmdCompleteDecoder ZB_HCI_DecoderForCommand(uint32_t commandId);

// `initOverride` (ZB_HCI_SetInitOverride, zb_hci_init.h) lets one send of
// an initialisation step through while HCI is not ready.
// Whether ZB_HCI_SendCommand accepts the id before HCI is ready.
bool ZB_HCI_IsInitWhitelisted(uint32_t commandId);

// ---- Supported-commands bitmap ------------------------------------------------------------
inline constexpr uint16_t ZB_HCI_COMMAND_MASK_OCTETS = 37;
// The initial bitmap (HCI initialisation).
void ZB_HCI_InitCommandMask(void);
// Sets or clears one bit named as a descriptor's supportedBit names it
// (octet << 8 | mask); an octet above 36 is ignored.
void ZB_HCI_SetCommandMaskBit(uint16_t supportedBit, bool on);
// After Read Local Version Information: Read Local Supported Commands is
// usable from HCI version 2.
void ZB_HCI_CommandMaskApplyHciVersion(uint8_t hciVersion);
// The 37 octets.
const uint8_t* ZB_HCI_GetCommandMask(void);
// Whether the bitmap holds a descriptor's bit (octet 0 with mask 0xFF: any
// bit of octet 0).
bool ZB_HCI_IsCommandSupported(const ZB_HCI_CMD_DESC* desc);
// Whether the controller lists the command of an id; false for an unknown id.
bool ZB_HCI_ControllerHasCommand(uint32_t commandId);
// Whether a failure says the controller lacks the command: refused here
// because Supported Commands does not list it (628), or answered Unknown
// HCI Command (701) by a controller that listed it all the same. An
// optional command that fails so is passed over, never taken as fatal.
bool ZB_HCI_IsMissingCommand(ZB_STATUS status);
// An optional step of a link or channel: true when `status` says the
// controller lacks the command, after one line under `module` that names it
// as skipped; the caller then goes on without the step.
bool ZB_HCI_PassOverMissing(ZB_STATUS status, ZB_MODULE_ID module, const char* command);

// ---- Errors and names -------------------------------------------------------------------
// 0 -> 0; 1-63 -> 700 + code, except the reserved 0x2B, 0x31, 0x33 -> 769;
// above 63 -> 769.
ZB_STATUS ZB_HCI_ErrorToStatus(uint8_t hciError);
// Constant text for logs: the opcode's name, "ZB_DHCI_VENDOR_OPCODE" from
// 0xFC00, "ZB_DHCI_BLUETOOTH_LOGO_TEST_OPCODE" for group 0x3E, else "Unknown".
const char* ZB_HCI_OpcodeName(uint16_t opcode);
// No HCI data pass-through handler is ever installed: false.
bool ZB_HCI_IsPassThroughActive(void);

// ---- Per-command wrappers ------------------------------------------------------------------
ZB_STATUS ZB_HCI_ChangeConnectionPacketType(ZB_HCI_CONNECTION* connection, uint16_t packetTypes);
ZB_STATUS ZB_HCI_SetEventFilter(ZB_HCI_StatusCallback callback, uint8_t filterType, uint8_t conditionType,
                                uint8_t conditionLength, const uint8_t* condition);
ZB_STATUS ZB_HCI_WriteLocalName(ZB_HCI_StatusCallback callback, const char* name);
ZB_STATUS ZB_HCI_ReadLocalName(ZB_HCI_TextCallback callback);
ZB_STATUS ZB_HCI_WritePageTimeout(ZB_HCI_StatusCallback callback, uint16_t timeoutSlots);
ZB_STATUS ZB_HCI_ReadRSSI(ZB_HCI_ConnValueCallback callback, ZB_HCI_CONNECTION* connection);
ZB_STATUS ZB_HCI_CreateConnectionCancel(ZB_HCI_AddrCallback callback, const uint8_t* address);
ZB_STATUS ZB_HCI_SetAfhHostChannelClassification(ZB_HCI_StatusCallback callback, const uint8_t* map10);
ZB_STATUS ZB_HCI_ReadAfhChannelMap(ZB_HCI_AfhMapCallback callback, ZB_HCI_CONNECTION* connection);
// 101 for a null address; the device manager's failure for an address
// without an ACL link.
ZB_STATUS ZB_HCI_ReadClock(ZB_HCI_ClockCallback callback, const uint8_t* address, uint8_t whichClock);
ZB_STATUS ZB_HCI_ReadEncryptionKeySize(ZB_HCI_KeySizeCallback callback, const uint8_t* address);
ZB_STATUS ZB_HCI_SendVendorPassThrough(uint16_t opcode, uint8_t paramLength, const uint8_t* params,
                                       ZB_HCI_Callback callback, ZB_HCI_CmdCompleteDecoder decoder);
ZB_STATUS ZB_HCI_Reset(ZB_HCI_StatusCallback callback);
ZB_STATUS ZB_HCI_WriteEIR(ZB_HCI_StatusCallback callback, uint8_t fecRequired, const uint8_t* eir240);
ZB_STATUS ZB_HCI_SetMwsChannelParameters(ZB_HCI_StatusCallback callback, uint8_t length, const uint8_t* bytes);
ZB_STATUS ZB_HCI_SetExternalFrameConfiguration(ZB_HCI_StatusCallback callback, uint8_t length, const uint8_t* bytes);
ZB_STATUS ZB_HCI_SetMwsSignaling(ZB_HCI_StatusCallback callback, uint8_t length, const uint8_t* bytes);
ZB_STATUS ZB_HCI_SetMwsScanFrequencyTable(ZB_HCI_StatusCallback callback, uint8_t paramLength, uint8_t count,
                                          const uint16_t* low, const uint16_t* high);
ZB_STATUS ZB_HCI_ReadTransmitPowerLevel(ZB_HCI_ConnValueCallback callback, ZB_HCI_CONNECTION* connection,
                                        uint8_t type);
ZB_STATUS ZB_HCI_LeReceiverTest(ZB_HCI_StatusCallback callback, uint8_t channel);
ZB_STATUS ZB_HCI_LeTransmitterTest(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t length, uint8_t payload);
ZB_STATUS ZB_HCI_LeEnhancedReceiverTest(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t phy,
                                        uint8_t modulationIndex);
ZB_STATUS ZB_HCI_LeEnhancedTransmitterTest(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t length,
                                           uint8_t payload, uint8_t phy);
ZB_STATUS ZB_HCI_EnableDeviceUnderTestMode(ZB_HCI_StatusCallback callback);

// ---- Transmit request to the transport --------------------------------------------------------
// Every outgoing packet: records it as the current request and asks the
// selected transport to send it (ZB_Transport_SendRequest); the transport
// pulls the bytes back during that call. Answers the transport's status
// unchanged (0 accepted, 625 written at once, or a failure).
ZB_STATUS ZB_HCIIfc_Send_Req(uint8_t packetType, uint16_t handleOrOpcode, ZB_MBUF* payload, uint16_t length);
// During a request only: the whole packet (type, handle or opcode, length,
// payload) in a buffer that lives until ZB_HCIIfc_Send_Req returns; null
// outside a request or when memory runs out.
uint8_t* ZB_HciIfc_GetPacket(void);
// During a request only: copies the payload (length bytes) to `destination`;
// the transport writes its own framing.
void ZB_HciIfc_CopyPayload(uint8_t* destination);
// Tells the transport the ACL packet size to use (packet type 7): 496 when
// bit 0 of `large` is set, else 240.
ZB_STATUS ZB_HCI_SetAclPacketSizeLimit(uint32_t large);

// HCI packet type of the ACL size request.
inline constexpr uint8_t ZB_HCI_PKT_ACL_SIZE_LIMIT = 7;
