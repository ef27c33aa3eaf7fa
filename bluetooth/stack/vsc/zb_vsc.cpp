// The vendor command layer: chipset selection, the operations table, the
// single command buffer with its hand-over to HCI, and the vendor event path.
// Everything runs under the stack lock; the busy flag only guards against
// re-entry while a command is being handed over.
#include "bluetooth/stack/vsc/vsc.h"

#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

ZB_VSC_FUNCTIONS_TABLE ZB_VSC_FUNCTIONS = {};

namespace {

uint32_t gChipsetId = 0;
uint8_t gCommandBuffer[ZB_VSC_COMMAND_BUFFER_SIZE];
uint32_t gBusy = 0;
ZB_VSC_EventParser gEventHook = nullptr;
ZB_VSC_EVENT_CALLBACKS gHandlers = {};

bool firstFamily(uint32_t id) { return id <= ZB_VSC_FIRST_FAMILY_LAST; }
bool secondFamily(uint32_t id) { return id >= ZB_VSC_SECOND_FAMILY_FIRST && id <= ZB_VSC_SECOND_FAMILY_LAST; }

void logInvalidChipset(uint32_t id) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_STATUS_INVALID_PARAMETERS, "Invalid chipset %d", id);
}

} // namespace

bool ZB_VSC_SlotFilled(const ZB_VSC_FUNCTIONS_TABLE* table, size_t slot) {
    if (table == nullptr || slot >= ZB_VSC_SLOT_COUNT) return false;
    void (*slots[ZB_VSC_SLOT_COUNT])();
    std::memcpy(slots, table, sizeof slots);
    return slots[slot] != nullptr;
}

void ZB_VSC_SelectChipset(uint32_t chipsetId, const ZB_VSC_EVENT_CALLBACKS* callbacks) {
    gChipsetId = chipsetId;
    if (firstFamily(chipsetId)) {
        ZB_VSC_BcmFillTable(&ZB_VSC_FUNCTIONS);
        ZB_VSC_BcmInstallEventHook(&gEventHook, callbacks);
    } else if (secondFamily(chipsetId)) {
        ZB_VSC_QmxFillTable(&ZB_VSC_FUNCTIONS);
        ZB_VSC_QmxInstallEventHook(&gEventHook, callbacks);
    } else {
        logInvalidChipset(chipsetId);
    }
}

ZB_STATUS ZB_VSC_Init(uint32_t chipsetId, const ZB_VSC_EVENT_CALLBACKS* callbacks) {
    ZB_VSC_SelectChipset(chipsetId, callbacks);
    gBusy = 0;
    // New ACLHDR links get their packet type and proprietary features here.
    static const ZB_DEVMGR_HDR_VENDOR_OPS kHdrOps = {BT_VSC_HdrChangeConnPktType, BT_VSC_ReadPropRemoteFeatures};
    ZB_DEVMGR_SetHdrVendorOps(&kHdrOps);
    // The security manager handles some chipsets' pairing quirks.
    ZB_SECMGR_SetChipsetQuery(ZB_VSC_GetChipsetId);
    const ZB_STATUS status = ZB_DEVMGR_RegisterVendorEventCallback(ZB_VSC_VendorEventCallback, nullptr);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "Failed to register vsevent %!", status);
    return status;
}

uint32_t ZB_VSC_GetChipsetId(void) { return gChipsetId; }
uint32_t ZB_VSC_CurrentChipset(void) { return gChipsetId; }

void ZB_VSC_SetTransportSwitchHandler(void (*handler)(uint16_t handle, uint8_t error)) {
    gHandlers.transportSwitchResultCb = handler;
    if (firstFamily(gChipsetId)) {
        ZB_VSC_BcmSetHandlerRecord(&gHandlers);
    } else if (secondFamily(gChipsetId)) {
        ZB_VSC_QmxSetHandlerRecord(&gHandlers);
    } else {
        logInvalidChipset(gChipsetId);
    }
}

void ZB_VSC_LogFailedCommandStatus(ZB_STATUS status, uint16_t opcode, uint8_t subcode) {
    if (status == ZB_OK) return;
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "status %!, opcode 0x%x, subOpcode %x, myopcode %x", status,
           unsigned{opcode}, unsigned{subcode}, unsigned(opcode & 0x3FF));
}

bool ZB_VSC_Readable(const ZB_ByteStream* bs, uint16_t n) {
    return bs != nullptr && bs->__RWFlag == BYTESTREAM_READ && ByteStream_NumReadBytesAvail(*bs) >= n;
}

const uint8_t* ZB_VSC_ReadPointer(const ZB_ByteStream* bs) {
    return ByteStream_GetDataPointer(*bs) + ByteStream_GetPos(*bs);
}

void ZB_VSC_DropShortEvent(unsigned code, const ZB_ByteStream* bs) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_HCI_BAD_EVENT_PARM_LEN, "Short vendor event 0x%x, %d bytes left", code,
           bs != nullptr ? ByteStream_NumReadBytesAvail(*bs) : 0);
}

void ZB_VSC_DeliverTransportSwitch(const ZB_VSC_EVENT_CALLBACKS& handlers, const ZB_VSC_EVENT_CALLBACKS& callbacks,
                                   uint16_t handle, uint8_t error) {
    if (handlers.transportSwitchResultCb != nullptr) handlers.transportSwitchResultCb(handle, error);
    if (error != 0 && callbacks.transportSwitchResultCb != nullptr) callbacks.transportSwitchResultCb(handle, error);
}

void ZB_VSC_SetEventHook(ZB_VSC_EventParser parser) { gEventHook = parser; }

ZB_STATUS ZB_VSC_CreateCommand(ZB_ByteStream* stream) {
    if (gBusy != 0) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, BT_VSC_SEND_INPROGRESS_ERROR, "VSC state %d, can not create command",
               gBusy);
        return BT_VSC_SEND_INPROGRESS_ERROR;
    }
    if (stream == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ByteStream_Init(*stream, gCommandBuffer, sizeof gCommandBuffer);
    ByteStream_Open(*stream, BYTESTREAM_WRITE);
    return ZB_OK;
}

ZB_STATUS ZB_VSC_SendCommand(uint16_t ocf, const uint8_t* params, uint8_t length, ZB_HCI_Callback callback,
                             ZB_HCI_CmdCompleteDecoder parser) {
    if (gBusy != 0) ZB_SoftAssert();
    const uint16_t opcode = static_cast<uint16_t>(ocf | 0xFC00);
    if (params == nullptr && length != 0) ZB_SoftAssert();
    gBusy = 1;
    // HCI copies the parameters before it returns, so the buffer is free
    // again afterwards whether or not the command was accepted.
    const ZB_STATUS status = ZB_HCI_SendVendorPassThrough(opcode, length, params, callback, parser);
    gBusy = 0;
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, status, "ZB_HCI_VendorCmd failed %d", status);
    }
    return status;
}

void ZB_VSC_VendorEventCallback(const uint8_t* event, uint16_t length, void*) {
    if (length == 0) return;
    if (event == nullptr || length < 2) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_VSC, ZB_STATUS_DATA_ERROR, "Short vendor event, %d bytes", length);
        return;
    }
    ZB_ByteStream bs;
    ByteStream_Init(bs, const_cast<uint8_t*>(event), length);
    ByteStream_Open(bs, BYTESTREAM_READ);
    const uint8_t code = ByteStream_GetUINT8(bs);
    const uint8_t paramLength = ByteStream_GetUINT8(bs);
    if (length - 2 != paramLength) ZB_SoftAssert();
    switch (code) {
    case 0x0E:
        if (paramLength < 4) ZB_SoftAssert();
        break;
    case 0x0F:
        if (paramLength != 4) ZB_SoftAssert();
        break;
    case 0xFF:
        if (paramLength == 0) ZB_SoftAssert();
        // The parser reads only what the event really holds.
        if (gEventHook != nullptr) gEventHook(&bs);
        break;
    default:
        break;
    }
    ByteStream_Close(bs);
}
