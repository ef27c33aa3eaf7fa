// What the families' command builders share: the build steps around the
// layer's command stream, and the field writers.
#pragma once

#include "bluetooth/stack/vsc/vsc.h"

namespace zb_vsc_builder {

using Stream = ZB_ByteStream;

// Every builder: take the command stream, write the fields, hand it over
// with the completion that decodes the answer.
template <typename Cb, typename Fill>
ZB_STATUS build(uint16_t ocf, Cb cb, ZB_HCI_CmdCompleteDecoder parser, Fill fill) {
    Stream bs;
    if (ZB_STATUS s = ZB_VSC_CreateCommand(&bs); s != ZB_OK) return s;
    fill(bs);
    return ZB_VSC_SendCommand(ocf, ByteStream_GetDataPointer(bs), static_cast<uint8_t>(ByteStream_GetPos(bs)),
                              ZB_HCI_CB(cb), parser);
}

inline void u8(Stream& bs, uint32_t v) { ByteStream_PutUINT8(bs, static_cast<uint8_t>(v)); }
inline void u16(Stream& bs, uint32_t v) { ByteStream_PutUINT16_LE(bs, static_cast<uint16_t>(v)); }
inline void u32(Stream& bs, uint32_t v) { ByteStream_PutUINT32_LE(bs, v); }
inline void rsv(Stream& bs, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) ByteStream_PutUINT8(bs, 0);
}
inline void handle(Stream& bs, const ZB_HCI_CONNECTION* c) { u16(bs, c != nullptr ? c->lmHandle : ZB_HCI_NO_HANDLE); }
inline void address(Stream& bs, const uint8_t* a) { ByteStream_PutBdAddr(bs, a); }
inline void raw(Stream& bs, const uint8_t* p, uint16_t n) {
    if (n > 0) ByteStream_PutBytes(bs, p, n);
}
// The caller's bytes, then zeros up to `width`.
inline void filled(Stream& bs, const uint8_t* p, uint8_t n, uint8_t width) {
    raw(bs, p, n);
    rsv(bs, static_cast<uint16_t>(width - n));
}
inline void mask(Stream& bs, uint8_t n) {
    for (uint8_t i = 0; i < n; ++i) ByteStream_PutUINT8(bs, 0xFF);
}
// A typed address: its type byte, then the address reversed.
inline void typedAddress(Stream& bs, const uint8_t* typed) {
    u8(bs, typed[0]);
    address(bs, typed + 1);
}

// The instance, the counted length and the 31-byte data field. Only the
// counted bytes are taken from the caller and the rest are zeros, so a
// short buffer is never read past.
inline constexpr uint8_t kAdvDataWidth = 31;
inline void advertisingData(Stream& bs, uint8_t instance, uint8_t length, const uint8_t* data) {
    const uint8_t counted = length < kAdvDataWidth ? length : kAdvDataWidth;
    u8(bs, instance);
    u8(bs, counted);
    filled(bs, data, data != nullptr ? counted : 0, kAdvDataWidth);
}
// The multi-advertising commands, the same layout on both families.
inline void advertisingParams(Stream& bs, uint8_t instance, uint16_t minInterval, uint16_t maxInterval, uint8_t type,
                              uint8_t channelMap, uint8_t filterPolicy) {
    u8(bs, instance);
    u16(bs, minInterval);
    u16(bs, maxInterval);
    u8(bs, type);
    u8(bs, channelMap);
    u8(bs, filterPolicy);
}
inline void advertisingEnable(Stream& bs, uint8_t instance, uint8_t enable, uint32_t value, uint8_t byte) {
    u8(bs, instance);
    u8(bs, enable);
    u32(bs, value);
    u8(bs, byte);
}
inline void advertisingAddress(Stream& bs, uint8_t instance, const uint8_t* typed) {
    u8(bs, instance);
    typedAddress(bs, typed);
}

} // namespace zb_vsc_builder
