// The first family's command builders and its template. Each builder writes
// its parameter bytes into the layer's command stream and hands them over
// with the completion parser that decodes the controller's answer.
#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"

#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

// OCFs.
constexpr uint16_t kOcfControllerSettings = 0xE2;

// Sub-operations of the controller settings group (OCF 0xE2).
constexpr uint32_t kSettingsIgnoreFec = 7;

ZB_STATUS send(uint16_t ocf, ZB_ByteStream& bs, ZB_HCI_Callback callback, ZB_HCI_CmdCompleteDecoder parser) {
    return ZB_VSC_SendCommand(ocf, ByteStream_GetDataPointer(bs), static_cast<uint8_t>(ByteStream_GetPos(bs)),
                              callback, parser);
}

void putReserved(ZB_ByteStream& bs, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) ByteStream_PutUINT8(bs, 0);
}

void putHandle(ZB_ByteStream& bs, const ZB_HCI_CONNECTION* connection) {
    ByteStream_PutUINT16_LE(bs, connection != nullptr ? connection->lmHandle : ZB_HCI_NO_HANDLE);
}

// ---- Controller settings group -------------------------------------------------------------

ZB_STATUS bcmIgnoreFec(uint8_t value, ZB_HCI_CONNECTION* acl, BT_VSC_StatusCb cb) {
    ZB_ByteStream bs;
    if (ZB_STATUS s = ZB_VSC_CreateCommand(&bs); s != ZB_OK) return s;
    ByteStream_PutUINT32_LE(bs, kSettingsIgnoreFec);
    ByteStream_PutUINT8(bs, value);
    putReserved(bs, 3);
    putHandle(bs, acl);
    putReserved(bs, 2);
    return send(kOcfControllerSettings, bs, ZB_HCI_CB(cb), ZB_VSC_BcmStatusComplete);
}

ZB_VSC_FUNCTIONS_TABLE makeTemplate() {
    ZB_VSC_FUNCTIONS_TABLE t = {};
    t.IgnoreFec = bcmIgnoreFec;
    return t;
}

} // namespace

const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_BcmTemplate = makeTemplate();
