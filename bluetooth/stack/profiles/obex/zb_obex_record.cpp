// The service record shape every OBEX server on an RFCOMM channel shares.
#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace {

// Builds the SDP attributes of an OBEX service in a record the caller owns, out of small UUID,
// integer and sequence elements. ZB_OBEX_InitServiceRecord has to run first, since it clears the
// record and sets three attributes; ZB_OBEX_AddRecordByte then appends one-byte attributes after
// them.
constexpr ZB_DataElement uuid16(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, v); }
constexpr ZB_DataElement sequence(const ZB_DataElement* e, uint16_t n) { return ZB_DataElement_List(ZB_DATAELEM_SEQ, e, n); }

} // namespace

void ZB_OBEX_InitServiceRecord(ZB_OBEX_SERVICE_RECORD* r, uint16_t serviceClass, uint8_t channel, uint16_t profile,
                               uint16_t version) {
    *r = ZB_OBEX_SERVICE_RECORD{};
    r->classes[0] = uuid16(serviceClass);
    r->l2cap[0] = uuid16(0x0100);
    r->rfcomm[0] = uuid16(0x0003);
    r->rfcomm[1] = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, channel);
    r->obex[0] = uuid16(0x0008);
    // The protocol list runs from the lowest layer up: L2CAP (0x0100), RFCOMM (0x0003) with the
    // channel number, then OBEX (0x0008).
    r->protocols[0] = sequence(r->l2cap, 1);
    r->protocols[1] = sequence(r->rfcomm, 2);
    r->protocols[2] = sequence(r->obex, 1);
    r->profile[0] = uuid16(profile);
    r->profile[1] = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, version);
    r->profiles[0] = sequence(r->profile, 2);
    r->attributes[0] = {0x0001, sequence(r->classes, 1)};
    r->attributes[1] = {0x0004, sequence(r->protocols, 3)};
    r->attributes[2] = {0x0009, sequence(r->profiles, 1)};
    r->count = 3;
}

ZB_STATUS ZB_OBEX_AddRecordByte(ZB_OBEX_SERVICE_RECORD* r, uint16_t id, uint8_t value) {
    // A full array leaves the record unchanged; after initialisation the first added byte lands in
    // entry 3.
    if (r->count >= sizeof r->attributes / sizeof r->attributes[0]) return ZB_STATUS_NO_RESOURCES;
    r->attributes[r->count++] = {id, ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, value)};
    return ZB_OK;
}
