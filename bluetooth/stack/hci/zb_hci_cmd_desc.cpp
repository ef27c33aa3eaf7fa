// The command descriptor table and the two encoders of command packets.
#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"

#include <cstring>

#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

// controllerKinds, opcode, supportedBit, paramLength, format, complexEncoder,
// completesByEvent, decoderKind, matchKind, eventCode, altEventCode, cached.
const ZB_HCI_CMD_DESC kCmdDescs[ZB_HCI_CMD_DESC_COUNT] = {
    { 2, 0x0401, 0x0001,   5, "3l1", 0, 1,  0, 5, 0x01, 0x00, 0}, // 0 INQUIRY
    { 2, 0x0402, 0x0002,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 1 INQUIRY_CANCEL
    { 2, 0x0403, 0x0004,   9, "22311", 0, 0,  0, 0, 0x00, 0x00, 0}, // 2 PERIODIC_INQ_MODE
    { 2, 0x0404, 0x0008,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 3 EXIT_PERIODIC_INQ_MODE
    { 2, 0x0405, 0x0010,  13, "a21121", 0, 1,  0, 7, 0x03, 0x00, 0}, // 4 CREATE_CNCT
    { 6, 0x0406, 0x0020,   3, "h1", 0, 1,  0, 6, 0x05, 0x00, 0}, // 5 DISC
    { 2, 0x0407, 0x0040,   4, "h2", 0, 1,  0, 7, 0x03, 0x00, 0}, // 6 ADD_SCO_CNCT
    { 2, 0x0408, 0x0080,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 7 CANCEL_CREATE_CNCT
    { 2, 0x0409, 0x0101,   7, "a1", 0, 1,  0, 7, 0x03, 0x00, 0}, // 8 ACCEPT_CNCT_REQ
    { 2, 0x040A, 0x0102,   7, "a1", 0, 1,  0, 7, 0x03, 0x00, 0}, // 9 REJ_CNCT_REQ
    { 2, 0x040B, 0x0104,  22, "ak", 0, 0,  9, 0, 0x00, 0x00, 0}, // 10 LINK_KEY_REQ_REPLY
    { 2, 0x040C, 0x0108,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 11 LINK_KEY_REQ_NEG_REPLY
    { 2, 0x040D, 0x0110,  23, "a1p", 0, 0,  9, 0, 0x00, 0x00, 0}, // 12 PIN_CODE_REQ_REPLY
    { 2, 0x040E, 0x0120,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 13 PIN_CODE_REQ_NEG_REPLY
    { 2, 0x040F, 0x0140,   4, "h2", 0, 1,  0, 6, 0x1D, 0x00, 0}, // 14 CHANGE_CNCT_PKT_TYPE
    { 2, 0x0411, 0x0180,   2, "h", 0, 1,  0, 6, 0x06, 0x00, 0}, // 15 AUTHENT_REQ
    { 2, 0x0413, 0x0201,   3, "h1", 0, 1,  0, 6, 0x08, 0x00, 0}, // 16 SET_CNCT_ENCRYPTION
    { 2, 0x0415, 0x0202,   2, "h", 0, 1,  0, 6, 0x09, 0x00, 0}, // 17 CHANGE_CNCT_LINK_KEY
    { 2, 0x0417, 0x0204,   1, "1", 0, 1,  0, 5, 0x0A, 0x00, 0}, // 18 MASTER_LINK_KEY
    { 2, 0x0419, 0x0208,  10, "a112", 0, 1,  0, 7, 0x07, 0x00, 0}, // 19 REMOTE_NAME_REQ
    { 2, 0x041A, 0x0210,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 20 CANCEL_REMOTE_NAME_REQ
    { 2, 0x041B, 0x0220,   2, "h", 0, 1,  0, 6, 0x0B, 0x00, 0}, // 21 READ_REMOTE_FEATURE
    { 2, 0x041C, 0x0240,   3, "h1", 0, 1,  0, 6, 0x23, 0x00, 0}, // 22 READ_REMOTE_EXT_FEATURE
    { 6, 0x041D, 0x0280,   2, "h", 0, 1,  0, 6, 0x0C, 0x00, 0}, // 23 READ_REMOTE_VER_INFO
    { 2, 0x041F, 0x0301,   2, "h", 0, 1,  0, 6, 0x1C, 0x00, 0}, // 24 READ_CLOCK_OFFSET
    { 2, 0x0420, 0x0302,   2, "h", 0, 0, 10, 0, 0x00, 0x00, 0}, // 25 READ_LMP_HANDLE
    { 2, 0x0428, 0x1008,  17, "h442212", 0, 1,  0, 7, 0x2C, 0x00, 0}, // 26 SETUP_SYNCHRONOUS_CNCT
    { 2, 0x0428, 0x1008,  17, "h442212", 0, 1,  0, 6, 0x2D, 0x00, 0}, // 27 CHANGE_SYNCHRONOUS_CNCT
    { 2, 0x0429, 0x1010,  21, "a442212", 0, 1,  0, 7, 0x2C, 0x00, 0}, // 28 ACCEPT_SYNCHRONOUS_CNCT
    { 2, 0x042A, 0x1020,   7, "a1", 0, 1,  0, 7, 0x2C, 0x00, 0}, // 29 REJ_SYNCHRONOUS_CNCT
    { 2, 0x042B, 0x1280,   9, "a111", 0, 0,  9, 0, 0x00, 0x00, 0}, // 30 IO_CAP_REQ_REPLY
    { 2, 0x042C, 0x1301,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 31 USER_CONFIRM_REQ_REPLY
    { 2, 0x042D, 0x1302,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 32 USER_CONFIRM_REQ_NEG_REPLY
    { 2, 0x042E, 0x1304,  10, "a4", 0, 0,  9, 0, 0x00, 0x00, 0}, // 33 USER_PASSKEY_REQ_REPLY
    { 2, 0x042F, 0x1308,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 34 USER_PASSKEY_REQ_NEG_REPLY
    { 2, 0x0430, 0x1310,  38, "akk", 0, 0,  9, 0, 0x00, 0x00, 0}, // 35 REMOTE_OOB_DATA_REQ_REPLY
    { 2, 0x0433, 0x1380,   6, "a", 0, 0,  9, 0, 0x00, 0x00, 0}, // 36 REMOTE_OOB_DATA_REQ_NEG_REPLY
    { 2, 0x0434, 0x1408,   7, "a1", 0, 0,  9, 0, 0x00, 0x00, 0}, // 37 IO_CAP_REQ_NEG_REPLY
    { 2, 0x043C, 0x1580,  34, "hdd", 0, 1,  0, 6, 0x47, 0x00, 0}, // 38 FLOW_SPEC_MODIFY
    { 2, 0x0801, 0x0402,   6, "h22", 0, 1,  0, 6, 0x14, 0x00, 0}, // 39 HOLD_MODE
    { 2, 0x0803, 0x0404,  10, "h2222", 0, 1,  0, 6, 0x14, 0x00, 0}, // 40 SNIFF_MODE
    { 2, 0x0804, 0x0408,   2, "h", 0, 1,  0, 6, 0x14, 0x00, 0}, // 41 EXIT_SNIFF_MODE
    { 2, 0x0805, 0x0410,   6, "h22", 0, 1,  0, 6, 0x14, 0x00, 0}, // 42 PARK_MODE
    { 2, 0x0806, 0x0420,   2, "h", 0, 1,  0, 6, 0x14, 0x00, 0}, // 43 EXIT_PARK_MODE
    { 2, 0x0807, 0x0440,  20, "h114444", 0, 1,  0, 6, 0x0D, 0x00, 0}, // 44 QOS_SETUP
    { 2, 0x0809, 0x0480,   2, "h", 0, 0,  7, 0, 0x00, 0x00, 0}, // 45 ROLE_DISCOVERY
    { 2, 0x080B, 0x0501,   7, "a1", 0, 1,  0, 7, 0x12, 0x00, 0}, // 46 SWITCH_ROLE
    { 2, 0x080C, 0x0502,   2, "h", 0, 0,  8, 0, 0x00, 0x00, 0}, // 47 READ_LINKPOLICY
    { 2, 0x080D, 0x0504,   4, "h2", 0, 0,  6, 0, 0x00, 0x00, 0}, // 48 WRITE_LINKPOLICY
    { 2, 0x080E, 0x0508,   0, "", 0, 0,  2, 0, 0x00, 0x00, 0}, // 49 READ_DEFAULT_LINKPOLICY
    { 2, 0x080F, 0x0510,   2, "2", 0, 0,  0, 0, 0x00, 0x00, 1}, // 50 WRITE_DEFAULT_LINKPOLICY
    { 2, 0x0810, 0x0520,  21, "h1114444", 0, 1,  0, 6, 0x21, 0x00, 0}, // 51 WRITE_FLOW_SPECIFICATION
    { 2, 0x0811, 0x1110,   8, "h222", 0, 0,  6, 0, 0x00, 0x00, 0}, // 52 SNIFF_SUBRATING
    {14, 0x0C01, 0x0540,   8, "e", 0, 0,  0, 0, 0x00, 0x00, 0}, // 53 SET_EVT_MASK
    {14, 0x0C03, 0x0580,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 54 RESET
    {10, 0x0C05, 0x0601,   9, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 55 SET_EVT_FILTER
    { 2, 0x0C08, 0x0602,   2, "h", 0, 0,  6, 0, 0x00, 0x00, 0}, // 56 FLUSH
    { 2, 0x0C09, 0x0604,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 57 READ_PIN_TYPE
    { 2, 0x0C0A, 0x0608,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 58 WRITE_PIN_TYPE
    { 2, 0x0C0B, 0x0610,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 59 CREATE_NEW_UNIT_KEY
    { 2, 0x0C0D, 0x0620,   7, "a1", 0, 0,  4, 0, 0x00, 0x00, 0}, // 60 READ_STORED_LINK_KEY
    { 2, 0x0C11, 0x0640,  23, "", 1, 0,  1, 0, 0x00, 0x00, 0}, // 61 WRITE_STORED_LINK_KEY
    { 2, 0x0C12, 0x0680,   7, "a1", 0, 0,  2, 0, 0x00, 0x00, 0}, // 62 DELETE_STORED_LINK_KEY
    { 2, 0x0C13, 0x0701, 248, "n", 0, 0,  0, 0, 0x00, 0x00, 0}, // 63 CHANGE_LOCAL_NAME
    { 2, 0x0C14, 0x0702,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 64 READ_LOCAL_NAME
    {10, 0x0C15, 0x0704,   0, "", 0, 0,  2, 0, 0x00, 0x00, 0}, // 65 READ_CNCT_ACCEPT_TO
    {10, 0x0C16, 0x0708,   2, "2", 0, 0,  0, 0, 0x00, 0x00, 1}, // 66 WRITE_CNCT_ACCEPT_TO
    { 2, 0x0C17, 0x0710,   0, "", 0, 0,  2, 0, 0x00, 0x00, 0}, // 67 READ_PAGE_TIMEOUT
    { 2, 0x0C18, 0x0720,   2, "2", 0, 0,  0, 0, 0x00, 0x00, 1}, // 68 WRITE_PAGE_TIMEOUT
    { 2, 0x0C19, 0x0740,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 69 READ_SCAN_ENABLE
    { 2, 0x0C1A, 0x0780,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 70 WRITE_SCAN_ENABLE
    { 2, 0x0C1B, 0x0801,   0, "", 0, 0,  4, 0, 0x00, 0x00, 0}, // 71 READ_PAGESCAN_ACTIVITY
    { 2, 0x0C1C, 0x0802,   4, "22", 0, 0,  0, 0, 0x00, 0x00, 1}, // 72 WRITE_PAGESCAN_ACT
    { 2, 0x0C1D, 0x0804,   0, "", 0, 0,  4, 0, 0x00, 0x00, 0}, // 73 READ_INQUIRYSCAN_ACT
    { 2, 0x0C1E, 0x0808,   4, "22", 0, 0,  0, 0, 0x00, 0x00, 1}, // 74 WRITE_INQUIRYSCAN_ACT
    { 2, 0x0C1F, 0x0810,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 75 READ_AUTHENT_ENABLE
    { 2, 0x0C20, 0x0820,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 76 WRITE_AUTHENT_ENABLE
    { 2, 0x0C21, 0x0840,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 77 READ_ENCRYPTION_MODE
    { 2, 0x0C22, 0x0880,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 78 WRITE_ENCRYPTION_MODE
    { 2, 0x0C23, 0x0901,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 79 READ_CLASS_OF_DEVICE
    { 2, 0x0C24, 0x0902,   3, "3", 0, 0,  0, 0, 0x00, 0x00, 1}, // 80 WRITE_CLASS_OF_DEVICE
    { 2, 0x0C25, 0x0904,   0, "", 0, 0,  2, 0, 0x00, 0x00, 0}, // 81 READ_VOICE_SETTING
    { 2, 0x0C26, 0x0908,   2, "2", 0, 0,  0, 0, 0x00, 0x00, 1}, // 82 WRITE_VOICE_SETTING
    { 2, 0x0C27, 0x0910,   2, "h", 0, 0,  8, 0, 0x00, 0x00, 0}, // 83 READ_AUTO_FLUSH_TO
    { 2, 0x0C28, 0x0920,   4, "h2", 0, 0,  6, 0, 0x00, 0x00, 0}, // 84 WRITE_AUTO_FLUSH_TO
    { 2, 0x0C29, 0x0940,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 85 READ_NUM_BC_RETRANS
    { 2, 0x0C2A, 0x0980,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 86 WRITE_NUM_BC_RETRANS
    { 2, 0x0C2B, 0x0A01,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 87 READ_HOLD_MODE_ACT
    { 2, 0x0C2C, 0x0A02,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 88 WRITE_HOLD_MODE_ACT
    { 2, 0x0C2D, 0x0A04,   3, "h1", 0, 0,  7, 0, 0x00, 0x00, 0}, // 89 READ_TX_POWER_LEVEL
    { 2, 0x0C2E, 0x0A08,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 90 READ_SCO_FLOW_CTL_ENA
    { 2, 0x0C2F, 0x0A10,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 91 WRITE_SCO_FLOW_CTL_ENA
    { 6, 0x0C31, 0x0A20,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 92 SET_CNTR_TO_HOST_FLOW
    { 6, 0x0C33, 0x0A40,   7, "2122", 0, 0,  0, 0, 0x00, 0x00, 0}, // 93 HOST_BUFFER_SIZE
    {14, 0x0C35, 0x0A80,   5, "", 1, 0, 10, 0, 0x00, 0x00, 0}, // 94 HOST_NUM_COMPLETED_PKTS
    {10, 0x0C36, 0x0B01,   2, "h", 0, 0,  8, 0, 0x00, 0x00, 0}, // 95 READ_LINK_SVISION_TO
    {10, 0x0C37, 0x0B02,   4, "h2", 0, 0,  6, 0, 0x00, 0x00, 0}, // 96 WRITE_LINK_SVISION_TO
    { 2, 0x0C38, 0x0B04,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 97 READ_NUM_SUPPORTED_IAC
    { 2, 0x0C39, 0x0B08,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 98 READ_CURRENT_IAC_LAP
    { 2, 0x0C3A, 0x0B10, 255, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 99 WRITE_CURRENT_IAC_LAP
    { 2, 0x0C3B, 0x0B20,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 100 READ_PAGESCAN_PRD_MODE
    { 2, 0x0C3C, 0x0B40,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 101 WRITE_PAGESCAN_PRD_MODE
    { 2, 0x0C3D, 0x0B80,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 102 READ_PAGESCAN_MODE
    { 2, 0x0C3E, 0x0C01,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 103 WRITE_PAGESCAN_MODE
    { 2, 0x0C3F, 0x0C02,  10, "c", 0, 0,  0, 0, 0x00, 0x00, 1}, // 104 SET_AFH_CHAN_CLASS
    { 2, 0x0C42, 0x0C10,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 105 READ_INQUIRY_SCAN_TYPE
    { 2, 0x0C43, 0x0C20,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 106 WRITE_INQUIRY_SCAN_TYPE
    { 2, 0x0C44, 0x0C40,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 107 READ_INQUIRY_MODE
    { 2, 0x0C45, 0x0C80,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 108 WRITE_INQUIRY_MODE
    { 2, 0x0C46, 0x0D01,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 109 READ_PAGESCAN_TYPE
    { 2, 0x0C47, 0x0D02,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 110 WRITE_PAGESCAN_TYPE
    { 2, 0x0C48, 0x0D04,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 111 READ_AFH_CHAN_ASSESS_MODE
    { 2, 0x0C49, 0x0D08,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 112 WRITE_AFH_CHAN_ASSESS_MODE
    { 2, 0x0C51, 0x1101,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 113 READ_EXT_INQ_RESP
    { 2, 0x0C52, 0x1102, 241, "1i", 0, 0,  0, 0, 0x00, 0x00, 1}, // 114 WRITE_EXT_INQ_RESP
    { 2, 0x0C53, 0x1104,   2, "h", 0, 1,  0, 6, 0x30, 0x00, 0}, // 115 REFRESH_ENCRYPTION_KEY
    { 2, 0x0C55, 0x1120,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 116 READ_SIMPLE_PAIRING_MODE
    { 2, 0x0C56, 0x1140,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 117 WRITE_SIMPLE_PAIRING_MODE
    { 2, 0x0C57, 0x1180,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 118 READ_LOCAL_OOB_DATA
    { 2, 0x0C58, 0x1201,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 119 READ_INQ_RESP_TX_PWR
    { 2, 0x0C59, 0x1202,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 120 WRITE_INQ_RESP_TX_PWR
    { 2, 0x0C60, 0x1404,   7, "a1", 0, 0,  9, 0, 0x00, 0x00, 0}, // 121 SEND_KEY_PRESS_NOTIFY
    { 2, 0x0C5A, 0x1204,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 122 READ_DEF_ERR_DATA_REPORT
    { 2, 0x0C5B, 0x1208,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 1}, // 123 WRITE_DEF_ERR_DATA_REPORT
    {10, 0x0C5F, 0x1340,   3, "h1", 0, 1,  0, 6, 0x39, 0x00, 0}, // 124 ENHANCED_FLUSH
    {10, 0x0C63, 0x1604,   8, "e", 0, 0,  0, 0, 0x00, 0x00, 0}, // 125 SET_EVENT_MASK_PAGE_2
    {10, 0x0C66, 0x1701,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 126 READ_FLOW_CONTROL_MODE
    {10, 0x0C67, 0x1702,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 127 WRITE_FLOW_CONTROL_MODE
    { 6, 0x0C68, 0x1801,   3, "h1", 0, 0, 10, 0, 0x00, 0x00, 0}, // 128 READ_ENHANCED_TX_POWER_LEVEL
    { 4, 0x0C6C, 0x1820,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 129 READ_LE_HOST_SUPPORTED
    { 4, 0x0C6D, 0x1840,   2, "11", 0, 0,  0, 0, 0x00, 0x00, 0}, // 130 WRITE_LE_HOST_SUPPORTED
    { 2, 0x0C6E, 0x1D40,  10, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 131 MWS_SET_CHANNEL_PARAMETERS
    { 2, 0x0C6F, 0x1D80,  28, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 132 MWS_SET_EXTERNAL_FRAME_CONFIG
    { 2, 0x0C70, 0x1E01,  30, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 133 MWS_SIGNALING
    { 2, 0x0C71, 0x1E02,   9, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 134 MWS_SET_TRANSPORT_LAYER
    { 2, 0x0C72, 0x1E04, 256, "", 1, 0,  0, 0, 0x00, 0x00, 0}, // 135 MWS_SET_SCAN_FREQ_TABLE
    { 2, 0x0C79, 0x2004,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 136 READ_SECURE_CONNECTION_HOST_SUPPORT
    { 2, 0x0C7A, 0x2008,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 137 WRITE_SECURE_CONNECTION_HOST_SUPPORT
    { 2, 0x0C7B, 0x2010,   2, "h", 0, 0,  8, 0, 0x00, 0x00, 0}, // 138 READ_AUTHENTICATION_PAYLOAD_TIMEOUT
    { 2, 0x0C7C, 0x2020,   4, "h2", 0, 0,  6, 0, 0x00, 0x00, 0}, // 139 WRITE_AUTHENTICATION_PAYLOAD_TIMEOUT
    {14, 0x1001, 0x0E08,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 140 READ_LOCAL_VER_INFO
    {14, 0x1002, 0x0E10,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 141 READ_LOCAL_SUP_CMDS
    {14, 0x1003, 0x0E20,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 142 READ_LOCAL_FEATURES
    { 2, 0x1004, 0x0E40,   1, "1", 0, 0, 10, 0, 0x00, 0x00, 0}, // 143 READ_LOCAL_EXT_FEATURES
    {14, 0x1005, 0x0E80,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 144 READ_BUFFER_SIZE
    { 2, 0x1007, 0x0F01,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 145 READ_COUNTRY_CODE
    { 6, 0x1009, 0x0F02,   0, "", 0, 0,  9, 0, 0x00, 0x00, 0}, // 146 READ_BD_ADDR
    {10, 0x100A, 0x1704,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 147 READ_DATA_BLOCK_SIZE
    {10, 0x1401, 0x0F04,   2, "h", 0, 0,  8, 0, 0x00, 0x00, 0}, // 148 READ_FAILED_CON_CTR
    {10, 0x1402, 0x0F08,   2, "h", 0, 0,  6, 0, 0x00, 0x00, 0}, // 149 RESET_FAILED_CON_CTR
    {10, 0x1403, 0x0F10,   2, "h", 0, 0,  7, 0, 0x00, 0x00, 0}, // 150 GET_LINK_QUALITY
    {14, 0x1405, 0x0F20,   2, "h", 0, 0, 11, 0, 0x00, 0x00, 0}, // 151 READ_RSSI
    { 2, 0x1406, 0x0F40,   2, "h", 0, 0, 10, 0, 0x00, 0x00, 0}, // 152 READ_AFH_CHAN_MAP
    { 2, 0x1407, 0x0F80,   3, "h1", 0, 0, 10, 0, 0x00, 0x00, 0}, // 153 READ_CLOCK
    { 2, 0x1408, 0x1410,   2, "h", 0, 0, 10, 0, 0x00, 0x00, 0}, // 154 READ_ENCRYPTION_KEY_SIZE
    { 2, 0x1801, 0x1001,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 155 READ_LOOPBACK_MODE
    { 2, 0x1802, 0x1002,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 156 WRITE_LOOPBACK_MODE
    {10, 0x1803, 0x1004,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 157 ENABLE_DEV_TEST_MODE
    { 2, 0x1804, 0x1320,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 158 WRITE_SIMPLE_PAIRING_DEBUG_MODE
    { 4, 0x2001, 0x1901,   8, "e", 0, 0,  0, 0, 0x00, 0x00, 0}, // 159 LE_SET_EVENT_MASK
    { 4, 0x2002, 0x1902,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 160 LE_READ_BUFFER_SIZE
    { 4, 0x2003, 0x1904,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 161 LE_READ_LOCAL_SUPPORTED_FEATURES
    { 4, 0x2005, 0x1910,   6, "a", 0, 0,  0, 0, 0x00, 0x00, 0}, // 162 LE_SET_RANDOM_ADDRESS
    { 4, 0x2006, 0x1920,  15, "22111a11", 0, 0,  0, 0, 0x00, 0x00, 0}, // 163 LE_SET_ADVERTISING_PARAMETERS
    { 4, 0x2007, 0x1940,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 164 LE_READ_ADVERTISING_CHANNEL_TX_POWER
    { 4, 0x2008, 0x1980,  32, "1b", 0, 0,  0, 0, 0x00, 0x00, 0}, // 165 LE_SET_ADVERTISING_DATA
    { 4, 0x2009, 0x1A01,  32, "1b", 0, 0,  0, 0, 0x00, 0x00, 0}, // 166 LE_SET_SCAN_RESPONSE_DATA
    { 4, 0x200A, 0x1A02,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 167 LE_SET_ADVERTISE_ENABLE
    { 4, 0x200B, 0x1A04,   7, "12211", 0, 0,  0, 0, 0x00, 0x00, 0}, // 168 LE_SET_SCAN_PARAMETERS
    { 4, 0x200C, 0x1A08,   2, "11", 0, 0,  0, 0, 0x00, 0x00, 0}, // 169 LE_SET_SCAN_ENABLE
    { 4, 0x200D, 0x1A10,  25, "221za1222222", 0, 1,  0, 8, 0x3E, 0x00, 0}, // 170 LE_CREATE_CONNECTION
    { 4, 0x200E, 0x1A20,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 171 LE_CREATE_CONNECTION_CANCEL
    { 4, 0x200F, 0x1A40,   0, "", 0, 0,  1, 0, 0x00, 0x00, 0}, // 172 LE_READ_WHITE_LIST_SIZE
    { 4, 0x2010, 0x1A80,   0, "", 0, 0,  0, 0, 0x00, 0x00, 0}, // 173 LE_CLEAR_WHITE_LIST
    { 4, 0x2011, 0x1B01,   7, "1a", 0, 0,  0, 0, 0x00, 0x00, 0}, // 174 LE_ADD_DEVICE_TO_WHITE_LIST
    { 4, 0x2012, 0x1B02,   7, "1a", 0, 0,  0, 0, 0x00, 0x00, 0}, // 175 LE_REMOVE_DEVICE_FROM_WHITE_LIST
    { 4, 0x2013, 0x1B04,  14, "h222222", 0, 1,  0, 6, 0x3E, 0x00, 0}, // 176 LE_CONNECTION_UPDATE
    { 4, 0x2014, 0x1B08,   5, "m", 0, 0,  0, 0, 0x00, 0x00, 0}, // 177 LE_SET_HOST_CHANNEL_CLASSIFICATION
    { 4, 0x2015, 0x1B10,   2, "h", 0, 0, 10, 0, 0x00, 0x00, 0}, // 178 LE_READ_CHANNEL_MAP
    { 4, 0x2016, 0x1B20,   2, "h", 0, 1,  0, 6, 0x3E, 0x00, 0}, // 179 LE_READ_REMOTE_USED_FEATURES
    { 4, 0x2017, 0x1B40,  32, "dd", 0, 0, 10, 0, 0x00, 0x00, 0}, // 180 LE_ENCRYPT
    { 4, 0x2018, 0x1B80,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 181 LE_RAND
    { 4, 0x2019, 0x1C01,  28, "h82d", 0, 1,  0, 6, 0x08, 0x30, 0}, // 182 LE_START_ENCRYPTION
    { 4, 0x201A, 0x1C02,  18, "hd", 0, 0,  6, 0, 0x00, 0x00, 0}, // 183 LE_LONG_TERM_KEY_REQUEST_REPLY
    { 4, 0x201B, 0x1C04,   2, "h", 0, 0,  6, 0, 0x00, 0x00, 0}, // 184 LE_LONG_TERM_KEY_REQUEST_NEG_REPLY
    { 4, 0x201C, 0x1C08,   0, "", 0, 0, 10, 0, 0x00, 0x00, 0}, // 185 LE_READ_SUPPORTED_STATES
    { 4, 0x201D, 0x1C10,   1, "1", 0, 0,  0, 0, 0x00, 0x00, 0}, // 186 LE_RECEIVER_TEST
    { 4, 0x201E, 0x1C20,   3, "111", 0, 0,  0, 0, 0x00, 0x00, 0}, // 187 LE_TRANSMITTER_TEST
    { 4, 0x201F, 0x1C40,   0, "", 0, 0,  2, 0, 0x00, 0x00, 0}, // 188 LE_TEST_END
    { 4, 0x2022, 0x2140,   6, "h22", 0, 0,  6, 0, 0x00, 0x00, 0}, // 189 LE_SET_DATA_LENGTH
    { 4, 0x2023, 0x2180,   0, "", 0, 0,  4, 0, 0x00, 0x00, 0}, // 190 LE_READ_SUGGESTED_DEFAULT_DATA_LENGTH
    { 4, 0x2024, 0x2201,   4, "22", 0, 0,  0, 0, 0x00, 0x00, 0}, // 191 LE_WRITE_SUGGESTED_DEFAULT_DATA_LENGTH
    { 4, 0x202F, 0x2308,   0, "", 0, 0,  5, 0, 0x00, 0x00, 0}, // 192 LE_READ_MAXIMUM_DATA_LENGTH
    { 4, 0x2030, 0x2310,   2, "h", 0, 0, 12, 0, 0x00, 0x00, 0}, // 193 LE_READ_PHY
    { 4, 0x2031, 0x2320,   3, "111", 0, 0,  0, 0, 0x00, 0x00, 0}, // 194 LE_SET_DEFAULT_PHY
    { 4, 0x2032, 0x2340,   7, "h1112", 0, 0,  0, 0, 0x00, 0x00, 0}, // 195 LE_SET_PHY
    { 4, 0x2033, 0x2380,   3, "111", 0, 0,  0, 0, 0x00, 0x00, 0}, // 196 LE_ENHANCED_RECEIVER_TEST
    { 4, 0x2034, 0x2401,   4, "1111", 0, 0,  0, 0, 0x00, 0x00, 0}, // 197 LE_ENHANCED_TRANSMITTER_TEST
    { 2, 0xFC00, 0x00FF, 255, "", 1, 0, 10, 0, 0x00, 0x00, 0}, // 198 VENDOR_PASSTHROUGH
};

uint8_t inquiryWatchdog = 0;

// Inquiry Complete deadline in units of 5 s for an inquiry of L x 1.28 s,
// with a margin; 255 when the sum does not fit 8 bits.
uint8_t InquiryWatchdogFor(uint8_t length) {
    unsigned w = length + ((length + 3u) >> 2) + 1u;
    return w > 255 ? 255 : static_cast<uint8_t>(w);
}

// A pointer argument the caller left null: a failed internal check, and the
// field goes out as zeros instead of reading through the null pointer.
const uint8_t* PointerArg(va_list* ap, const uint8_t* zeros) {
    const uint8_t* p = va_arg(*ap, const uint8_t*);
    if (p == nullptr) {
        ZB_SoftAssert();
        return zeros;
    }
    return p;
}

// Allocates paramLength + 4 bytes and opens a write stream over them.
bool OpenPacket(const ZB_HCI_CMD_DESC* desc, ZB_ByteStream* out) {
    uint16_t size = static_cast<uint16_t>(desc->paramLength + 4);
    void* buffer = ZB_Malloc(size);
    if (buffer == nullptr) return false;
    ByteStream_Init(*out, buffer, size);
    ByteStream_Open(*out, BYTESTREAM_WRITE);
    return true;
}

// The encoders read the caller's arguments through a copy of the list, so
// that helpers can take it by pointer.
struct ArgList {
    va_list ap;
    explicit ArgList(va_list args) { va_copy(ap, args); }
    ~ArgList() { va_end(ap); }
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;
};

void DiscardPacket(ZB_ByteStream* out) {
    ZB_Free(ByteStream_GetDataPointer(*out));
    out->__data = nullptr;
    out->__size = 0;
    out->__trueSize = 0;
    out->__pos = 0;
    out->__RWFlag = 0;
}

} // namespace

const ZB_HCI_CMD_DESC* ZB_HCI_GetCmdDesc(uint32_t commandId) {
    if (commandId >= ZB_HCI_CMD_DESC_COUNT) {
        ZB_SoftAssert();
        return nullptr;
    }
    return &kCmdDescs[commandId];
}

uint32_t ZB_HCI_CmdDescIndex(const ZB_HCI_CMD_DESC* desc) {
    if (desc < kCmdDescs || desc >= kCmdDescs + ZB_HCI_CMD_DESC_COUNT) {
        ZB_SoftAssert();
        return ZB_HCI_CMD_DESC_COUNT;
    }
    return static_cast<uint32_t>(desc - kCmdDescs);
}

uint8_t ZB_HCI_GetInquiryWatchdog(void) { return inquiryWatchdog; }
void ZB_HCI_SetInquiryWatchdog(uint8_t value) { inquiryWatchdog = value; }

ZB_STATUS ZB_HCI_EncodeCommand(va_list args, const ZB_HCI_CMD_DESC* desc, ZB_ByteStream* out,
                               ZB_HCI_CONNECTION** matchRecord, uint8_t* matchAddr, uint8_t* matchTypedAddr) {
    static const uint8_t kZeros[248] = {};
    if (!OpenPacket(desc, out)) return ZB_STATUS_NO_RESOURCES;
    ArgList list(args);
    va_list& ap = list.ap;
    ZB_ByteStream& bs = *out;
    ByteStream_PutUINT8(bs, 0x01);
    ByteStream_PutUINT16_LE(bs, desc->opcode);
    ByteStream_PutUINT8(bs, static_cast<uint8_t>(desc->paramLength));

    for (const char* f = desc->format; *f != '\0'; ++f) {
        switch (*f) {
        case '1': ByteStream_PutUINT8(bs, static_cast<uint8_t>(va_arg(ap, unsigned))); break;
        case '2': ByteStream_PutUINT16_LE(bs, static_cast<uint16_t>(va_arg(ap, unsigned))); break;
        case '3': ByteStream_PutUINT24_LE(bs, va_arg(ap, unsigned) & 0xFFFFFFu); break;
        case '4': ByteStream_PutUINT32_LE(bs, static_cast<uint32_t>(va_arg(ap, unsigned))); break;
        case 'l': {
            uint8_t length = static_cast<uint8_t>(va_arg(ap, unsigned));
            ByteStream_PutUINT8(bs, length);
            inquiryWatchdog = InquiryWatchdogFor(length);
            break;
        }
        case 'z': {
            uint8_t type = static_cast<uint8_t>(va_arg(ap, unsigned));
            ByteStream_PutUINT8(bs, type);
            if (matchTypedAddr != nullptr) matchTypedAddr[0] = type;
            break;
        }
        case 'a': {
            const uint8_t* addr = PointerArg(&ap, kZeros);
            ByteStream_PutBdAddr(bs, addr);
            if (matchAddr != nullptr) std::memcpy(matchAddr, addr, 6);
            if (matchTypedAddr != nullptr) std::memcpy(matchTypedAddr + 1, addr, 6);
            break;
        }
        case 'h': {
            ZB_HCI_CONNECTION* connection = va_arg(ap, ZB_HCI_CONNECTION*);
            if (connection == nullptr) ZB_SoftAssert();
            ByteStream_PutUINT16_LE(bs, connection != nullptr ? connection->lmHandle : 0);
            if (matchRecord != nullptr) *matchRecord = connection;
            break;
        }
        case 'n': {
            const char* text = va_arg(ap, const char*);
            if (text == nullptr) {
                ZB_SoftAssert();
                text = "";
            }
            // A name of 248 bytes or more fills the field with no terminator.
            uint16_t n = static_cast<uint16_t>(strnlen(text, 248));
            ByteStream_PutBytes(bs, text, n);
            ByteStream_PutBytes(bs, kZeros, static_cast<uint16_t>(248 - n));
            break;
        }
        case '8': case 'e': ByteStream_PutBytes(bs, PointerArg(&ap, kZeros), 8); break;
        case 'b': ByteStream_PutBytes(bs, PointerArg(&ap, kZeros), 31); break;
        case 'c': ByteStream_PutBytes(bs, PointerArg(&ap, kZeros), 10); break;
        case 'd': case 'k': case 'p': ByteStream_PutBytes(bs, PointerArg(&ap, kZeros), 16); break;
        case 'i': ByteStream_PutBytes(bs, PointerArg(&ap, kZeros), 240); break;
        case 'm': ByteStream_PutBytes(bs, PointerArg(&ap, kZeros), 5); break;
        default:
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_HCI_CMD_TABLE_ERROR, "unknown cmd parm type %d",
                   static_cast<int>(static_cast<unsigned char>(*f)));
            DiscardPacket(out);
            return ZB_HCI_CMD_TABLE_ERROR;
        }
    }
    ByteStream_Close(bs);
    if (ByteStream_GetSize(bs) != desc->paramLength + 4) ZB_SoftAssert();
    return ZB_OK;
}

ZB_STATUS ZB_HCI_EncodeComplexCommand(va_list args, const ZB_HCI_CMD_DESC* desc, ZB_ByteStream* out,
                                      ZB_HCI_VENDOR_CMD_INFO* vendorInfo) {
    static const uint8_t kZeros[255] = {};
    uint32_t id = ZB_HCI_CmdDescIndex(desc);
    if (id >= ZB_HCI_CMD_DESC_COUNT) return ZB_HCI_CMD_TABLE_ERROR;
    if (!OpenPacket(desc, out)) return ZB_STATUS_NO_RESOURCES;
    ArgList list(args);
    va_list& ap = list.ap;
    ZB_ByteStream& bs = *out;
    ByteStream_PutUINT8(bs, 0x01);
    if (id != ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH) ByteStream_PutUINT16_LE(bs, desc->opcode);

    switch (id) {
    case ZB_HCI_CMD_ID_SET_EVT_FILTER: {
        uint8_t filterType = static_cast<uint8_t>(va_arg(ap, unsigned));
        uint8_t conditionType = static_cast<uint8_t>(va_arg(ap, unsigned));
        uint8_t n = static_cast<uint8_t>(va_arg(ap, unsigned));
        const uint8_t* condition = va_arg(ap, const uint8_t*);
        if (condition == nullptr && n > 0) {
            ZB_SoftAssert();
            condition = kZeros;
        }
        ByteStream_PutUINT8(bs, static_cast<uint8_t>(n + 2));
        ByteStream_PutUINT8(bs, filterType);
        ByteStream_PutUINT8(bs, conditionType);
        ByteStream_PutBytes(bs, condition, n);
        break;
    }
    case ZB_HCI_CMD_ID_WRITE_STORED_LINK_KEY: {
        const uint8_t* addr = PointerArg(&ap, kZeros);
        const uint8_t* key = PointerArg(&ap, kZeros);
        ByteStream_PutUINT8(bs, 23);
        ByteStream_PutUINT8(bs, 1);
        ByteStream_PutBdAddr(bs, addr);
        ByteStream_PutBytes(bs, key, 16);
        break;
    }
    case ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS: {
        uint16_t handle = static_cast<uint16_t>(va_arg(ap, unsigned));
        uint16_t count = static_cast<uint16_t>(va_arg(ap, unsigned));
        ByteStream_PutUINT8(bs, 5);
        ByteStream_PutUINT8(bs, 1);
        ByteStream_PutUINT16_LE(bs, handle);
        ByteStream_PutUINT16_LE(bs, count);
        break;
    }
    case ZB_HCI_CMD_ID_WRITE_CURRENT_IAC_LAP: {
        uint8_t n = static_cast<uint8_t>(va_arg(ap, unsigned));
        const uint32_t* laps = va_arg(ap, const uint32_t*);
        if (laps == nullptr && n > 0) {
            ZB_SoftAssert();
            n = 0;
        }
        ByteStream_PutUINT8(bs, static_cast<uint8_t>(3 * n + 1));
        ByteStream_PutUINT8(bs, n);
        for (uint8_t i = 0; i < n; ++i) ByteStream_PutUINT24_LE(bs, laps[i] & 0xFFFFFFu);
        break;
    }
    case ZB_HCI_CMD_ID_MWS_SET_CHANNEL_PARAMETERS:
    case ZB_HCI_CMD_ID_MWS_SET_EXTERNAL_FRAME_CONFIG:
    case ZB_HCI_CMD_ID_MWS_SIGNALING:
    case ZB_HCI_CMD_ID_MWS_SET_TRANSPORT_LAYER: {
        uint8_t n = static_cast<uint8_t>(va_arg(ap, unsigned));
        const uint8_t* bytes = va_arg(ap, const uint8_t*);
        if (bytes == nullptr && n > 0) {
            ZB_SoftAssert();
            bytes = kZeros;
        }
        ByteStream_PutUINT8(bs, n);
        ByteStream_PutBytes(bs, bytes, n);
        break;
    }
    case ZB_HCI_CMD_ID_MWS_SET_SCAN_FREQ_TABLE: {
        uint8_t paramLength = static_cast<uint8_t>(va_arg(ap, unsigned));
        uint8_t n = static_cast<uint8_t>(va_arg(ap, unsigned));
        const uint16_t* low = va_arg(ap, const uint16_t*);
        const uint16_t* high = va_arg(ap, const uint16_t*);
        if ((low == nullptr || high == nullptr) && n > 0) {
            ZB_SoftAssert();
            n = 0;
        }
        ByteStream_PutUINT8(bs, paramLength);
        ByteStream_PutUINT8(bs, n);
        for (uint8_t i = 0; i < n; ++i) ByteStream_PutUINT16_LE(bs, low[i]);
        for (uint8_t i = 0; i < n; ++i) ByteStream_PutUINT16_LE(bs, high[i]);
        break;
    }
    case ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH: {
        uint16_t opcode = static_cast<uint16_t>(va_arg(ap, unsigned));
        uint8_t n = static_cast<uint8_t>(va_arg(ap, unsigned));
        const uint8_t* bytes = va_arg(ap, const uint8_t*);
        ZB_HCI_CmdCompleteDecoder decoder = va_arg(ap, ZB_HCI_CmdCompleteDecoder);
        if ((opcode & 0xFC00) != 0xFC00) {
            DiscardPacket(out);
            return ZB_HCI_INVALID_OPCODE_ERROR;
        }
        uint8_t subcode = 0;
        if (bytes == nullptr) {
            ZB_SoftAssert();
            bytes = kZeros;
        } else if (n > 0) {
            subcode = bytes[0];
        }
        ByteStream_PutUINT16_LE(bs, opcode);
        ByteStream_PutUINT8(bs, n);
        ByteStream_PutBytes(bs, bytes, n);
        if (vendorInfo != nullptr) {
            vendorInfo->opcode = opcode;
            vendorInfo->paramLength = n;
            vendorInfo->subcode = subcode;
            vendorInfo->decoder = decoder;
        }
        break;
    }
    default:
        DiscardPacket(out);
        return ZB_HCI_CMD_TABLE_ERROR;
    }
    ByteStream_Close(bs);
    if ((id == ZB_HCI_CMD_ID_WRITE_STORED_LINK_KEY || id == ZB_HCI_CMD_ID_HOST_NUM_COMPLETED_PKTS) &&
        ByteStream_GetSize(bs) != desc->paramLength + 4) {
        ZB_SoftAssert();
    }
    return ZB_OK;
}
