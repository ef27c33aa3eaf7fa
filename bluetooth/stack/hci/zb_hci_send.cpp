// The command send path, the Command Complete decoders, the supported-
// commands bitmap, error mapping, opcode names, the per-command wrappers and
// the transmit request to the transport.
#include "bluetooth/stack/hci/zb_hci_send.h"

#include <cstdarg>
#include <cstring>

#include "bluetooth/stack/hci/zb_hci_cache.h"
#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace {

// The device manager's live ACL link of an address.
ZB_STATUS aclFromAddress(const uint8_t* address, ZB_HCI_CONNECTION** acl) {
    const ZB_HCI_DEVMGR_OPS* devmgr = ZB_HCI_DevMgrOps();
    if (!devmgr || !devmgr->aclFromAddress) return ZB_DEVMGR_NO_CONNECTION;
    return devmgr->aclFromAddress(address, acl);
}

// ---- Supported-commands bitmap ---------------------------------------------------------

const uint8_t kInitialCommandMask[ZB_HCI_COMMAND_MASK_OCTETS] = {
    0x7F, 0xFF, 0xAF, 0x01, 0xFE, 0xC7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8, 0x3F, 0x07,
};
uint8_t commandMask[ZB_HCI_COMMAND_MASK_OCTETS] = {
    0x7F, 0xFF, 0xAF, 0x01, 0xFE, 0xC7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xA8, 0x3F, 0x07,
};
// Octet 14 bit 4: Read Local Supported Commands.
constexpr uint16_t kReadLocalSupportedCommandsBit = (14 << 8) | 0x10;

// ---- Initialisation whitelist -----------------------------------------------------------

bool IsWhitelisted(uint32_t id) {
    switch (id) {
    case 53: case 54: case 97: case 117: case 123: case 130:
    case 140: case 141: case 142: case 143: case 144: case 146:
    case 159: case 160: case 161: case 164: case 172: case 185:
    case 191: case 192: case 194: case 198:
        return true;
    default:
        return false;
    }
}

// ---- Decoders -----------------------------------------------------------------------------

uint16_t Avail(ZB_ByteStream* params) {
    return params != nullptr ? ByteStream_NumReadBytesAvail(*params) : 0;
}

// The status an underrun hands over: the failure, or 605 for a success.
ZB_STATUS UnderrunStatus(ZB_STATUS status) {
    return status != ZB_OK ? status : ZB_HCI_EVENT_UNDERRUN;
}

const uint8_t kZeroBytes[256] = {};

// The caller's callback back in its decoder kind's type. The callback that
// does nothing has no parameters, so it is never called through another
// type: it becomes a no-op of the right type.
template <typename F>
struct TypedCallback;
template <typename... A>
struct TypedCallback<void (*)(A...)> {
    static void Nothing(A...) {}
    static void (*Get(ZB_HCI_Callback callback))(A...) {
        if (callback == nullptr || callback == ZB_HCI_NoCallback) return Nothing;
        return reinterpret_cast<void (*)(A...)>(callback);
    }
};
template <typename F>
F As(ZB_HCI_Callback callback) {
    return TypedCallback<F>::Get(callback);
}

// Kinds 0 to 9, 11 and 12.
void DecodeStatus(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream*) {
    As<ZB_HCI_StatusCallback>(cb)(status);
}

void DecodeU8(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 1) return As<ZB_HCI_U8Callback>(cb)(UnderrunStatus(status), 0);
    As<ZB_HCI_U8Callback>(cb)(status, ByteStream_GetUINT8(*params));
}

void DecodeU16(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 2) return As<ZB_HCI_U16Callback>(cb)(UnderrunStatus(status), 0);
    As<ZB_HCI_U16Callback>(cb)(status, ByteStream_GetUINT16_LE(*params));
}

void DecodeU16U8(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 3) return As<ZB_HCI_U16U8Callback>(cb)(UnderrunStatus(status), 0, 0);
    uint16_t a = ByteStream_GetUINT16_LE(*params);
    uint8_t b = ByteStream_GetUINT8(*params);
    As<ZB_HCI_U16U8Callback>(cb)(status, a, b);
}

void DecodeU16U16(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 4) return As<ZB_HCI_U16U16Callback>(cb)(UnderrunStatus(status), 0, 0);
    uint16_t a = ByteStream_GetUINT16_LE(*params);
    uint16_t b = ByteStream_GetUINT16_LE(*params);
    As<ZB_HCI_U16U16Callback>(cb)(status, a, b);
}

void DecodeU16x4(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 8) return As<ZB_HCI_U16x4Callback>(cb)(UnderrunStatus(status), 0, 0, 0, 0);
    uint16_t v[4];
    for (uint16_t& x : v) x = ByteStream_GetUINT16_LE(*params);
    As<ZB_HCI_U16x4Callback>(cb)(status, v[0], v[1], v[2], v[3]);
}

void DecodeConn(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 2) return As<ZB_HCI_ConnCallback>(cb)(UnderrunStatus(status), nullptr);
    As<ZB_HCI_ConnCallback>(cb)(status, ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params)));
}

// Kinds 7 and 11: a success naming no known link is 601, with a zero value.
void DecodeConnValue(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params, bool isSigned) {
    auto call = As<ZB_HCI_ConnValueCallback>(cb);
    if (Avail(params) < 3) return call(UnderrunStatus(status), nullptr, 0);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    uint8_t raw = ByteStream_GetUINT8(*params);
    int32_t value = isSigned ? static_cast<int32_t>(static_cast<int8_t>(raw)) : static_cast<int32_t>(raw);
    if (connection == nullptr && status == ZB_OK) return call(ZB_HCI_NO_SUCH_CONNECTION, nullptr, 0);
    call(status, connection, value);
}
void DecodeConnU8(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    DecodeConnValue(status, cb, params, false);
}
void DecodeConnS8(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    DecodeConnValue(status, cb, params, true);
}

void DecodeConnU16(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_ConnU16Callback>(cb);
    if (Avail(params) < 4) return call(UnderrunStatus(status), nullptr, 0);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    call(status, connection, ByteStream_GetUINT16_LE(*params));
}

void DecodeAddr(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    uint8_t addr[6] = {};
    if (Avail(params) < 6) return As<ZB_HCI_AddrCallback>(cb)(UnderrunStatus(status), addr);
    ByteStream_GetBdAddr(*params, addr);
    As<ZB_HCI_AddrCallback>(cb)(status, addr);
}

void DecodeConnU8U8(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_ConnU8U8Callback>(cb);
    if (Avail(params) < 4) return call(UnderrunStatus(status), nullptr, 0, 0);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    uint8_t a = ByteStream_GetUINT8(*params);
    uint8_t b = ByteStream_GetUINT8(*params);
    if (connection == nullptr && status == ZB_OK) return call(ZB_HCI_NO_SUCH_CONNECTION, nullptr, 0, 0);
    call(status, connection, a, b);
}

// Commands that are never answered, and vendor commands sent without a
// decoder: nothing is called.
void DecodeNothing(ZB_STATUS, ZB_HCI_Callback, ZB_ByteStream*) {}

// ---- Kind 10 decoders -------------------------------------------------------------------------

void DecodeReadLmpHandle(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_ReadLmpHandleCallback>(cb);
    if (Avail(params) < 7) return call(UnderrunStatus(status), nullptr, 0, 0);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    uint8_t lmpHandle = ByteStream_GetUINT8(*params);
    call(status, connection, lmpHandle, ByteStream_GetUINT32_LE(*params));
}

void DecodeReadLocalName(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_TextCallback>(cb);
    if (Avail(params) < 248) return call(UnderrunStatus(status), reinterpret_cast<const char*>(kZeroBytes));

    uint32_t limit = 61;
    if (auto* common = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON))) {
        limit = common->maxLocalNameLength;
    }
    if (limit > 248) {
        ZB_SoftAssert();
        limit = 248;
    }
    uint8_t* name = ByteStream_GetDataPointer(*params) + ByteStream_GetPos(*params);
    ByteStream_Skip(*params, 248);
    uint32_t cut = 0;
    while (cut < limit && name[cut] != 0) ++cut;

    uint8_t* copy = nullptr;
    if (cut == 248) {
        // A full-length name has no room for its terminator in the event.
        copy = static_cast<uint8_t*>(ZB_Malloc(249));
        if (copy != nullptr) {
            std::memset(copy, 0, 249);
            std::memcpy(copy, name, 248);
            name = copy;
        } else {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "Malloc for local name failed, name truncated to 247 characters.");
            cut = 247;
        }
    }
    // No partial UTF-8 character at the end.
    if (name[cut] >= 0x80 && name[cut] <= 0xBF) {
        uint32_t lead = cut;
        while (lead > 0 && name[lead - 1] < 0xC0) --lead;
        cut = lead > 0 ? lead - 1 : 0;
    }
    name[cut] = 0;
    call(status, reinterpret_cast<const char*>(name));
    ZB_Free(copy);
}

void DecodeU24(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 3) return As<ZB_HCI_U32Callback>(cb)(UnderrunStatus(status), 0);
    As<ZB_HCI_U32Callback>(cb)(status, ByteStream_GetUINT24_LE(*params));
}

void DecodeReadCurrentIacLap(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_IacLapCallback>(cb);
    if (status != ZB_OK) return call(status, 0, nullptr);
    if (Avail(params) < 1) return call(ZB_HCI_EVENT_UNDERRUN, 0, nullptr);
    uint8_t n = ByteStream_GetUINT8(*params);
    auto* laps = static_cast<uint32_t*>(ZB_Malloc(4u * n + 1));
    if (laps == nullptr) return call(ZB_STATUS_OUT_OF_MEMORY, n, nullptr);
    std::memset(laps, 0, 4u * n + 1);
    if (Avail(params) >= 3u * n) {
        for (uint8_t i = 0; i < n; ++i) laps[i] = ByteStream_GetUINT24_LE(*params);
        call(ZB_OK, n, laps);
    } else {
        call(ZB_HCI_EVENT_UNDERRUN, n, laps);
    }
    ZB_Free(laps);
}

void DecodeReadEir(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_EirCallback>(cb);
    if (Avail(params) < 241) return call(UnderrunStatus(status), 0, kZeroBytes);
    uint8_t fec = ByteStream_GetUINT8(*params);
    const uint8_t* eir = ByteStream_GetDataPointer(*params) + ByteStream_GetPos(*params);
    ByteStream_Skip(*params, 240);
    call(status, fec, eir);
}

// The next n bytes of the event, or none when fewer remain.
const uint8_t* TakeBytes(ZB_ByteStream* params, uint16_t n) {
    const uint8_t* p = ByteStream_GetDataPointer(*params) + ByteStream_GetPos(*params);
    ByteStream_Skip(*params, n);
    return p;
}

void DecodeReadLocalOob(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_LocalOobCallback>(cb);
    if (Avail(params) < 32) return call(UnderrunStatus(status), kZeroBytes, kZeroBytes);
    const uint8_t* c = TakeBytes(params, 16);
    const uint8_t* r = TakeBytes(params, 16);
    call(status, c, r);
}

void DecodeS8(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    if (Avail(params) < 1) return As<ZB_HCI_S32Callback>(cb)(UnderrunStatus(status), 0);
    As<ZB_HCI_S32Callback>(cb)(status, static_cast<int8_t>(ByteStream_GetUINT8(*params)));
}

void DecodeReadLocalVersion(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    ZB_HCI_LOCAL_VERSION version = {};
    if (Avail(params) < 8) return As<ZB_HCI_LocalVersionCallback>(cb)(UnderrunStatus(status), &version);
    version.hciVersion = ByteStream_GetUINT8(*params);
    version.hciRevision = ByteStream_GetUINT16_LE(*params);
    version.lmpVersion = ByteStream_GetUINT8(*params);
    version.manufacturer = ByteStream_GetUINT16_LE(*params);
    version.lmpSubversion = ByteStream_GetUINT16_LE(*params);
    As<ZB_HCI_LocalVersionCallback>(cb)(status, &version);
}

void DecodeReadLocalSupportedCommands(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_BytesCallback>(cb);
    if (Avail(params) < 64) return call(UnderrunStatus(status), kZeroBytes);
    const uint8_t* octets = TakeBytes(params, 64);
    if (status == ZB_OK) {
        std::memcpy(commandMask, octets, ZB_HCI_COMMAND_MASK_OCTETS);
        ZB_HCI_SetCommandMaskBit(kReadLocalSupportedCommandsBit, true);
        ZB_LOG_TEXT(ZB_LOG_INFO, ZB_MODULE_HCI, "ZB_HCI_PRIVATE_commandMask %s",
                    ZB_Dbg_BytesText(commandMask, ZB_HCI_COMMAND_MASK_OCTETS));
    }
    call(status, octets);
}

template <uint16_t N>
void DecodeBytes(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_BytesCallback>(cb);
    if (Avail(params) < N) return call(UnderrunStatus(status), kZeroBytes);
    call(status, TakeBytes(params, N));
}

void DecodeReadLocalExtFeatures(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_ExtFeaturesCallback>(cb);
    if (Avail(params) < 10) return call(UnderrunStatus(status), 0, 0, kZeroBytes);
    uint8_t page = ByteStream_GetUINT8(*params);
    uint8_t maxPage = ByteStream_GetUINT8(*params);
    call(status, page, maxPage, TakeBytes(params, 8));
}

void DecodeReadBufferSize(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_BufferSizeCallback>(cb);
    if (Avail(params) < 7) return call(UnderrunStatus(status), 0, 0, 0, 0);
    uint16_t aclLength = ByteStream_GetUINT16_LE(*params);
    uint8_t scoLength = ByteStream_GetUINT8(*params);
    uint16_t aclCount = ByteStream_GetUINT16_LE(*params);
    uint16_t scoCount = ByteStream_GetUINT16_LE(*params);
    call(status, aclLength, scoLength, aclCount, scoCount);
}

void DecodeReadAfhMap(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_AfhMapCallback>(cb);
    if (Avail(params) < 13) return call(UnderrunStatus(status), nullptr, 0, kZeroBytes);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    uint8_t mode = ByteStream_GetUINT8(*params);
    call(status, connection, mode, TakeBytes(params, 10));
}

void DecodeReadClock(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_ClockCallback>(cb);
    if (Avail(params) < 8) return call(UnderrunStatus(status), nullptr, 0, 0);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    uint32_t clock = ByteStream_GetUINT32_LE(*params);
    call(status, connection, clock, ByteStream_GetUINT16_LE(*params));
}

void DecodeReadKeySize(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_KeySizeCallback>(cb);
    if (Avail(params) < 3) return call(UnderrunStatus(status), nullptr, 0);
    ZB_HCI_CONNECTION* connection = ZB_HCI_ConnectionFromHandle(ByteStream_GetUINT16_LE(*params));
    call(status, connection, ByteStream_GetUINT8(*params));
}

void DecodeLeReadBufferSize(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_LeBufferSizeCallback>(cb);
    if (Avail(params) < 3) return call(UnderrunStatus(status), 0, 0);
    uint16_t length = ByteStream_GetUINT16_LE(*params);
    call(status, length, ByteStream_GetUINT8(*params));
}

void DecodeLeReadChannelMap(ZB_STATUS status, ZB_HCI_Callback cb, ZB_ByteStream* params) {
    auto call = As<ZB_HCI_LeChannelMapCallback>(cb);
    if (Avail(params) < 7) return call(UnderrunStatus(status), 0, kZeroBytes);
    uint16_t handle = ByteStream_GetUINT16_LE(*params);
    call(status, handle, TakeBytes(params, 5));
}

ZB_HCI_CmdCompleteDecoder KindTenDecoder(uint32_t id) {
    switch (id) {
    case 25: return DecodeReadLmpHandle;
    case 64: return DecodeReadLocalName;
    case 79: return DecodeU24;
    case 94: return DecodeNothing;
    case 98: return DecodeReadCurrentIacLap;
    case 113: return DecodeReadEir;
    case 118: return DecodeReadLocalOob;
    case 119: return DecodeS8;
    case 140: return DecodeReadLocalVersion;
    case 141: return DecodeReadLocalSupportedCommands;
    case 142: return DecodeBytes<8>;
    case 143: return DecodeReadLocalExtFeatures;
    case 144: return DecodeReadBufferSize;
    case 152: return DecodeReadAfhMap;
    case 153: return DecodeReadClock;
    case 154: return DecodeReadKeySize;
    case 160: return DecodeLeReadBufferSize;
    case 161: return DecodeBytes<8>;
    case 178: return DecodeLeReadChannelMap;
    case 180: return DecodeBytes<16>;
    case 181: case 185: return DecodeBytes<8>;
    // Read Enhanced Transmit Power Level, Read LE Host Support and Read Data
    // Block Size have no sender in the stack; their completion hands over
    // the status alone.
    case 128: case 129: case 147: return DecodeStatus;
    default: return nullptr;  // 198: the caller's decoder
    }
}

// ---- Opcode names ----------------------------------------------------------------------------

struct OpcodeName {
    uint16_t opcode;
    const char* name;
};
const OpcodeName kOpcodeNames[] = {
    {0x0401, "ZB_DHCI_INQUIRY_OPCODE"},
    {0x0402, "ZB_DHCI_INQUIRY_CANCEL_OPCODE"},
    {0x0403, "ZB_DHCI_PERIODIC_INQ_MODE_OPCODE"},
    {0x0404, "ZB_DHCI_EXIT_PERIODIC_INQ_MODE_OPCODE"},
    {0x0405, "ZB_DHCI_CREATE_CNCT_OPCODE"},
    {0x0406, "ZB_DHCI_DISC_OPCODE"},
    {0x0407, "ZB_DHCI_ADD_SCO_CNCT_OPCODE"},
    {0x0408, "ZB_DHCI_CANCEL_CREATE_CNCT_OPCODE"},
    {0x0409, "ZB_DHCI_ACCEPT_CNCT_REQ_OPCODE"},
    {0x040A, "ZB_DHCI_REJ_CNCT_REQ_OPCODE"},
    {0x040B, "ZB_DHCI_LINK_KEY_REQ_REPLY_OPCODE"},
    {0x040C, "ZB_DHCI_LINK_KEY_REQ_NEG_REPLY_OPCODE"},
    {0x040D, "ZB_DHCI_PIN_CODE_REQ_REPLY_OPCODE"},
    {0x040E, "ZB_DHCI_PIN_CODE_REQ_NEG_REPLY_OPCODE"},
    {0x040F, "ZB_DHCI_CHANGE_CNCT_PKT_TYPE_OPCODE"},
    {0x0411, "ZB_DHCI_AUTHENT_REQ_OPCODE"},
    {0x0413, "ZB_DHCI_SET_CNCT_ENCRYPTION_OPCODE"},
    {0x0415, "ZB_DHCI_CHANGE_CNCT_LINK_KEY_OPCODE"},
    {0x0417, "ZB_DHCI_MASTER_LINK_KEY_OPCODE"},
    {0x0419, "ZB_DHCI_REMOTE_NAME_REQ_OPCODE"},
    {0x041A, "ZB_DHCI_CANCEL_REMOTE_NAME_REQ_OPCODE"},
    {0x041B, "ZB_DHCI_READ_REMOTE_FEATURE_OPCODE"},
    {0x041C, "ZB_DHCI_READ_REMOTE_EXT_FEATURE_OPCODE"},
    {0x041D, "ZB_DHCI_READ_REMOTE_VER_INFO_OPCODE"},
    {0x041F, "ZB_DHCI_READ_CLOCK_OFFSET_OPCODE"},
    {0x0428, "ZB_DHCI_SETUP_SYNCHRONOUS_CNCT_OPCODE"},
    {0x0429, "ZB_DHCI_ACCEPT_SYNCHRONOUS_CNCT_OPCODE"},
    {0x042A, "ZB_DHCI_REJ_SYNCHRONOUS_CNCT_OPCODE"},
    {0x042B, "ZB_DHCI_IO_CAP_REQ_REPLY_OPCODE"},
    {0x042C, "ZB_DHCI_USER_CONFIRM_REQ_REPLY_OPCODE"},
    {0x042D, "ZB_DHCI_USER_CONFIRM_REQ_NEG_REPLY_OPCODE"},
    {0x042E, "ZB_DHCI_USER_PASSKEY_REQ_REPLY_OPCODE"},
    {0x042F, "ZB_DHCI_USER_PASSKEY_REQ_NEG_REPLY_OPCODE"},
    {0x0430, "ZB_DHCI_REMOTE_OOB_DATA_REQ_REPLY_OPCODE"},
    {0x0433, "ZB_DHCI_REMOTE_OOB_DATA_REQ_NEG_REPLY_OPCODE"},
    {0x0434, "ZB_DHCI_IO_CAP_REQ_NEG_REPLY_OPCODE"},
    {0x043C, "ZB_DHCI_CMD_ID_FLOW_SPEC_MODIFY_OPCODE"},
    {0x0801, "ZB_DHCI_HOLD_MODE_OPCODE"},
    {0x0803, "ZB_DHCI_SNIFF_MODE_OPCODE"},
    {0x0804, "ZB_DHCI_EXIT_SNIFF_MODE_OPCODE"},
    {0x0805, "ZB_DHCI_PARK_MODE_OPCODE"},
    {0x0806, "ZB_DHCI_EXIT_PARK_MODE_OPCODE"},
    {0x0807, "ZB_DHCI_QOS_SETUP_OPCODE"},
    {0x0809, "ZB_DHCI_ROLE_DISCOVERY_OPCODE"},
    {0x080B, "ZB_DHCI_SWITCH_ROLE_OPCODE"},
    {0x080C, "ZB_DHCI_READ_LINKPOLICY_OPCODE"},
    {0x080D, "ZB_DHCI_WRITE_LINKPOLICY_OPCODE"},
    {0x080E, "ZB_DHCI_READ_DEFAULT_LINKPOLICY_OPCODE"},
    {0x080F, "ZB_DHCI_WRITE_DEFAULT_LINKPOLICY_OPCODE"},
    {0x0810, "ZB_DHCI_WRITE_FLOW_SPECIFICATION_OPCODE"},
    {0x0811, "ZB_DHCI_SNIFF_SUBRATING_OPCODE"},
    {0x0C01, "ZB_DHCI_SET_EVT_MASK_OPCODE"},
    {0x0C03, "ZB_DHCI_RESET_OPCODE"},
    {0x0C05, "ZB_DHCI_SET_EVT_FILTER_OPCODE"},
    {0x0C08, "ZB_DHCI_FLUSH_OPCODE"},
    {0x0C09, "ZB_DHCI_READ_PIN_TYPE_OPCODE"},
    {0x0C0A, "ZB_DHCI_WRITE_PIN_TYPE_OPCODE"},
    {0x0C0B, "ZB_DHCI_CREATE_NEW_UNIT_KEY_OPCODE"},
    {0x0C0D, "ZB_DHCI_READ_STORED_LINK_KEY_OPCODE"},
    {0x0C11, "ZB_DHCI_WRITE_STORED_LINK_KEY_OPCODE"},
    {0x0C12, "ZB_DHCI_DELETE_STORED_LINK_KEY_OPCODE"},
    {0x0C13, "ZB_DHCI_CHANGE_LOCAL_NAME_OPCODE"},
    {0x0C14, "ZB_DHCI_READ_LOCAL_NAME_OPCODE"},
    {0x0C15, "ZB_DHCI_READ_CNCT_ACCEPT_TO_OPCODE"},
    {0x0C16, "ZB_DHCI_WRITE_CNCT_ACCEPT_TO_OPCODE"},
    {0x0C17, "ZB_DHCI_READ_PAGE_TIMEOUT_OPCODE"},
    {0x0C18, "ZB_DHCI_WRITE_PAGE_TIMEOUT_OPCODE"},
    {0x0C19, "ZB_DHCI_READ_SCAN_ENABLE_OPCODE"},
    {0x0C1A, "ZB_DHCI_WRITE_SCAN_ENABLE_OPCODE"},
    {0x0C1B, "ZB_DHCI_READ_PAGESCAN_ACTIVITY_OPCODE"},
    {0x0C1C, "ZB_DHCI_WRITE_PAGESCAN_ACT_OPCODE"},
    {0x0C1D, "ZB_DHCI_READ_INQUIRYSCAN_ACT_OPCODE"},
    {0x0C1E, "ZB_DHCI_WRITE_INQUIRYSCAN_ACT_OPCODE"},
    {0x0C1F, "ZB_DHCI_READ_AUTHENT_ENABLE_OPCODE"},
    {0x0C20, "ZB_DHCI_WRITE_AUTHENT_ENABLE_OPCODE"},
    {0x0C21, "ZB_DHCI_READ_ENCRYPTION_MODE_OPCODE"},
    {0x0C22, "ZB_DHCI_WRITE_ENCRYPTION_MODE_OPCODE"},
    {0x0C23, "ZB_DHCI_READ_CLASS_OF_DEVICE_OPCODE"},
    {0x0C24, "ZB_DHCI_WRITE_CLASS_OF_DEVICE_OPCODE"},
    {0x0C25, "ZB_DHCI_READ_VOICE_SETTING_OPCODE"},
    {0x0C26, "ZB_DHCI_WRITE_VOICE_SETTING_OPCODE"},
    {0x0C27, "ZB_DHCI_READ_AUTO_FLUSH_TO_OPCODE"},
    {0x0C28, "ZB_DHCI_WRITE_AUTO_FLUSH_TO_OPCODE"},
    {0x0C29, "ZB_DHCI_READ_NUM_BC_RETRANS_OPCODE"},
    {0x0C2A, "ZB_DHCI_WRITE_NUM_BC_RETRANS_OPCODE"},
    {0x0C2B, "ZB_DHCI_READ_HOLD_MODE_ACT_OPCODE"},
    {0x0C2C, "ZB_DHCI_WRITE_HOLD_MODE_ACT_OPCODE"},
    {0x0C2D, "ZB_DHCI_READ_TX_POWER_LEVEL_OPCODE"},
    {0x0C2E, "ZB_DHCI_READ_SCO_FLOW_CTL_ENA_OPCODE"},
    {0x0C2F, "ZB_DHCI_WRITE_SCO_FLOW_CTL_ENA_OPCODE"},
    {0x0C31, "ZB_DHCI_SET_CNTR_TO_HOST_FLOW_OPCODE"},
    {0x0C33, "ZB_DHCI_HOST_BUFFER_SIZE_OPCODE"},
    {0x0C35, "ZB_DHCI_HOST_NUM_COMPLETED_PKTS_OPCODE"},
    {0x0C36, "ZB_DHCI_READ_LINK_SVISION_TO_OPCODE"},
    {0x0C37, "ZB_DHCI_WRITE_LINK_SVISION_TO_OPCODE"},
    {0x0C38, "ZB_DHCI_READ_NUM_SUPPORTED_IAC_OPCODE"},
    {0x0C39, "ZB_DHCI_READ_CURRENT_IAC_LAP_OPCODE"},
    {0x0C3A, "ZB_DHCI_WRITE_CURRENT_IAC_LAP_OPCODE"},
    {0x0C3B, "ZB_DHCI_READ_PAGESCAN_PRD_MODE_OPCODE"},
    {0x0C3C, "ZB_DHCI_WRITE_PAGESCAN_PRD_MODE_OPCODE"},
    {0x0C3D, "ZB_DHCI_READ_PAGESCAN_MODE_OPCODE"},
    {0x0C3E, "ZB_DHCI_WRITE_PAGESCAN_MODE_OPCODE"},
    {0x0C3F, "ZB_DHCI_SET_AFH_CHAN_CLASS_OPCODE"},
    {0x0C42, "ZB_DHCI_READ_INQUIRY_SCAN_TYPE_OPCODE"},
    {0x0C43, "ZB_DHCI_WRITE_INQUIRY_SCAN_TYPE_OPCODE"},
    {0x0C44, "ZB_DHCI_READ_INQUIRY_MODE_OPCODE"},
    {0x0C45, "ZB_DHCI_WRITE_INQUIRY_MODE_OPCODE"},
    {0x0C46, "ZB_DHCI_READ_PAGESCAN_TYPE_OPCODE"},
    {0x0C47, "ZB_DHCI_WRITE_PAGESCAN_TYPE_OPCODE"},
    {0x0C48, "ZB_DHCI_READ_AFH_CHAN_ASSESS_MODE_OPCODE"},
    {0x0C49, "ZB_DHCI_WRITE_AFH_CHAN_ASSESS_MODE_OPCODE"},
    {0x0C51, "ZB_DHCI_READ_EXT_INQ_RESP_OPCODE"},
    {0x0C52, "ZB_DHCI_WRITE_EXT_INQ_RESP_OPCODE"},
    {0x0C53, "ZB_DHCI_REFRESH_ENCRYPTION_KEY_OPCODE"},
    {0x0C55, "ZB_DHCI_READ_SIMPLE_PAIRING_MODE_OPCODE"},
    {0x0C56, "ZB_DHCI_WRITE_SIMPLE_PAIRING_MODE_OPCODE"},
    {0x0C57, "ZB_DHCI_READ_LOCAL_OOB_DATA_OPCODE"},
    {0x0C58, "ZB_DHCI_READ_INQ_RESP_TX_PWR_OPCODE"},
    {0x0C59, "ZB_DHCI_WRITE_INQ_RESP_TX_PWR_OPCODE"},
    {0x0C60, "ZB_DHCI_SEND_KEY_PRESS_NOTIFY_OPCODE"},
    {0x0C5A, "ZB_DHCI_READ_DEF_ERR_DATA_REPORT_OPCODE"},
    {0x0C5B, "ZB_DHCI_WRITE_DEF_ERR_DATA_REPORT_OPCODE"},
    {0x0C5F, "ZB_DHCI_ENHANCED_FLUSH_OPCODE"},
    {0x0C63, "ZB_DHCI_CMD_ID_SET_EVENT_MASK_PAGE_2_OPCODE"},
    {0x0C66, "ZB_DHCI_CMD_ID_READ_FLOW_CONTROL_MODE_OPCODE"},
    {0x0C67, "ZB_DHCI_CMD_ID_WRITE_FLOW_CONTROL_MODE_OPCODE"},
    {0x0C68, "ZB_DHCI_CMD_ID_READ_ENHANCED_TX_POWER_LEVEL_OPCODE"},
    {0x0C6C, "ZB_DHCI_CMD_ID_READ_LE_HOST_SUPPORTED_OPCODE"},
    {0x0C6D, "ZB_DHCI_CMD_ID_WRITE_LE_HOST_SUPPORTED_OPCODE"},
    {0x0C6E, "ZB_DHCI_CMD_ID_MWS_SET_CHANNEL_PARAMETERS_OPCODE"},
    {0x0C6F, "ZB_DHCI_CMD_ID_MWS_SET_EXTERNAL_FRAME_CONFIG_OPCODE"},
    {0x0C70, "ZB_DHCI_CMD_ID_MWS_SIGNALING_OPCODE"},
    {0x0C71, "ZB_DHCI_CMD_ID_MWS_SET_TRANSPORT_LAYER_OPCODE"},
    {0x0C72, "ZB_DHCI_CMD_ID_MWS_SET_SCAN_FREQ_TABLE_OPCODE"},
    {0x0C79, "ZB_DHCI_CMD_ID_READ_SECURE_CONNECTION_HOST_SUPPORT_OPCODE"},
    {0x0C7A, "ZB_DHCI_CMD_ID_WRITE_SECURE_CONNECTION_HOST_SUPPORT_OPCODE"},
    {0x0C7B, "ZB_DHCI_CMD_ID_READ_AUTHENTICATION_PAYLOAD_TIMEOUT_OPCODE"},
    {0x0C7C, "ZB_DHCI_CMD_ID_WRITE_AUTHENTICATION_PAYLOAD_TIMEOUT_OPCODE"},
    {0x1001, "ZB_DHCI_READ_LOCAL_VER_INFO_OPCODE"},
    {0x1002, "ZB_DHCI_READ_LOCAL_SUP_CMDS_OPCODE"},
    {0x1003, "ZB_DHCI_READ_LOCAL_FEATURES_OPCODE"},
    {0x1004, "ZB_DHCI_READ_LOCAL_EXT_FEATURES_OPCODE"},
    {0x1005, "ZB_DHCI_READ_BUFFER_SIZE_OPCODE"},
    {0x1007, "ZB_DHCI_READ_COUNTRY_CODE_OPCODE"},
    {0x1009, "ZB_DHCI_READ_BD_ADDR_OPCODE"},
    {0x100A, "ZB_DHCI_CMD_ID_READ_DATA_BLOCK_SIZE_OPCODE"},
    {0x1401, "ZB_DHCI_READ_FAILED_CON_CTR_OPCODE"},
    {0x1402, "ZB_DHCI_RESET_FAILED_CON_CTR_OPCODE"},
    {0x1403, "ZB_DHCI_GET_LINK_QUALITY_OPCODE"},
    {0x1405, "ZB_DHCI_READ_RSSI_OPCODE"},
    {0x1406, "ZB_DHCI_READ_AFH_CHAN_MAP_OPCODE"},
    {0x1407, "ZB_DHCI_READ_CLOCK_OPCODE"},
    {0x1408, "ZB_DHCI_CMD_ID_READ_ENCRYPTION_KEY_SIZE_OPCODE"},
    {0x1801, "ZB_DHCI_READ_LOOPBACK_MODE_OPCODE"},
    {0x1802, "ZB_DHCI_WRITE_LOOPBACK_MODE_OPCODE"},
    {0x1803, "ZB_DHCI_ENABLE_DEV_TEST_MODE_OPCODE"},
    {0x2001, "ZB_DHCI_CMD_ID_LE_SET_EVENT_MASK_OPCODE"},
    {0x2002, "ZB_DHCI_CMD_ID_LE_READ_BUFFER_SIZE_OPCODE"},
    {0x2003, "ZB_DHCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES_OPCODE"},
    {0x2005, "ZB_DHCI_CMD_ID_LE_SET_RANDOM_ADDRESS_OPCODE"},
    {0x2006, "ZB_DHCI_CMD_ID_LE_SET_ADVERTISING_PARAMETERS_OPCODE"},
    {0x2007, "ZB_DHCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER_OPCODE"},
    {0x2008, "ZB_DHCI_CMD_ID_LE_SET_ADVERTISING_DATA_OPCODE"},
    {0x2009, "ZB_DHCI_CMD_ID_LE_SET_SCAN_RESPONSE_DATA_OPCODE"},
    {0x200A, "ZB_DHCI_CMD_ID_LE_SET_ADVERTISE_ENABLE_OPCODE"},
    {0x200B, "ZB_DHCI_CMD_ID_LE_SET_SCAN_PARAMETERS_OPCODE"},
    {0x200C, "ZB_DHCI_CMD_ID_LE_SET_SCAN_ENABLE_OPCODE"},
    {0x200D, "ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_OPCODE"},
    {0x200E, "ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_CANCEL_OPCODE"},
    {0x200F, "ZB_DHCI_CMD_ID_LE_READ_WHITE_LIST_SIZE_OPCODE"},
    {0x2010, "ZB_DHCI_CMD_ID_LE_CLEAR_WHITE_LIST_OPCODE"},
    {0x2011, "ZB_DHCI_CMD_ID_LE_ADD_DEVICE_TO_WHITE_LIST_OPCODE"},
    {0x2012, "ZB_DHCI_CMD_ID_LE_REMOVE_DEVICE_FROM_WHITE_LIST_OPCODE"},
    {0x2013, "ZB_DHCI_CMD_ID_LE_CONNECTION_UPDATE_OPCODE"},
    {0x2014, "ZB_DHCI_CMD_ID_LE_SET_HOST_CHANNEL_CLASSIFICATION_OPCODE"},
    {0x2015, "ZB_DHCI_CMD_ID_LE_READ_CHANNEL_MAP_OPCODE"},
    {0x2016, "ZB_DHCI_CMD_ID_LE_READ_REMOTE_USED_FEATURES_OPCODE"},
    {0x2017, "ZB_DHCI_CMD_ID_LE_ENCRYPT_OPCODE"},
    {0x2018, "ZB_DHCI_CMD_ID_LE_RAND_OPCODE"},
    {0x2019, "ZB_DHCI_CMD_ID_LE_START_ENCRYPTION_OPCODE"},
    {0x201A, "ZB_DHCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_REPLY_OPCODE"},
    {0x201B, "ZB_DHCI_CMD_ID_LE_LONG_TERM_KEY_REQUEST_NEG_REPLY_OPCODE"},
    {0x201C, "ZB_DHCI_CMD_ID_LE_READ_SUPPORTED_STATES_OPCODE"},
    {0x201D, "ZB_DHCI_CMD_ID_LE_RECEIVER_TEST_OPCODE"},
    {0x201E, "ZB_DHCI_CMD_ID_LE_TRANSMITTER_TEST_OPCODE"},
    {0x201F, "ZB_DHCI_CMD_ID_LE_TEST_END_OPCODE"},
    {0x2022, "ZB_DHCI_CMD_ID_LE_SET_DATA_LENGTH_OPCODE"},
    {0x2023, "ZB_DHCI_CMD_ID_LE_READ_SUGGESTED_DEFAULT_DATA_LENGTH_OPCODE"},
    {0x2024, "ZB_DHCI_CMD_ID_LE_WRITE_SUGGESTED_DEFAULT_DATA_LENGTH_OPCODE"},
    {0x202F, "ZB_DHCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH_OPCODE"},
    {0x2030, "ZB_DHCI_CMD_ID_LE_READ_PHY_OPCODE"},
    {0x2031, "ZB_DHCI_CMD_ID_LE_SET_DEFAULT_PHY_OPCODE"},
    {0x2032, "ZB_DHCI_CMD_ID_LE_SET_PHY_OPCODE"},
    {0x0000, "ZB_DHCI_NOP_OPCODE"},
    {0x0435, "ZB_DHCI_CMD_ID_CREATE_PHYSICAL_LINK_OPCODE"},
    {0x0436, "ZB_DHCI_CMD_ID_ACCEPT_PHYSICAL_LINK_OPCODE"},
    {0x0437, "ZB_DHCI_CMD_ID_DISCONNECT_PHYSICAL_LINK_OPCODE"},
    {0x0438, "ZB_DHCI_CMD_ID_CREATE_LOGICAL_LINK_OPCODE"},
    {0x0439, "ZB_DHCI_CMD_ID_ACCEPT_LOGICAL_LINK_OPCODE"},
    {0x043A, "ZB_DHCI_CMD_ID_DISCONNECT_LOGICAL_LINK_OPCODE"},
    {0x043B, "ZB_DHCI_CMD_ID_LOGICAL_LINK_CANCEL_OPCODE"},
    {0x0C61, "ZB_DHCI_CMD_ID_READ_LOGICAL_LINK_ACCEPT_TIMEOUT_OPCODE"},
    {0x0C62, "ZB_DHCI_CMD_ID_WRITE_LOGICAL_LINK_ACCEPT_TIMEOUT_OPCODE"},
    {0x0C64, "ZB_DHCI_CMD_ID_READ_LOCATION_DATA_OPCODE"},
    {0x0C65, "ZB_DHCI_CMD_ID_WRITE_LOCATION_DATA_OPCODE"},
    {0x0C69, "ZB_DHCI_CMD_ID_READ_BEST_EFFORT_FLUSH_TIMEOUT_OPCODE"},
    {0x0C6A, "ZB_DHCI_CMD_ID_WRITE_BEST_EFFORT_FLUSH_TIMEOUT_OPCODE"},
    {0x0C6B, "ZB_DHCI_CMD_ID_SHORT_RANGE_MODE_OPCODE"},
    {0x1409, "ZB_DHCI_CMD_ID_READ_LOCAL_AMP_INFO_OPCODE"},
    {0x140A, "ZB_DHCI_CMD_ID_READ_LOCAL_AMP_ASSOC_INFO_OPCODE"},
    {0x140B, "ZB_DHCI_CMD_ID_WRITE_LOCAL_AMP_ASSOC_INFO_OPCODE"},
    {0x1807, "ZB_DHCI_CMD_ID_ENABLE_AMP_RECEIVER_REPORTS_OPCODE"},
    {0x1808, "ZB_DHCI_CMD_ID_AMP_TEST_END_OPCODE"},
    {0x1809, "ZB_DHCI_CMD_ID_AMP_TEST_OPCODE"},
};

// ---- Transmit request ---------------------------------------------------------------------------

struct SendRequest {
    bool active;
    ZB_MBUF* payload;
    uint8_t* packet;
    uint8_t packetType;
    uint16_t handleOrOpcode;
    uint16_t length;
};
SendRequest request = {};

// Copies the payload to dst; a chain shorter than the length leaves zeros
// rather than stale memory in the rest.
void PullPayload(uint8_t* dst) {
    uint16_t got = 0;
    if (request.length > 0 && request.payload != nullptr) got = ZB_MBUF_PullBytes(dst, request.payload, request.length);
    if (got < request.length) std::memset(dst + got, 0, request.length - got);
}

} // namespace

// ---- Sending ---------------------------------------------------------------------------------------

void ZB_HCI_NoCallback(void) {}

bool ZB_HCI_IsInitWhitelisted(uint32_t commandId) { return IsWhitelisted(commandId); }

ZB_HCI_CmdCompleteDecoder ZB_HCI_DecoderForCommand(uint32_t commandId) {
    const ZB_HCI_CMD_DESC* desc = ZB_HCI_GetCmdDesc(commandId);
    if (desc == nullptr) return nullptr;
    switch (desc->decoderKind) {
    case 0: return DecodeStatus;
    case 1: return DecodeU8;
    case 2: return DecodeU16;
    case 3: return DecodeU16U8;
    case 4: return DecodeU16U16;
    case 5: return DecodeU16x4;
    case 6: return DecodeConn;
    case 7: return DecodeConnU8;
    case 8: return DecodeConnU16;
    case 9: return DecodeAddr;
    case 10: return KindTenDecoder(commandId);
    case 11: return DecodeConnS8;
    case 12: return DecodeConnU8U8;
    default:
        ZB_SoftAssert();
        return nullptr;
    }
}

ZB_STATUS ZB_HCI_SendCommand(uint32_t commandId, ZB_HCI_Callback callback, ...) {
    if (!ZB_HCI_IsInitialized()) return ZB_STATUS_NOT_INITIALIZED;
    if (ZB_OS_CoreDumpInProgress()) return BT_CONTROLLER_CORE_DUMP_INPROGRESS;
    if (ZB_HCI_GetState() != ZB_HCI_STATE_READY && ZB_HCI_GetInitOverride() == 0 && !IsWhitelisted(commandId)) {
        return ZB_HCI_DEVICE_NOT_INITIALIZED;
    }
    const ZB_HCI_CMD_DESC* desc = ZB_HCI_GetCmdDesc(commandId);
    if (desc == nullptr) return ZB_HCI_UNKNOWN_CMD_ID;
    if (!ZB_HCI_IsCommandSupported(desc)) return ZB_HCI_UNSUPPORTED_COMMAND;
    if (desc->completesByEvent) ZB_SoftAssert();

    ZB_ByteStream packet = {};
    ZB_HCI_VENDOR_CMD_INFO vendor = {};
    va_list args;
    va_start(args, callback);
    ZB_STATUS status = desc->complexEncoder ? ZB_HCI_EncodeComplexCommand(args, desc, &packet, &vendor)
                                            : ZB_HCI_EncodeCommand(args, desc, &packet, nullptr, nullptr, nullptr);
    va_end(args);
    if (status != ZB_OK) return status;

    ZB_HCI_EXPECTED_EVENT record;
    std::memset(&record, 0, sizeof(record));
    record.opcode = desc->opcode;
    record.commandId = static_cast<uint8_t>(commandId);
    record.eventCode = 14;
    record.complete.callback = callback != nullptr ? callback : ZB_HCI_NoCallback;
    if (commandId == ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH) {
        record.opcode = vendor.opcode;
        record.vendorSubcode = vendor.subcode;
        record.complete.decoder = vendor.decoder != nullptr ? vendor.decoder : DecodeNothing;
    } else {
        record.complete.decoder = ZB_HCI_DecoderForCommand(commandId);
    }

    uint8_t* bytes = ByteStream_GetDataPointer(packet);
    uint16_t length = ByteStream_GetSize(packet);
    if (desc->cached) {
        ZB_STATUS cacheStatus = ZB_HCIParmCache_Store(bytes, length);
        if (cacheStatus != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, cacheStatus, "ZB_HCIParmCache failed %!", cacheStatus);
        }
    }
    return ZB_HCICmdQ_Enqueue(bytes, length, &record);
}

ZB_STATUS ZB_HCI_SendEventCommand(uint32_t commandId, ...) {
    if (!ZB_HCI_IsInitialized()) return ZB_STATUS_NOT_INITIALIZED;
    if (ZB_HCI_GetState() != ZB_HCI_STATE_READY) return ZB_HCI_DEVICE_NOT_INITIALIZED;
    if (ZB_OS_CoreDumpInProgress()) return BT_CONTROLLER_CORE_DUMP_INPROGRESS;
    const ZB_HCI_CMD_DESC* desc = ZB_HCI_GetCmdDesc(commandId);
    if (desc == nullptr) return ZB_HCI_UNKNOWN_CMD_ID;
    if (!ZB_HCI_IsCommandSupported(desc)) return ZB_HCI_UNSUPPORTED_COMMAND;
    if (!desc->completesByEvent) ZB_SoftAssert();

    ZB_ByteStream packet = {};
    ZB_HCI_CONNECTION* matchRecord = nullptr;
    uint8_t matchAddr[6] = {};
    uint8_t matchTypedAddr[7] = {};
    va_list args;
    va_start(args, commandId);
    ZB_STATUS status = desc->complexEncoder
                           ? ZB_HCI_EncodeComplexCommand(args, desc, &packet, nullptr)
                           : ZB_HCI_EncodeCommand(args, desc, &packet, &matchRecord, matchAddr, matchTypedAddr);
    va_end(args);
    if (status != ZB_OK) return status;

    ZB_HCI_EXPECTED_EVENT record;
    std::memset(&record, 0, sizeof(record));
    record.opcode = desc->opcode;
    record.commandId = static_cast<uint8_t>(commandId);
    record.eventCode = 15;
    // The synchronous link's completion names the peer, not the ACL handle.
    if ((desc->opcode == ZB_DHCI_SETUP_SYNCHRONOUS_CNCT_OPCODE || desc->opcode == ZB_DHCI_ADD_SCO_CNCT_OPCODE) &&
        matchRecord != nullptr) {
        std::memcpy(matchAddr, matchRecord->acl.addr, 6);
    }
    switch (desc->matchKind) {
    case ZB_HCI_MATCH_LE_TYPED_ADDR:
        if (desc->opcode != ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_OPCODE) ZB_SoftAssert();
        std::memcpy(record.matchTypedAddr, matchTypedAddr, 7);
        break;
    case ZB_HCI_MATCH_ADDR:
        std::memcpy(record.matchAddr, matchAddr, 6);
        break;
    case ZB_HCI_MATCH_HANDLE:
        if (matchRecord != nullptr) {
            record.matchHandle = matchRecord->lmHandle;
        } else {
            ZB_SoftAssert();
        }
        break;
    default:
        break;
    }
    return ZB_HCICmdQ_Enqueue(ByteStream_GetDataPointer(packet), ByteStream_GetSize(packet), &record);
}

// ---- Supported-commands bitmap ------------------------------------------------------------------------

void ZB_HCI_InitCommandMask(void) {
    std::memset(commandMask, 0, sizeof(commandMask));
    std::memcpy(commandMask, kInitialCommandMask, sizeof(kInitialCommandMask));
}

void ZB_HCI_SetCommandMaskBit(uint16_t supportedBit, bool on) {
    uint8_t octet = static_cast<uint8_t>(supportedBit >> 8);
    uint8_t mask = static_cast<uint8_t>(supportedBit);
    if (octet >= ZB_HCI_COMMAND_MASK_OCTETS) return;
    if (on) {
        commandMask[octet] |= mask;
    } else {
        commandMask[octet] &= static_cast<uint8_t>(~mask);
    }
}

void ZB_HCI_CommandMaskApplyHciVersion(uint8_t hciVersion) {
    ZB_HCI_SetCommandMaskBit(kReadLocalSupportedCommandsBit, hciVersion >= 2);
}

const uint8_t* ZB_HCI_GetCommandMask(void) { return commandMask; }

bool ZB_HCI_IsCommandSupported(const ZB_HCI_CMD_DESC* desc) {
    uint8_t octet = static_cast<uint8_t>(desc->supportedBit >> 8);
    if (octet >= ZB_HCI_COMMAND_MASK_OCTETS) return false;
    return (commandMask[octet] & static_cast<uint8_t>(desc->supportedBit)) != 0;
}

bool ZB_HCI_ControllerHasCommand(uint32_t commandId) {
    const ZB_HCI_CMD_DESC* desc = ZB_HCI_GetCmdDesc(commandId);
    return desc != nullptr && ZB_HCI_IsCommandSupported(desc);
}

bool ZB_HCI_IsMissingCommand(ZB_STATUS status) {
    return status == ZB_HCI_UNSUPPORTED_COMMAND || status == ZB_HCIERR_UNKNOWN_HCI_COMMAND;
}

bool ZB_HCI_PassOverMissing(ZB_STATUS status, ZB_MODULE_ID module, const char* command) {
    if (!ZB_HCI_IsMissingCommand(status)) return false;
    ZB_LOG(ZB_LOG_DEFAULT, module, status, "%s not supported by the controller, skipped", command);
    return true;
}

// ---- Errors and names ---------------------------------------------------------------------------------

ZB_STATUS ZB_HCI_ErrorToStatus(uint8_t hciError) {
    if (hciError == 0) return ZB_OK;
    if (hciError > 63 || hciError == 0x2B || hciError == 0x31 || hciError == 0x33) return ZB_HCIERR_UNKNOWN_ERROR;
    return static_cast<ZB_STATUS>(700 + hciError);
}

const char* ZB_HCI_OpcodeName(uint16_t opcode) {
    for (const OpcodeName& entry : kOpcodeNames) {
        if (entry.opcode == opcode) return entry.name;
    }
    if (opcode >= 0xFC00) return "ZB_DHCI_VENDOR_OPCODE";
    if ((opcode & 0xFC00) == 0xF800) return "ZB_DHCI_BLUETOOTH_LOGO_TEST_OPCODE";
    return "Unknown";
}

bool ZB_HCI_IsPassThroughActive(void) { return false; }

// ---- Per-command wrappers ------------------------------------------------------------------------------

ZB_STATUS ZB_HCI_ChangeConnectionPacketType(ZB_HCI_CONNECTION* connection, uint16_t packetTypes) {
    return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CHANGE_CNCT_PKT_TYPE, connection, unsigned{packetTypes});
}

ZB_STATUS ZB_HCI_SetEventFilter(ZB_HCI_StatusCallback callback, uint8_t filterType, uint8_t conditionType,
                                uint8_t conditionLength, const uint8_t* condition) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_SET_EVT_FILTER, ZB_HCI_CB(callback), unsigned{filterType},
                              unsigned{conditionType}, unsigned{conditionLength}, condition);
}

ZB_STATUS ZB_HCI_WriteLocalName(ZB_HCI_StatusCallback callback, const char* name) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_CHANGE_LOCAL_NAME, ZB_HCI_CB(callback), name);
}

ZB_STATUS ZB_HCI_ReadLocalName(ZB_HCI_TextCallback callback) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_LOCAL_NAME, ZB_HCI_CB(callback));
}

ZB_STATUS ZB_HCI_WritePageTimeout(ZB_HCI_StatusCallback callback, uint16_t timeoutSlots) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT, ZB_HCI_CB(callback), unsigned{timeoutSlots});
}

ZB_STATUS ZB_HCI_ReadRSSI(ZB_HCI_ConnValueCallback callback, ZB_HCI_CONNECTION* connection) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_RSSI, ZB_HCI_CB(callback), connection);
}

ZB_STATUS ZB_HCI_CreateConnectionCancel(ZB_HCI_AddrCallback callback, const uint8_t* address) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_CANCEL_CREATE_CNCT, ZB_HCI_CB(callback), address);
}

ZB_STATUS ZB_HCI_SetAfhHostChannelClassification(ZB_HCI_StatusCallback callback, const uint8_t* map10) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_SET_AFH_CHAN_CLASS, ZB_HCI_CB(callback), map10);
}

ZB_STATUS ZB_HCI_ReadAfhChannelMap(ZB_HCI_AfhMapCallback callback, ZB_HCI_CONNECTION* connection) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_AFH_CHAN_MAP, ZB_HCI_CB(callback), connection);
}

ZB_STATUS ZB_HCI_ReadClock(ZB_HCI_ClockCallback callback, const uint8_t* address, uint8_t whichClock) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS status = aclFromAddress(address, &acl);
    if (status != ZB_OK) return status;
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_CLOCK, ZB_HCI_CB(callback), acl, unsigned{whichClock});
}

ZB_STATUS ZB_HCI_ReadEncryptionKeySize(ZB_HCI_KeySizeCallback callback, const uint8_t* address) {
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_HCI_CONNECTION* acl = nullptr;
    ZB_STATUS status = aclFromAddress(address, &acl);
    if (status != ZB_OK) return status;
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_ENCRYPTION_KEY_SIZE, ZB_HCI_CB(callback), acl);
}

ZB_STATUS ZB_HCI_SendVendorPassThrough(uint16_t opcode, uint8_t paramLength, const uint8_t* params,
                                       ZB_HCI_Callback callback, ZB_HCI_CmdCompleteDecoder decoder) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH, callback, unsigned{opcode}, unsigned{paramLength},
                              params, decoder);
}

ZB_STATUS ZB_HCI_Reset(ZB_HCI_StatusCallback callback) {
    if (ZB_HCI_GetState() != ZB_HCI_STATE_CREATED) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_ALREADY_INITIALIZED, "ZB_HCI_Reset(), HCI already initialized");
    }
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_RESET, ZB_HCI_CB(callback));
}

ZB_STATUS ZB_HCI_WriteEIR(ZB_HCI_StatusCallback callback, uint8_t fecRequired, const uint8_t* eir240) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_EXT_INQ_RESP, ZB_HCI_CB(callback), unsigned{fecRequired}, eir240);
}

ZB_STATUS ZB_HCI_SetMwsChannelParameters(ZB_HCI_StatusCallback callback, uint8_t length, const uint8_t* bytes) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_MWS_SET_CHANNEL_PARAMETERS, ZB_HCI_CB(callback), unsigned{length}, bytes);
}

ZB_STATUS ZB_HCI_SetExternalFrameConfiguration(ZB_HCI_StatusCallback callback, uint8_t length, const uint8_t* bytes) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_MWS_SET_EXTERNAL_FRAME_CONFIG, ZB_HCI_CB(callback), unsigned{length},
                              bytes);
}

ZB_STATUS ZB_HCI_SetMwsSignaling(ZB_HCI_StatusCallback callback, uint8_t length, const uint8_t* bytes) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_MWS_SIGNALING, ZB_HCI_CB(callback), unsigned{length}, bytes);
}

ZB_STATUS ZB_HCI_SetMwsScanFrequencyTable(ZB_HCI_StatusCallback callback, uint8_t paramLength, uint8_t count,
                                          const uint16_t* low, const uint16_t* high) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_MWS_SET_SCAN_FREQ_TABLE, ZB_HCI_CB(callback), unsigned{paramLength},
                              unsigned{count}, low, high);
}

ZB_STATUS ZB_HCI_ReadTransmitPowerLevel(ZB_HCI_ConnValueCallback callback, ZB_HCI_CONNECTION* connection,
                                        uint8_t type) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_TX_POWER_LEVEL, ZB_HCI_CB(callback), connection, unsigned{type});
}

ZB_STATUS ZB_HCI_LeReceiverTest(ZB_HCI_StatusCallback callback, uint8_t channel) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_RECEIVER_TEST, ZB_HCI_CB(callback), unsigned{channel});
}

ZB_STATUS ZB_HCI_LeTransmitterTest(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t length, uint8_t payload) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_TRANSMITTER_TEST, ZB_HCI_CB(callback), unsigned{channel},
                              unsigned{length}, unsigned{payload});
}

ZB_STATUS ZB_HCI_LeEnhancedReceiverTest(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t phy,
                                        uint8_t modulationIndex) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_ENHANCED_RECEIVER_TEST, ZB_HCI_CB(callback), unsigned{channel},
                              unsigned{phy}, unsigned{modulationIndex});
}

ZB_STATUS ZB_HCI_LeEnhancedTransmitterTest(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t length,
                                           uint8_t payload, uint8_t phy) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_ENHANCED_TRANSMITTER_TEST, ZB_HCI_CB(callback), unsigned{channel},
                              unsigned{length}, unsigned{payload}, unsigned{phy});
}

ZB_STATUS ZB_HCI_EnableDeviceUnderTestMode(ZB_HCI_StatusCallback callback) {
    return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_ENABLE_DEV_TEST_MODE, ZB_HCI_CB(callback));
}

// ---- Transmit request to the transport ----------------------------------------------------------------

ZB_STATUS ZB_HCIIfc_Send_Req(uint8_t packetType, uint16_t handleOrOpcode, ZB_MBUF* payload, uint16_t length) {
    if (length > 0 && (payload == nullptr || payload->totalLen < length)) ZB_SoftAssert();
    request = SendRequest{true, payload, nullptr, packetType, handleOrOpcode, length};
    ZB_STATUS status = ZB_Transport_SendRequest(packetType, handleOrOpcode, length);
    ZB_Free(request.packet);
    request = SendRequest{};
    return status;
}

uint8_t* ZB_HciIfc_GetPacket(void) {
    if (!request.active) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "ZB_HciIfc_GetPacket: ZB_HCIIfc_Send_Req not in progress");
        return nullptr;
    }
    // A second call hands out the same packet: the payload was pulled already.
    if (request.packet != nullptr) return request.packet;
    auto* packet = static_cast<uint8_t*>(ZB_Malloc(request.length + 5u));
    if (packet == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "ZB_HciIfc_GetPacket: could not allocate packet buffer");
        return nullptr;
    }
    packet[0] = request.packetType;
    packet[1] = static_cast<uint8_t>(request.handleOrOpcode);
    packet[2] = static_cast<uint8_t>(request.handleOrOpcode >> 8);
    packet[3] = static_cast<uint8_t>(request.length);
    uint8_t* payload = packet + 4;
    if (request.packetType == ZB_HCI_PKT_ACL) {
        packet[4] = static_cast<uint8_t>(request.length >> 8);
        payload = packet + 5;
    }
    PullPayload(payload);
    HciTrace_PacketSent(request.handleOrOpcode, payload, request.length, request.packetType);
    request.packet = packet;
    return packet;
}

void ZB_HciIfc_CopyPayload(uint8_t* destination) {
    if (!request.active) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "ZB_HciIfc_CopyPayload: ZB_HCIIfc_Send_Req not in progress");
        return;
    }
    PullPayload(destination);
    HciTrace_PacketSent(request.handleOrOpcode, destination, request.length, request.packetType);
}

ZB_STATUS ZB_HCI_SetAclPacketSizeLimit(uint32_t large) {
    return ZB_Transport_SendRequest(ZB_HCI_PKT_ACL_SIZE_LIMIT, (large & 1u) ? 496 : 240, 0);
}
