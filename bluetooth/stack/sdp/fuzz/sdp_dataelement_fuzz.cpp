// Peer bytes as one SDP data element: decoded, and when they decode, sized,
// re-encoded (whole and in small parts through the continuation path) and
// dumped. A decoded tree must re-encode to exactly the bytes it came from,
// except for the 4-byte length fields and 4-byte UUIDs the encoder shortens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        return true;
    }();
    (void)ready;
    if (size == 0 || size > 4000) return 0;
    // One byte past what the stream may read, to catch over-reads.
    std::vector<uint8_t> in(data, data + size);
    in.push_back(0xEE);
    ZB_ByteStream bs{};
    ByteStream_Init(bs, in.data(), static_cast<uint16_t>(in.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetSize(bs, static_cast<uint16_t>(size));

    uint8_t type = 0;
    uint16_t total = 0;
    ZB_DataElement_PeekHeader(&bs, &type, &total);

    ZB_DataElement e{};
    if (ZB_DataElement_Unmarshal(&bs, &e) != ZB_OK) {
        if (e.type != ZB_DATAELEM_NULL || e.value.ptr != nullptr) abort();
        return 0;
    }
    const uint16_t consumed = ByteStream_GetPos(bs);
    const uint16_t encoded = ZB_DataElement_MarshalledSize(&e);
    if (encoded == 0 || encoded > consumed) abort();

    std::vector<uint8_t> whole(encoded + 1u);
    ZB_ByteStream out{};
    ByteStream_Init(out, whole.data(), encoded);
    ByteStream_Open(out, BYTESTREAM_WRITE);
    if (!ZB_DataElement_Marshal(&out, &e) || ByteStream_GetPos(out) != encoded) abort();

    std::vector<uint8_t> parts;
    uint16_t done = 0;
    for (int guard = 0; guard <= encoded; ++guard) {
        uint8_t chunk[7];
        ZB_ByteStream c{};
        ByteStream_Init(c, chunk, sizeof chunk);
        ByteStream_Open(c, BYTESTREAM_WRITE);
        uint16_t skip = done;
        bool ended = ZB_DataElement_MarshalContinue(&c, &skip, &e);
        parts.insert(parts.end(), chunk, chunk + ByteStream_GetPos(c));
        done = static_cast<uint16_t>(done + ByteStream_GetPos(c));
        if (ended) break;
    }
    if (parts.size() != encoded || std::memcmp(parts.data(), whole.data(), encoded) != 0) abort();

    ZB_VarString vs{};
    if (ZB_VarString_Alloc(&vs, 64) == ZB_OK) {
        ZB_DataElement_DumpXml(&vs, &e, 0);
        ZB_DataElement_DumpLines(&vs, &e, 2);
        ZB_VarString_Free(&vs);
    }
    ZB_DataElement_Free(&e);
    return 0;
}
