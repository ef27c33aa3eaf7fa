// HCI command descriptors: one constant row per command the stack sends,
// addressed by internal command id, and the encoders that turn a command id
// and its arguments into an HCI command packet.
//
// Arguments come as a C variable argument list, consumed left to right: an
// integer format character ("1" "2" "3" "4" "l" "z") takes one int-sized
// integer (uint32_t for "4"), every other character takes one pointer.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// ---- Callbacks and return-parameter decoders -------------------------------------
// A caller's completion callback, stored untyped; the command's decoder casts
// it back to the type its decoder kind hands over (zb_hci_send.h).
using ZB_HCI_Callback = void (*)(void);
// Called with the Command Complete status (already a stack status) and a
// reader positioned after the status byte, or with a failure status and an
// empty reader.
using ZB_HCI_CmdCompleteDecoder = void (*)(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);

// ---- The descriptor ----------------------------------------------------------------

inline constexpr uint16_t ZB_HCI_CMD_DESC_COUNT = 199;

// controllerKinds bits.
inline constexpr uint16_t ZB_HCI_CTRL_BREDR = 2;
inline constexpr uint16_t ZB_HCI_CTRL_LE = 4;
inline constexpr uint16_t ZB_HCI_CTRL_AMP = 8;

// matchKind values of by-event rows.
inline constexpr uint8_t ZB_HCI_MATCH_NONE = 5;
inline constexpr uint8_t ZB_HCI_MATCH_HANDLE = 6;
inline constexpr uint8_t ZB_HCI_MATCH_ADDR = 7;
inline constexpr uint8_t ZB_HCI_MATCH_LE_TYPED_ADDR = 8;

struct ZB_HCI_CMD_DESC {
    uint16_t controllerKinds;  // not read by the stack
    uint16_t opcode;
    uint16_t supportedBit;     // high byte octet index, low byte bit mask
    uint16_t paramLength;      // bytes of the format, or the complex encoder's room
    const char* format;        // one character per parameter; "" for none or complex
    uint8_t complexEncoder;    // 1: ZB_HCI_EncodeComplexCommand writes the parameters
    uint8_t completesByEvent;  // 1: Command Status, then a completion event
    uint8_t decoderKind;       // 0 to 12, Command Complete rows
    uint8_t matchKind;         // by-event rows: ZB_HCI_MATCH_*
    uint8_t eventCode;         // by-event rows: completion event
    uint8_t altEventCode;      // a second completion event, 0 when none
    uint8_t cached;            // 1: the parameter cache records the setting
};

// The row of an id, or null (after a soft assertion) above 198.
const ZB_HCI_CMD_DESC* ZB_HCI_GetCmdDesc(uint32_t commandId);
// The id of a row; a pointer outside the table is a soft assertion and
// answers ZB_HCI_CMD_DESC_COUNT.
uint32_t ZB_HCI_CmdDescIndex(const ZB_HCI_CMD_DESC* desc);

// ---- Encoding -------------------------------------------------------------------------
// Both encoders allocate paramLength + 4 bytes with ZB_Malloc and leave `out`
// a closed write stream over them: ByteStream_GetDataPointer is the packet
// (the caller owns it and releases it with ZB_Free), ByteStream_GetSize its
// length. On failure nothing stays allocated.

// Format encoder: 0, 104 (allocation) or 615 (unknown format character).
// Each out pointer may be null: matchRecord gets the record of the last "h",
// matchAddr (6 bytes) the last "a" address in the stack's order, and
// matchTypedAddr (7 bytes) the last "z" in byte 0 and the last "a" address
// in bytes 1-6.
ZB_STATUS ZB_HCI_EncodeCommand(va_list args, const ZB_HCI_CMD_DESC* desc, ZB_ByteStream* out,
                               ZB_HCI_CONNECTION** matchRecord, uint8_t* matchAddr, uint8_t* matchTypedAddr);

// What the vendor pass-through hands the send path.
struct ZB_HCI_VENDOR_CMD_INFO {
    uint16_t opcode;
    uint8_t paramLength;
    uint8_t subcode;  // the first parameter byte, 0 without parameters
    ZB_HCI_CmdCompleteDecoder decoder;
};

// Complex encoder of the ten complex rows: 0, 104, 615 (no encoder for the
// id) or 623 (vendor pass-through outside the vendor group 0xFC00-0xFFFF).
// Arguments by id:
//   55  filter type, condition type, condition length n (<= 7), const uint8_t* condition
//   61  const uint8_t* address (stack order), const uint8_t* link key (16)
//   94  connection handle, number of completed packets
//   99  count n (<= 84), const uint32_t* LAPs
//   131-134  length n, const uint8_t* bytes
//   135 parameter length, count n, const uint16_t* low, const uint16_t* high
//   198 opcode, length n, const uint8_t* bytes, ZB_HCI_CmdCompleteDecoder (may be null)
ZB_STATUS ZB_HCI_EncodeComplexCommand(va_list args, const ZB_HCI_CMD_DESC* desc, ZB_ByteStream* out,
                                      ZB_HCI_VENDOR_CMD_INFO* vendorInfo);

// Inquiry watchdog: set by the "l" format character, read by the
// expected-event queue for the Inquiry Complete deadline.
uint8_t ZB_HCI_GetInquiryWatchdog(void);
void ZB_HCI_SetInquiryWatchdog(uint8_t value);

// ---- Command ids (row indexes) ----------------------------------------------------------
inline constexpr uint8_t ZB_HCI_CMD_ID_INQUIRY = 0;
inline constexpr uint8_t ZB_HCI_CMD_ID_INQUIRY_CANCEL = 1;
inline constexpr uint8_t ZB_HCI_CMD_ID_PERIODIC_INQ_MODE = 2;
inline constexpr uint8_t ZB_HCI_CMD_ID_EXIT_PERIODIC_INQ_MODE = 3;
inline constexpr uint8_t ZB_HCI_CMD_ID_CREATE_CNCT = 4;
inline constexpr uint8_t ZB_HCI_CMD_ID_DISC = 5;
inline constexpr uint8_t ZB_HCI_CMD_ID_ADD_SCO_CNCT = 6;
inline constexpr uint8_t ZB_HCI_CMD_ID_CANCEL_CREATE_CNCT = 7;
inline constexpr uint8_t ZB_HCI_CMD_ID_ACCEPT_CNCT_REQ = 8;
inline constexpr uint8_t ZB_HCI_CMD_ID_REJ_CNCT_REQ = 9;
inline constexpr uint8_t ZB_HCI_CMD_ID_LINK_KEY_REQ_REPLY = 10;
inline constexpr uint8_t ZB_HCI_CMD_ID_LINK_KEY_REQ_NEG_REPLY = 11;
inline constexpr uint8_t ZB_HCI_CMD_ID_PIN_CODE_REQ_REPLY = 12;
inline constexpr uint8_t ZB_HCI_CMD_ID_PIN_CODE_REQ_NEG_REPLY = 13;
inline constexpr uint8_t ZB_HCI_CMD_ID_CHANGE_CNCT_PKT_TYPE = 14;
inline constexpr uint8_t ZB_HCI_CMD_ID_AUTHENT_REQ = 15;
inline constexpr uint8_t ZB_HCI_CMD_ID_SET_CNCT_ENCRYPTION = 16;
inline constexpr uint8_t ZB_HCI_CMD_ID_CHANGE_CNCT_LINK_KEY = 17;
inline constexpr uint8_t ZB_HCI_CMD_ID_MASTER_LINK_KEY = 18;
inline constexpr uint8_t ZB_HCI_CMD_ID_REMOTE_NAME_REQ = 19;
inline constexpr uint8_t ZB_HCI_CMD_ID_CANCEL_REMOTE_NAME_REQ = 20;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_REMOTE_FEATURE = 21;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_REMOTE_EXT_FEATURE = 22;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_REMOTE_VER_INFO = 23;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_CLOCK_OFFSET = 24;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LMP_HANDLE = 25;
inline constexpr uint8_t ZB_HCI_CMD_ID_SETUP_SYNCHRONOUS_CNCT = 26;
inline constexpr uint8_t ZB_HCI_CMD_ID_CHANGE_SYNCHRONOUS_CNCT = 27;
inline constexpr uint8_t ZB_HCI_CMD_ID_ACCEPT_SYNCHRONOUS_CNCT = 28;
inline constexpr uint8_t ZB_HCI_CMD_ID_REJ_SYNCHRONOUS_CNCT = 29;
inline constexpr uint8_t ZB_HCI_CMD_ID_IO_CAP_REQ_REPLY = 30;
inline constexpr uint8_t ZB_HCI_CMD_ID_USER_CONFIRM_REQ_REPLY = 31;
inline constexpr uint8_t ZB_HCI_CMD_ID_USER_CONFIRM_REQ_NEG_REPLY = 32;
inline constexpr uint8_t ZB_HCI_CMD_ID_USER_PASSKEY_REQ_REPLY = 33;
inline constexpr uint8_t ZB_HCI_CMD_ID_USER_PASSKEY_REQ_NEG_REPLY = 34;
inline constexpr uint8_t ZB_HCI_CMD_ID_REMOTE_OOB_DATA_REQ_REPLY = 35;
inline constexpr uint8_t ZB_HCI_CMD_ID_REMOTE_OOB_DATA_REQ_NEG_REPLY = 36;
inline constexpr uint8_t ZB_HCI_CMD_ID_IO_CAP_REQ_NEG_REPLY = 37;
inline constexpr uint8_t ZB_HCI_CMD_ID_FLOW_SPEC_MODIFY = 38;
inline constexpr uint8_t ZB_HCI_CMD_ID_HOLD_MODE = 39;
inline constexpr uint8_t ZB_HCI_CMD_ID_SNIFF_MODE = 40;
inline constexpr uint8_t ZB_HCI_CMD_ID_EXIT_SNIFF_MODE = 41;
inline constexpr uint8_t ZB_HCI_CMD_ID_PARK_MODE = 42;
inline constexpr uint8_t ZB_HCI_CMD_ID_EXIT_PARK_MODE = 43;
inline constexpr uint8_t ZB_HCI_CMD_ID_QOS_SETUP = 44;
inline constexpr uint8_t ZB_HCI_CMD_ID_ROLE_DISCOVERY = 45;
inline constexpr uint8_t ZB_HCI_CMD_ID_SWITCH_ROLE = 46;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LINKPOLICY = 47;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_LINKPOLICY = 48;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_DEFAULT_LINKPOLICY = 49;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY = 50;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_FLOW_SPECIFICATION = 51;
inline constexpr uint8_t ZB_HCI_CMD_ID_SNIFF_SUBRATING = 52;
inline constexpr uint8_t ZB_HCI_CMD_ID_SET_EVT_MASK = 53;
inline constexpr uint8_t ZB_HCI_CMD_ID_RESET = 54;
inline constexpr uint8_t ZB_HCI_CMD_ID_SET_EVT_FILTER = 55;
inline constexpr uint8_t ZB_HCI_CMD_ID_FLUSH = 56;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_PIN_TYPE = 57;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_PIN_TYPE = 58;
inline constexpr uint8_t ZB_HCI_CMD_ID_CREATE_NEW_UNIT_KEY = 59;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_STORED_LINK_KEY = 60;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_STORED_LINK_KEY = 61;
inline constexpr uint8_t ZB_HCI_CMD_ID_DELETE_STORED_LINK_KEY = 62;
inline constexpr uint8_t ZB_HCI_CMD_ID_CHANGE_LOCAL_NAME = 63;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOCAL_NAME = 64;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_CNCT_ACCEPT_TO = 65;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO = 66;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_PAGE_TIMEOUT = 67;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT = 68;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_SCAN_ENABLE = 69;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE = 70;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_PAGESCAN_ACTIVITY = 71;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT = 72;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_INQUIRYSCAN_ACT = 73;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT = 74;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_AUTHENT_ENABLE = 75;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_AUTHENT_ENABLE = 76;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_ENCRYPTION_MODE = 77;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_ENCRYPTION_MODE = 78;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_CLASS_OF_DEVICE = 79;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE = 80;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_VOICE_SETTING = 81;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_VOICE_SETTING = 82;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_AUTO_FLUSH_TO = 83;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_AUTO_FLUSH_TO = 84;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_NUM_BC_RETRANS = 85;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_NUM_BC_RETRANS = 86;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_HOLD_MODE_ACT = 87;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_HOLD_MODE_ACT = 88;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_TX_POWER_LEVEL = 89;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_SCO_FLOW_CTL_ENA = 90;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_SCO_FLOW_CTL_ENA = 91;
inline constexpr uint8_t ZB_HCI_CMD_ID_SET_CNTR_TO_HOST_FLOW = 92;
inline constexpr uint8_t ZB_HCI_CMD_ID_HOST_BUFFER_SIZE = 93;
inline constexpr uint8_t ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS = 94;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LINK_SVISION_TO = 95;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_LINK_SVISION_TO = 96;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_NUM_SUPPORTED_IAC = 97;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_CURRENT_IAC_LAP = 98;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_CURRENT_IAC_LAP = 99;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_PAGESCAN_PRD_MODE = 100;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_PAGESCAN_PRD_MODE = 101;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_PAGESCAN_MODE = 102;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_PAGESCAN_MODE = 103;
inline constexpr uint8_t ZB_HCI_CMD_ID_SET_AFH_CHAN_CLASS = 104;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_INQUIRY_SCAN_TYPE = 105;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE = 106;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_INQUIRY_MODE = 107;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE = 108;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_PAGESCAN_TYPE = 109;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE = 110;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_AFH_CHAN_ASSESS_MODE = 111;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_AFH_CHAN_ASSESS_MODE = 112;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_EXT_INQ_RESP = 113;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_EXT_INQ_RESP = 114;
inline constexpr uint8_t ZB_HCI_CMD_ID_REFRESH_ENCRYPTION_KEY = 115;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_SIMPLE_PAIRING_MODE = 116;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE = 117;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOCAL_OOB_DATA = 118;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_INQ_RESP_TX_PWR = 119;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_INQ_RESP_TX_PWR = 120;
inline constexpr uint8_t ZB_HCI_CMD_ID_SEND_KEY_PRESS_NOTIFY = 121;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_DEF_ERR_DATA_REPORT = 122;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT = 123;
inline constexpr uint8_t ZB_HCI_CMD_ID_ENHANCED_FLUSH = 124;
inline constexpr uint8_t ZB_HCI_CMD_ID_SET_EVENT_MASK_PAGE_2 = 125;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_FLOW_CONTROL_MODE = 126;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_FLOW_CONTROL_MODE = 127;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_ENHANCED_TX_POWER_LEVEL = 128;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LE_HOST_SUPPORTED = 129;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_LE_HOST_SUPPORTED = 130;
inline constexpr uint8_t ZB_HCI_CMD_ID_MWS_SET_CHANNEL_PARAMETERS = 131;
inline constexpr uint8_t ZB_HCI_CMD_ID_MWS_SET_EXTERNAL_FRAME_CONFIG = 132;
inline constexpr uint8_t ZB_HCI_CMD_ID_MWS_SIGNALING = 133;
inline constexpr uint8_t ZB_HCI_CMD_ID_MWS_SET_TRANSPORT_LAYER = 134;
inline constexpr uint8_t ZB_HCI_CMD_ID_MWS_SET_SCAN_FREQ_TABLE = 135;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_SECURE_CONNECTION_HOST_SUPPORT = 136;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_SECURE_CONNECTION_HOST_SUPPORT = 137;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_AUTHENTICATION_PAYLOAD_TIMEOUT = 138;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_AUTHENTICATION_PAYLOAD_TIMEOUT = 139;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO = 140;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS = 141;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOCAL_FEATURES = 142;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES = 143;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_BUFFER_SIZE = 144;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_COUNTRY_CODE = 145;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_BD_ADDR = 146;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_DATA_BLOCK_SIZE = 147;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_FAILED_CON_CTR = 148;
inline constexpr uint8_t ZB_HCI_CMD_ID_RESET_FAILED_CON_CTR = 149;
inline constexpr uint8_t ZB_HCI_CMD_ID_GET_LINK_QUALITY = 150;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_RSSI = 151;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_AFH_CHAN_MAP = 152;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_CLOCK = 153;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_ENCRYPTION_KEY_SIZE = 154;
inline constexpr uint8_t ZB_HCI_CMD_ID_READ_LOOPBACK_MODE = 155;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_LOOPBACK_MODE = 156;
inline constexpr uint8_t ZB_HCI_CMD_ID_ENABLE_DEV_TEST_MODE = 157;
inline constexpr uint8_t ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_DEBUG_MODE = 158;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_EVENT_MASK = 159;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE = 160;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES = 161;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_RANDOM_ADDRESS = 162;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_ADVERTISING_PARAMETERS = 163;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER = 164;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_ADVERTISING_DATA = 165;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_SCAN_RESPONSE_DATA = 166;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_ADVERTISE_ENABLE = 167;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_SCAN_PARAMETERS = 168;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_SCAN_ENABLE = 169;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_CREATE_CONNECTION = 170;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_CREATE_CONNECTION_CANCEL = 171;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE = 172;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_CLEAR_WHITE_LIST = 173;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_ADD_DEVICE_TO_WHITE_LIST = 174;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_REMOVE_DEVICE_FROM_WHITE_LIST = 175;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_CONNECTION_UPDATE = 176;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_HOST_CHANNEL_CLASSIFICATION = 177;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_CHANNEL_MAP = 178;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_REMOTE_USED_FEATURES = 179;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_ENCRYPT = 180;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_RAND = 181;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_START_ENCRYPTION = 182;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_REPLY = 183;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_NEG_REPLY = 184;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES = 185;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_RECEIVER_TEST = 186;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_TRANSMITTER_TEST = 187;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_TEST_END = 188;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_DATA_LENGTH = 189;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_SUGGESTED_DEFAULT_DATA_LENGTH = 190;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_WRITE_SUGGESTED_DEFAULT_DATA_LENGTH = 191;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH = 192;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_READ_PHY = 193;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_DEFAULT_PHY = 194;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_SET_PHY = 195;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_ENHANCED_RECEIVER_TEST = 196;
inline constexpr uint8_t ZB_HCI_CMD_ID_LE_ENHANCED_TRANSMITTER_TEST = 197;
inline constexpr uint8_t ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH = 198;

// ---- Opcodes, under the names they are logged by ---------------------------------------
inline constexpr uint16_t ZB_DHCI_INQUIRY_OPCODE = 0x0401;
inline constexpr uint16_t ZB_DHCI_INQUIRY_CANCEL_OPCODE = 0x0402;
inline constexpr uint16_t ZB_DHCI_PERIODIC_INQ_MODE_OPCODE = 0x0403;
inline constexpr uint16_t ZB_DHCI_EXIT_PERIODIC_INQ_MODE_OPCODE = 0x0404;
inline constexpr uint16_t ZB_DHCI_CREATE_CNCT_OPCODE = 0x0405;
inline constexpr uint16_t ZB_DHCI_DISC_OPCODE = 0x0406;
inline constexpr uint16_t ZB_DHCI_ADD_SCO_CNCT_OPCODE = 0x0407;
inline constexpr uint16_t ZB_DHCI_CANCEL_CREATE_CNCT_OPCODE = 0x0408;
inline constexpr uint16_t ZB_DHCI_ACCEPT_CNCT_REQ_OPCODE = 0x0409;
inline constexpr uint16_t ZB_DHCI_REJ_CNCT_REQ_OPCODE = 0x040A;
inline constexpr uint16_t ZB_DHCI_LINK_KEY_REQ_REPLY_OPCODE = 0x040B;
inline constexpr uint16_t ZB_DHCI_LINK_KEY_REQ_NEG_REPLY_OPCODE = 0x040C;
inline constexpr uint16_t ZB_DHCI_PIN_CODE_REQ_REPLY_OPCODE = 0x040D;
inline constexpr uint16_t ZB_DHCI_PIN_CODE_REQ_NEG_REPLY_OPCODE = 0x040E;
inline constexpr uint16_t ZB_DHCI_CHANGE_CNCT_PKT_TYPE_OPCODE = 0x040F;
inline constexpr uint16_t ZB_DHCI_AUTHENT_REQ_OPCODE = 0x0411;
inline constexpr uint16_t ZB_DHCI_SET_CNCT_ENCRYPTION_OPCODE = 0x0413;
inline constexpr uint16_t ZB_DHCI_CHANGE_CNCT_LINK_KEY_OPCODE = 0x0415;
inline constexpr uint16_t ZB_DHCI_MASTER_LINK_KEY_OPCODE = 0x0417;
inline constexpr uint16_t ZB_DHCI_REMOTE_NAME_REQ_OPCODE = 0x0419;
inline constexpr uint16_t ZB_DHCI_CANCEL_REMOTE_NAME_REQ_OPCODE = 0x041A;
inline constexpr uint16_t ZB_DHCI_READ_REMOTE_FEATURE_OPCODE = 0x041B;
inline constexpr uint16_t ZB_DHCI_READ_REMOTE_EXT_FEATURE_OPCODE = 0x041C;
inline constexpr uint16_t ZB_DHCI_READ_REMOTE_VER_INFO_OPCODE = 0x041D;
inline constexpr uint16_t ZB_DHCI_READ_CLOCK_OFFSET_OPCODE = 0x041F;
inline constexpr uint16_t ZB_DHCI_SETUP_SYNCHRONOUS_CNCT_OPCODE = 0x0428;
inline constexpr uint16_t ZB_DHCI_ACCEPT_SYNCHRONOUS_CNCT_OPCODE = 0x0429;
inline constexpr uint16_t ZB_DHCI_REJ_SYNCHRONOUS_CNCT_OPCODE = 0x042A;
inline constexpr uint16_t ZB_DHCI_IO_CAP_REQ_REPLY_OPCODE = 0x042B;
inline constexpr uint16_t ZB_DHCI_USER_CONFIRM_REQ_REPLY_OPCODE = 0x042C;
inline constexpr uint16_t ZB_DHCI_USER_CONFIRM_REQ_NEG_REPLY_OPCODE = 0x042D;
inline constexpr uint16_t ZB_DHCI_USER_PASSKEY_REQ_REPLY_OPCODE = 0x042E;
inline constexpr uint16_t ZB_DHCI_USER_PASSKEY_REQ_NEG_REPLY_OPCODE = 0x042F;
inline constexpr uint16_t ZB_DHCI_REMOTE_OOB_DATA_REQ_REPLY_OPCODE = 0x0430;
inline constexpr uint16_t ZB_DHCI_REMOTE_OOB_DATA_REQ_NEG_REPLY_OPCODE = 0x0433;
inline constexpr uint16_t ZB_DHCI_IO_CAP_REQ_NEG_REPLY_OPCODE = 0x0434;
inline constexpr uint16_t ZB_DHCI_CMD_ID_FLOW_SPEC_MODIFY_OPCODE = 0x043C;
inline constexpr uint16_t ZB_DHCI_HOLD_MODE_OPCODE = 0x0801;
inline constexpr uint16_t ZB_DHCI_SNIFF_MODE_OPCODE = 0x0803;
inline constexpr uint16_t ZB_DHCI_EXIT_SNIFF_MODE_OPCODE = 0x0804;
inline constexpr uint16_t ZB_DHCI_PARK_MODE_OPCODE = 0x0805;
inline constexpr uint16_t ZB_DHCI_EXIT_PARK_MODE_OPCODE = 0x0806;
inline constexpr uint16_t ZB_DHCI_QOS_SETUP_OPCODE = 0x0807;
inline constexpr uint16_t ZB_DHCI_ROLE_DISCOVERY_OPCODE = 0x0809;
inline constexpr uint16_t ZB_DHCI_SWITCH_ROLE_OPCODE = 0x080B;
inline constexpr uint16_t ZB_DHCI_READ_LINKPOLICY_OPCODE = 0x080C;
inline constexpr uint16_t ZB_DHCI_WRITE_LINKPOLICY_OPCODE = 0x080D;
inline constexpr uint16_t ZB_DHCI_READ_DEFAULT_LINKPOLICY_OPCODE = 0x080E;
inline constexpr uint16_t ZB_DHCI_WRITE_DEFAULT_LINKPOLICY_OPCODE = 0x080F;
inline constexpr uint16_t ZB_DHCI_WRITE_FLOW_SPECIFICATION_OPCODE = 0x0810;
inline constexpr uint16_t ZB_DHCI_SNIFF_SUBRATING_OPCODE = 0x0811;
inline constexpr uint16_t ZB_DHCI_SET_EVT_MASK_OPCODE = 0x0C01;
inline constexpr uint16_t ZB_DHCI_RESET_OPCODE = 0x0C03;
inline constexpr uint16_t ZB_DHCI_SET_EVT_FILTER_OPCODE = 0x0C05;
inline constexpr uint16_t ZB_DHCI_FLUSH_OPCODE = 0x0C08;
inline constexpr uint16_t ZB_DHCI_READ_PIN_TYPE_OPCODE = 0x0C09;
inline constexpr uint16_t ZB_DHCI_WRITE_PIN_TYPE_OPCODE = 0x0C0A;
inline constexpr uint16_t ZB_DHCI_CREATE_NEW_UNIT_KEY_OPCODE = 0x0C0B;
inline constexpr uint16_t ZB_DHCI_READ_STORED_LINK_KEY_OPCODE = 0x0C0D;
inline constexpr uint16_t ZB_DHCI_WRITE_STORED_LINK_KEY_OPCODE = 0x0C11;
inline constexpr uint16_t ZB_DHCI_DELETE_STORED_LINK_KEY_OPCODE = 0x0C12;
inline constexpr uint16_t ZB_DHCI_CHANGE_LOCAL_NAME_OPCODE = 0x0C13;
inline constexpr uint16_t ZB_DHCI_READ_LOCAL_NAME_OPCODE = 0x0C14;
inline constexpr uint16_t ZB_DHCI_READ_CNCT_ACCEPT_TO_OPCODE = 0x0C15;
inline constexpr uint16_t ZB_DHCI_WRITE_CNCT_ACCEPT_TO_OPCODE = 0x0C16;
inline constexpr uint16_t ZB_DHCI_READ_PAGE_TIMEOUT_OPCODE = 0x0C17;
inline constexpr uint16_t ZB_DHCI_WRITE_PAGE_TIMEOUT_OPCODE = 0x0C18;
inline constexpr uint16_t ZB_DHCI_READ_SCAN_ENABLE_OPCODE = 0x0C19;
inline constexpr uint16_t ZB_DHCI_WRITE_SCAN_ENABLE_OPCODE = 0x0C1A;
inline constexpr uint16_t ZB_DHCI_READ_PAGESCAN_ACTIVITY_OPCODE = 0x0C1B;
inline constexpr uint16_t ZB_DHCI_WRITE_PAGESCAN_ACT_OPCODE = 0x0C1C;
inline constexpr uint16_t ZB_DHCI_READ_INQUIRYSCAN_ACT_OPCODE = 0x0C1D;
inline constexpr uint16_t ZB_DHCI_WRITE_INQUIRYSCAN_ACT_OPCODE = 0x0C1E;
inline constexpr uint16_t ZB_DHCI_READ_AUTHENT_ENABLE_OPCODE = 0x0C1F;
inline constexpr uint16_t ZB_DHCI_WRITE_AUTHENT_ENABLE_OPCODE = 0x0C20;
inline constexpr uint16_t ZB_DHCI_READ_ENCRYPTION_MODE_OPCODE = 0x0C21;
inline constexpr uint16_t ZB_DHCI_WRITE_ENCRYPTION_MODE_OPCODE = 0x0C22;
inline constexpr uint16_t ZB_DHCI_READ_CLASS_OF_DEVICE_OPCODE = 0x0C23;
inline constexpr uint16_t ZB_DHCI_WRITE_CLASS_OF_DEVICE_OPCODE = 0x0C24;
inline constexpr uint16_t ZB_DHCI_READ_VOICE_SETTING_OPCODE = 0x0C25;
inline constexpr uint16_t ZB_DHCI_WRITE_VOICE_SETTING_OPCODE = 0x0C26;
inline constexpr uint16_t ZB_DHCI_READ_AUTO_FLUSH_TO_OPCODE = 0x0C27;
inline constexpr uint16_t ZB_DHCI_WRITE_AUTO_FLUSH_TO_OPCODE = 0x0C28;
inline constexpr uint16_t ZB_DHCI_READ_NUM_BC_RETRANS_OPCODE = 0x0C29;
inline constexpr uint16_t ZB_DHCI_WRITE_NUM_BC_RETRANS_OPCODE = 0x0C2A;
inline constexpr uint16_t ZB_DHCI_READ_HOLD_MODE_ACT_OPCODE = 0x0C2B;
inline constexpr uint16_t ZB_DHCI_WRITE_HOLD_MODE_ACT_OPCODE = 0x0C2C;
inline constexpr uint16_t ZB_DHCI_READ_TX_POWER_LEVEL_OPCODE = 0x0C2D;
inline constexpr uint16_t ZB_DHCI_READ_SCO_FLOW_CTL_ENA_OPCODE = 0x0C2E;
inline constexpr uint16_t ZB_DHCI_WRITE_SCO_FLOW_CTL_ENA_OPCODE = 0x0C2F;
inline constexpr uint16_t ZB_DHCI_SET_CNTR_TO_HOST_FLOW_OPCODE = 0x0C31;
inline constexpr uint16_t ZB_DHCI_HOST_BUFFER_SIZE_OPCODE = 0x0C33;
inline constexpr uint16_t ZB_DHCI_HOST_NUM_COMPLETED_PKTS_OPCODE = 0x0C35;
inline constexpr uint16_t ZB_DHCI_READ_LINK_SVISION_TO_OPCODE = 0x0C36;
inline constexpr uint16_t ZB_DHCI_WRITE_LINK_SVISION_TO_OPCODE = 0x0C37;
inline constexpr uint16_t ZB_DHCI_READ_NUM_SUPPORTED_IAC_OPCODE = 0x0C38;
inline constexpr uint16_t ZB_DHCI_READ_CURRENT_IAC_LAP_OPCODE = 0x0C39;
inline constexpr uint16_t ZB_DHCI_WRITE_CURRENT_IAC_LAP_OPCODE = 0x0C3A;
inline constexpr uint16_t ZB_DHCI_READ_PAGESCAN_PRD_MODE_OPCODE = 0x0C3B;
inline constexpr uint16_t ZB_DHCI_WRITE_PAGESCAN_PRD_MODE_OPCODE = 0x0C3C;
inline constexpr uint16_t ZB_DHCI_READ_PAGESCAN_MODE_OPCODE = 0x0C3D;
inline constexpr uint16_t ZB_DHCI_WRITE_PAGESCAN_MODE_OPCODE = 0x0C3E;
inline constexpr uint16_t ZB_DHCI_SET_AFH_CHAN_CLASS_OPCODE = 0x0C3F;
inline constexpr uint16_t ZB_DHCI_READ_INQUIRY_SCAN_TYPE_OPCODE = 0x0C42;
inline constexpr uint16_t ZB_DHCI_WRITE_INQUIRY_SCAN_TYPE_OPCODE = 0x0C43;
inline constexpr uint16_t ZB_DHCI_READ_INQUIRY_MODE_OPCODE = 0x0C44;
inline constexpr uint16_t ZB_DHCI_WRITE_INQUIRY_MODE_OPCODE = 0x0C45;
inline constexpr uint16_t ZB_DHCI_READ_PAGESCAN_TYPE_OPCODE = 0x0C46;
inline constexpr uint16_t ZB_DHCI_WRITE_PAGESCAN_TYPE_OPCODE = 0x0C47;
inline constexpr uint16_t ZB_DHCI_READ_AFH_CHAN_ASSESS_MODE_OPCODE = 0x0C48;
inline constexpr uint16_t ZB_DHCI_WRITE_AFH_CHAN_ASSESS_MODE_OPCODE = 0x0C49;
inline constexpr uint16_t ZB_DHCI_READ_EXT_INQ_RESP_OPCODE = 0x0C51;
inline constexpr uint16_t ZB_DHCI_WRITE_EXT_INQ_RESP_OPCODE = 0x0C52;
inline constexpr uint16_t ZB_DHCI_REFRESH_ENCRYPTION_KEY_OPCODE = 0x0C53;
inline constexpr uint16_t ZB_DHCI_READ_SIMPLE_PAIRING_MODE_OPCODE = 0x0C55;
inline constexpr uint16_t ZB_DHCI_WRITE_SIMPLE_PAIRING_MODE_OPCODE = 0x0C56;
inline constexpr uint16_t ZB_DHCI_READ_LOCAL_OOB_DATA_OPCODE = 0x0C57;
inline constexpr uint16_t ZB_DHCI_READ_INQ_RESP_TX_PWR_OPCODE = 0x0C58;
inline constexpr uint16_t ZB_DHCI_WRITE_INQ_RESP_TX_PWR_OPCODE = 0x0C59;
inline constexpr uint16_t ZB_DHCI_SEND_KEY_PRESS_NOTIFY_OPCODE = 0x0C60;
inline constexpr uint16_t ZB_DHCI_READ_DEF_ERR_DATA_REPORT_OPCODE = 0x0C5A;
inline constexpr uint16_t ZB_DHCI_WRITE_DEF_ERR_DATA_REPORT_OPCODE = 0x0C5B;
inline constexpr uint16_t ZB_DHCI_ENHANCED_FLUSH_OPCODE = 0x0C5F;
inline constexpr uint16_t ZB_DHCI_CMD_ID_SET_EVENT_MASK_PAGE_2_OPCODE = 0x0C63;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_FLOW_CONTROL_MODE_OPCODE = 0x0C66;
inline constexpr uint16_t ZB_DHCI_CMD_ID_WRITE_FLOW_CONTROL_MODE_OPCODE = 0x0C67;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_ENHANCED_TX_POWER_LEVEL_OPCODE = 0x0C68;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_LE_HOST_SUPPORTED_OPCODE = 0x0C6C;
inline constexpr uint16_t ZB_DHCI_CMD_ID_WRITE_LE_HOST_SUPPORTED_OPCODE = 0x0C6D;
inline constexpr uint16_t ZB_DHCI_CMD_ID_MWS_SET_CHANNEL_PARAMETERS_OPCODE = 0x0C6E;
inline constexpr uint16_t ZB_DHCI_CMD_ID_MWS_SET_EXTERNAL_FRAME_CONFIG_OPCODE = 0x0C6F;
inline constexpr uint16_t ZB_DHCI_CMD_ID_MWS_SIGNALING_OPCODE = 0x0C70;
inline constexpr uint16_t ZB_DHCI_CMD_ID_MWS_SET_TRANSPORT_LAYER_OPCODE = 0x0C71;
inline constexpr uint16_t ZB_DHCI_CMD_ID_MWS_SET_SCAN_FREQ_TABLE_OPCODE = 0x0C72;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_SECURE_CONNECTION_HOST_SUPPORT_OPCODE = 0x0C79;
inline constexpr uint16_t ZB_DHCI_CMD_ID_WRITE_SECURE_CONNECTION_HOST_SUPPORT_OPCODE = 0x0C7A;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_AUTHENTICATION_PAYLOAD_TIMEOUT_OPCODE = 0x0C7B;
inline constexpr uint16_t ZB_DHCI_CMD_ID_WRITE_AUTHENTICATION_PAYLOAD_TIMEOUT_OPCODE = 0x0C7C;
inline constexpr uint16_t ZB_DHCI_READ_LOCAL_VER_INFO_OPCODE = 0x1001;
inline constexpr uint16_t ZB_DHCI_READ_LOCAL_SUP_CMDS_OPCODE = 0x1002;
inline constexpr uint16_t ZB_DHCI_READ_LOCAL_FEATURES_OPCODE = 0x1003;
inline constexpr uint16_t ZB_DHCI_READ_LOCAL_EXT_FEATURES_OPCODE = 0x1004;
inline constexpr uint16_t ZB_DHCI_READ_BUFFER_SIZE_OPCODE = 0x1005;
inline constexpr uint16_t ZB_DHCI_READ_COUNTRY_CODE_OPCODE = 0x1007;
inline constexpr uint16_t ZB_DHCI_READ_BD_ADDR_OPCODE = 0x1009;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_DATA_BLOCK_SIZE_OPCODE = 0x100A;
inline constexpr uint16_t ZB_DHCI_READ_FAILED_CON_CTR_OPCODE = 0x1401;
inline constexpr uint16_t ZB_DHCI_RESET_FAILED_CON_CTR_OPCODE = 0x1402;
inline constexpr uint16_t ZB_DHCI_GET_LINK_QUALITY_OPCODE = 0x1403;
inline constexpr uint16_t ZB_DHCI_READ_RSSI_OPCODE = 0x1405;
inline constexpr uint16_t ZB_DHCI_READ_AFH_CHAN_MAP_OPCODE = 0x1406;
inline constexpr uint16_t ZB_DHCI_READ_CLOCK_OPCODE = 0x1407;
inline constexpr uint16_t ZB_DHCI_CMD_ID_READ_ENCRYPTION_KEY_SIZE_OPCODE = 0x1408;
inline constexpr uint16_t ZB_DHCI_READ_LOOPBACK_MODE_OPCODE = 0x1801;
inline constexpr uint16_t ZB_DHCI_WRITE_LOOPBACK_MODE_OPCODE = 0x1802;
inline constexpr uint16_t ZB_DHCI_ENABLE_DEV_TEST_MODE_OPCODE = 0x1803;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_EVENT_MASK_OPCODE = 0x2001;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_BUFFER_SIZE_OPCODE = 0x2002;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES_OPCODE = 0x2003;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_RANDOM_ADDRESS_OPCODE = 0x2005;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_ADVERTISING_PARAMETERS_OPCODE = 0x2006;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER_OPCODE = 0x2007;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_ADVERTISING_DATA_OPCODE = 0x2008;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_SCAN_RESPONSE_DATA_OPCODE = 0x2009;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_ADVERTISE_ENABLE_OPCODE = 0x200A;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_SCAN_PARAMETERS_OPCODE = 0x200B;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_SCAN_ENABLE_OPCODE = 0x200C;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_OPCODE = 0x200D;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_CANCEL_OPCODE = 0x200E;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_WHITE_LIST_SIZE_OPCODE = 0x200F;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_CLEAR_WHITE_LIST_OPCODE = 0x2010;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_ADD_DEVICE_TO_WHITE_LIST_OPCODE = 0x2011;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_REMOVE_DEVICE_FROM_WHITE_LIST_OPCODE = 0x2012;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_CONNECTION_UPDATE_OPCODE = 0x2013;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_HOST_CHANNEL_CLASSIFICATION_OPCODE = 0x2014;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_CHANNEL_MAP_OPCODE = 0x2015;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_REMOTE_USED_FEATURES_OPCODE = 0x2016;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_ENCRYPT_OPCODE = 0x2017;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_RAND_OPCODE = 0x2018;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_START_ENCRYPTION_OPCODE = 0x2019;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_REPLY_OPCODE = 0x201A;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_NEG_REPLY_OPCODE = 0x201B;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_SUPPORTED_STATES_OPCODE = 0x201C;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_RECEIVER_TEST_OPCODE = 0x201D;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_TRANSMITTER_TEST_OPCODE = 0x201E;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_TEST_END_OPCODE = 0x201F;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_DATA_LENGTH_OPCODE = 0x2022;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_SUGGESTED_DEFAULT_DATA_LENGTH_OPCODE = 0x2023;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_WRITE_SUGGESTED_DEFAULT_DATA_LENGTH_OPCODE = 0x2024;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH_OPCODE = 0x202F;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_READ_PHY_OPCODE = 0x2030;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_DEFAULT_PHY_OPCODE = 0x2031;
inline constexpr uint16_t ZB_DHCI_CMD_ID_LE_SET_PHY_OPCODE = 0x2032;
inline constexpr uint16_t ZB_DHCI_NOP_OPCODE = 0x0000;
inline constexpr uint16_t ZB_DHCI_VENDOR_OPCODE = 0xFC00;
