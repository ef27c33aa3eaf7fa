#include "bluetooth/stack/sdp/tests/sdp_test_support.h"

#include "bluetooth/stack/support/support.h"

namespace sdp_test {

ZB_DataElement Uint(uint16_t size, uint32_t value) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UINT;
    e.size = size;
    e.value.u32 = value;
    return e;
}

ZB_DataElement Uuid16(uint16_t value) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 2;
    e.value.u32 = value;
    return e;
}

ZB_DataElement Uuid32(uint32_t value) {
    ZB_DataElement e = Uuid16(0);
    e.size = 4;
    e.value.u32 = value;
    return e;
}

ZB_DataElement Text(const std::string& text) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_TEXT;
    e.size = static_cast<uint16_t>(text.size());
    e.value.text = text.data();
    return e;
}

ZB_DataElement Seq(const ZB_DataElement* children, uint16_t count) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_SEQ;
    e.size = count;
    e.value.elements = children;
    return e;
}

Bytes Marshal(const ZB_DataElement& e) {
    Bytes out(4096);
    ZB_ByteStream bs{};
    ByteStream_Init(bs, out.data(), static_cast<uint16_t>(out.size()));
    ByteStream_Open(bs, BYTESTREAM_WRITE);
    bool whole = ZB_DataElement_Marshal(&bs, &e);
    out.resize(whole ? ByteStream_GetPos(bs) : 0);
    return out;
}

Bytes MarshalInParts(const ZB_DataElement& e, uint16_t part) {
    Bytes out;
    uint16_t done = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        Bytes chunk(part);
        ZB_ByteStream bs{};
        ByteStream_Init(bs, chunk.data(), part);
        ByteStream_Open(bs, BYTESTREAM_WRITE);
        uint16_t skip = done;
        bool ended = ZB_DataElement_MarshalContinue(&bs, &skip, &e);
        out.insert(out.end(), chunk.begin(), chunk.begin() + ByteStream_GetPos(bs));
        done = static_cast<uint16_t>(done + ByteStream_GetPos(bs));
        if (ended) break;
    }
    return out;
}

ZB_STATUS Unmarshal(const Bytes& bytes, ZB_DataElement* e) {
    Bytes copy = bytes;
    copy.push_back(0xEE); // ByteStream_Init refuses an empty buffer; the size excludes it
    ZB_ByteStream bs{};
    ByteStream_Init(bs, copy.data(), static_cast<uint16_t>(copy.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetSize(bs, static_cast<uint16_t>(bytes.size()));
    return ZB_DataElement_Unmarshal(&bs, e);
}

namespace {
std::string dump(ZB_STATUS (*fn)(ZB_VarString*, const ZB_DataElement*, uint32_t), const ZB_DataElement& e,
                 uint32_t indent) {
    ZB_VarString vs{};
    ZB_VarString_Alloc(&vs, 16);
    fn(&vs, &e, indent);
    std::string text = ZB_VarString_GetString(&vs);
    ZB_VarString_Free(&vs);
    return text;
}
} // namespace

std::string DumpXml(const ZB_DataElement& e, uint32_t indent) { return dump(ZB_DataElement_DumpXml, e, indent); }
std::string DumpLines(const ZB_DataElement& e, uint32_t indent) { return dump(ZB_DataElement_DumpLines, e, indent); }

} // namespace sdp_test
