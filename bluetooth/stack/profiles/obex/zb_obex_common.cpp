// The OBEX packet layer both roles share: header lengths and encodings,
// packets built into buffer chains (a body too long for the peer is split
// and its rest kept as the pending body), reassembly of received chunks,
// header-list parsing, the status / response-code mappings and the digests
// of OBEX authentication.
#include <cstring>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_OBEX_2;

// The top two bits of an OBEX header ID tell how its value is laid out: 0x48 masks to 0x40, a byte
// sequence with a 16-bit length. Sizing, building and parsing all branch on this, so an ID this
// layer has never seen can still be skipped or carried correctly.
uint8_t encoding(uint8_t id) { return uint8_t(id & ZB_OBEX_ENC_MASK); }
// These two IDs are the only ones MarshalHeader may split over packets; any other header that does
// not fit is an overflow.
bool isBody(uint8_t id) { return id == ZB_OBEX_HDR_BODY || id == ZB_OBEX_HDR_END_OF_BODY; }

// ---- The real links ----------------------------------------------------------------------------

ZB_STATUS rfcommWrite(ZB_RFCOMM_WRITE_COMPLETE_CB done, uint16_t handle, ZB_MBUF* buffer) {
    // The wrappers here fix the arguments that the slots of ZB_OBEX_LINK_OPS do not carry.
    return ZB_RFCOMM_WriteMBUF(done, handle, buffer, true);
}
ZB_STATUS rfcommWriteBytes(ZB_RFCOMM_WRITE_BUFFER_CB done, uint16_t handle, const uint8_t* data, uint16_t length) {
    return ZB_RFCOMM_Write(done, handle, data, length);
}
// Through the real links every L2CAP write completes here, chains and bare packets of SendSimple
// alike, and goes on to ZB_OBEXSRV_WriteCfm with the chain and its status. RFCOMM writes get their
// completion callback from the caller instead.
void l2capWriteDone(uint16_t cid, ZB_MBUF* buffer, uint16_t /*length*/, ZB_STATUS status) {
    ZB_OBEXSRV_WriteCfm(cid, buffer, status);
}
ZB_STATUS l2capWrite(uint16_t cid, ZB_MBUF* buffer) { return ZB_L2CAP_WriteMBUF(l2capWriteDone, cid, nullptr, buffer, false); }

// Filled by position, so the entries must keep the field order of ZB_OBEX_LINK_OPS; two entries of
// the same signature swapped would still compile.
const ZB_OBEX_LINK_OPS kRealLinks = {
    ZB_RFCOMM_RegisterServer, ZB_RFCOMM_DeregisterServer, ZB_RFCOMM_Accept,  ZB_RFCOMM_Connect,
    ZB_RFCOMM_SetLinkContext, ZB_RFCOMM_Disconnect,       rfcommWrite,       rfcommWriteBytes,
    l2capWrite,               ZB_L2CAP_Disconnect,
};
const ZB_OBEX_LINK_OPS* gLinks = &kRealLinks;

// One completion hook for each role, indexed by the 0 or 1 given to ZB_OBEXCOMMON_SetBareDoneHook.
ZB_OBEX_BARE_DONE_CB gBareDone[2] = {};

// Both hooks hear of each completion, whichever role sent the packet, so a hook has to recognise
// its own link by handle and transport.
void bareDone(uint16_t handle, uint32_t transport) {
    for (ZB_OBEX_BARE_DONE_CB hook : gBareDone)
        if (hook != nullptr) hook(handle, transport);
}

// Completion of the three bytes SendSimple allocated for RFCOMM. They are freed whatever the
// status, and before the hooks run, so a hook may send again or release its link without touching
// them.
void simpleWritten(uint16_t handle, const uint8_t* data, uint16_t /*length*/, ZB_STATUS /*status*/) {
    ZB_Free(const_cast<uint8_t*>(data));
    bareDone(handle, ZB_OBEX_TRANSPORT_RFCOMM);
}

// Digest of OBEX authentication: MD5(nonce ":" password).
void digest(uint8_t out[16], const uint8_t nonce[16], const ZB_OBEX_AUTH* auth) {
    // The colon is hashed even when the password is empty. A password of 4 characters gives 16 + 1
    // + 4 = 21 bytes of input. Both ends must feed the same bytes in this order: BuildResponse
    // does so with the peer's nonce, VerifyResponse with our own.
    ZB_MD5_CTX md5;
    ZB_MD5_Init(&md5);
    ZB_MD5_Update(&md5, nonce, 16);
    const uint8_t colon = ':';
    ZB_MD5_Update(&md5, &colon, 1);
    ZB_MD5_Update(&md5, auth->password, auth->passwordLength);
    ZB_MD5_Final(out, &md5);
}

} // namespace

// A null hook unregisters the role; a role other than 0 or 1 is ignored.
void ZB_OBEXCOMMON_SetBareDoneHook(int role, ZB_OBEX_BARE_DONE_CB hook) {
    if (role == 0 || role == 1) gBareDone[role] = hook;
}

// Only the pointer is kept, so the table must outlive its use. Null puts the real links back.
void ZB_OBEX_SetLinkOpsForTesting(const ZB_OBEX_LINK_OPS* ops) { gLinks = ops != nullptr ? ops : &kRealLinks; }
const ZB_OBEX_LINK_OPS* ZB_OBEX_Link(void) { return gLinks; }

// ---- Header records ------------------------------------------------------------------------------

ZB_OBEX_HEADER ZB_OBEX_ByteHeader(uint8_t id, uint8_t value) {
    // The encoding bits of the ID decide later which member of the value is read, so each of these
    // makers must be given an ID of its own kind. Nothing here checks that.
    ZB_OBEX_HEADER h{};
    h.id = id;
    h.value.byte = value;
    return h;
}
ZB_OBEX_HEADER ZB_OBEX_FourHeader(uint8_t id, uint32_t value) {
    ZB_OBEX_HEADER h{};
    h.id = id;
    h.value.four = value;
    return h;
}
// The record borrows the data. MarshalHeader puts it into the chain by reference, so it must stay
// unchanged until the write has completed, and for a split body until the last segment is out.
ZB_OBEX_HEADER ZB_OBEX_BytesHeader(uint8_t id, const void* data, uint16_t length) {
    ZB_OBEX_HEADER h{};
    h.id = id;
    h.value.bytes.len = length;
    h.value.bytes.data = static_cast<const uint8_t*>(data);
    return h;
}
// The count is in 16-bit characters and includes the terminating NUL; an empty text has count 0.
// The characters are in host order and are swapped only when the packet is built.
ZB_OBEX_HEADER ZB_OBEX_TextHeader(uint8_t id, const uint16_t* chars, uint16_t count) {
    ZB_OBEX_HEADER h{};
    h.id = id;
    h.value.text.count = count;
    h.value.text.chars = chars;
    return h;
}

// Size on the wire, prefix included; 0 means the header cannot be sent. Byte sequences and texts
// add 3 bytes for ID and length: a text of 5 characters with its NUL has count 6 and takes 6 * 2 +
// 3 = 15 bytes.
uint32_t ZB_OBEXCOMMON_HeaderLength(const ZB_OBEX_HEADER* header) {
    if (header == nullptr) return 0;
    uint32_t length = 0;
    switch (encoding(header->id)) {
    case ZB_OBEX_ENC_BYTES: length = uint32_t(header->value.bytes.len) + 3; break;
    case ZB_OBEX_ENC_BYTE: return 2;
    case ZB_OBEX_ENC_FOUR: return 5;
    default:
        // An empty text is just its prefix, and must be caught before the last character is looked
        // at below. Characters missing despite a count make the header invalid.
        if (header->value.text.count == 0) return 3;
        if (header->value.text.chars == nullptr) return 0;
        // A missing terminator is only logged; the text is still sized and sent as it stands.
        if (header->value.text.chars[header->value.text.count - 1] != 0)
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEX unicode must be NUL terminated");
        length = uint32_t(header->value.text.count) * 2 + 3;
        break;
    }
    // The length field has 16 bits.
    return length > 0xFFFF ? 0 : length;
}

// ---- Building packets ----------------------------------------------------------------------------

void ZB_OBEXCOMMON_InitPacketHeader(ZB_OBEX_COMMON* common, uint8_t code, ZB_ByteStream* stream) {
    common->code = code;
    common->packetInTransit = nullptr;
    common->packetHanded = 0;
    common->pendingBody = ZB_OBEX_HEADER{};
    ByteStream_Init(*stream, common->packetHeader, sizeof common->packetHeader);
    ByteStream_Open(*stream, BYTESTREAM_WRITE);
    ByteStream_SetPos(*stream, 3);
}

// Appends one header to the chain and adds its wire size to *length, which counts the packet from
// its first byte. A body that does not fit is cut, and the rest is left in pendingBody for
// MarshalBodySegment. With maxSendLen 255, *length 3 and a body of 1000 bytes, 249 go now and 751
// stay pending.
ZB_STATUS ZB_OBEXCOMMON_MarshalHeader(ZB_OBEX_COMMON* common, ZB_MBUF* mbuf, const ZB_OBEX_HEADER* header,
                                      uint16_t* length) {
    const uint32_t wire = ZB_OBEXCOMMON_HeaderLength(header);
    if (wire == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_OBEX_HEADER part = *header;
    // Landing exactly on maxSendLen still fits: 3 + 252 = 255 is sent whole.
    if (uint32_t(*length) + wire > common->maxSendLen) {
        if (!isBody(header->id)) return ZB_OBEX_PACKET_OVERFLOW;
        // The packet may already be at or past the limit, where the plain subtraction would wrap.
        const uint32_t room = *length < common->maxSendLen ? uint32_t(common->maxSendLen - *length) : 0;
        if (room < 4) {
            // Not even one body byte fits beside its prefix: all of it next time.
            common->pendingBody = *header;
            return ZB_OK;
        }
        // Three bytes of the room go to the prefix. The part sent now is always a plain Body,
        // while the pending rest keeps the caller's ID, so an End-of-Body appears only on the last
        // piece.
        const uint16_t now = uint16_t(room - 3);
        part.id = ZB_OBEX_HDR_BODY;
        part.value.bytes.len = now;
        common->pendingBody = *header;
        common->pendingBody.value.bytes.data = header->value.bytes.data + now;
        common->pendingBody.value.bytes.len = uint16_t(header->value.bytes.len - now);
    }
    // Measured again because a split changed the length, and the prefix has to state what this
    // packet really carries.
    const uint16_t partLength = uint16_t(ZB_OBEXCOMMON_HeaderLength(&part));
    ZB_STATUS status = ZB_OK;
    switch (encoding(part.id)) {
    case ZB_OBEX_ENC_BYTE: {
        const uint8_t bytes[2] = {part.id, part.value.byte};
        status = ZB_MBUF_Append(mbuf, bytes, 2, ZB_MBUF_COPY);
        break;
    }
    case ZB_OBEX_ENC_FOUR: {
        const uint32_t v = part.value.four;
        // Numbers go out high byte first: 0x00012345 becomes 00 01 23 45 after the ID.
        const uint8_t bytes[5] = {part.id, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        status = ZB_MBUF_Append(mbuf, bytes, 5, ZB_MBUF_COPY);
        break;
    }
    case ZB_OBEX_ENC_BYTES: {
        const uint8_t prefix[3] = {part.id, uint8_t(partLength >> 8), uint8_t(partLength)};
        status = ZB_MBUF_Append(mbuf, prefix, 3, ZB_MBUF_COPY);
        // The data stays the caller's until the write completes.
        if (status == ZB_OK && part.value.bytes.len > 0)
            status = ZB_MBUF_Append(mbuf, part.value.bytes.data, part.value.bytes.len, ZB_MBUF_REF);
        break;
    }
    default: {
        // Text needs a buffer of its own, since the characters change to big-endian on the way and
        // the caller's array must not be altered.
        auto* text = static_cast<uint8_t*>(ZB_Malloc(partLength));
        if (text == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        text[0] = part.id;
        text[1] = uint8_t(partLength >> 8);
        text[2] = uint8_t(partLength);
        for (uint16_t i = 0; i < part.value.text.count; ++i) {
            text[3 + 2 * i] = uint8_t(part.value.text.chars[i] >> 8);
            text[4 + 2 * i] = uint8_t(part.value.text.chars[i]);
        }
        // On success the chain owns the buffer and frees it; only a failed append leaves it to us.
        status = ZB_MBUF_Append(mbuf, text, partLength, ZB_MBUF_OWN);
        if (status != ZB_OK) ZB_Free(text);
        break;
    }
    }
    if (status != ZB_OK) return status;
    *length = uint16_t(*length + partLength);
    return ZB_OK;
}

// Builds the whole packet into packetInTransit but does not send it. The headers of the array go
// first, then those of the list. Once a body is split, the headers behind it are neither sent nor
// remembered, so a body belongs last. On failure the chain is freed and no body stays pending.
ZB_STATUS ZB_OBEXCOMMON_MarshalPacket(ZB_OBEX_COMMON* common, ZB_ByteStream* stream, const ZB_OBEX_HEADER* headers,
                                      uint8_t n, const ZB_OBEX_HEADER_LIST* list) {
    // One cell is for the packet header prepended at the end. A byte sequence needs two, copied
    // prefix and referenced data; the other encodings need one. A connection ID and a body make 1
    // + 1 + 2 = 4.
    uint32_t cells = 1;
    const uint8_t listCount = list != nullptr ? list->count : 0;
    for (uint32_t i = 0; i < uint32_t(n) + listCount; ++i) {
        const ZB_OBEX_HEADER& h = i < n ? headers[i] : list->headers[i - n];
        cells += encoding(h.id) == ZB_OBEX_ENC_BYTES ? 2 : 1;
    }
    // The cell count is handed to ZB_MBUF_Alloc as 8 bits; a larger one would be cut off silently.
    if (cells > 255) return ZB_OBEX_PACKET_OVERFLOW;
    ZB_MBUF* mbuf = ZB_MBUF_Alloc(uint8_t(cells));
    if (mbuf == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // Starts with what is already in the packet header: 3, or more if the caller wrote fixed
    // fields.
    uint16_t length = ByteStream_GetPos(*stream);
    for (uint32_t i = 0; i < uint32_t(n) + listCount; ++i) {
        // Once a body is split nothing more goes into this packet.
        if (common->pendingBody.id != 0) break;
        const ZB_OBEX_HEADER& h = i < n ? headers[i] : list->headers[i - n];
        const ZB_STATUS status = ZB_OBEXCOMMON_MarshalHeader(common, mbuf, &h, &length);
        if (status != ZB_OK) {
            ZB_MBUF_Free(mbuf);
            common->pendingBody = ZB_OBEX_HEADER{};
            return status;
        }
    }
    // Only this packet's code changes; common->code keeps the caller's, so the last segment goes
    // out with it. While a body is pending, a response of success turns into continue, and a
    // request loses its final bit: PUT 0x82 becomes 0x02.
    uint8_t code = common->code;
    if (common->pendingBody.id != 0)
        code = (code == ZB_OBEX_RSP_CONTINUE || code == ZB_OBEX_RSP_SUCCESS) ? ZB_OBEX_RSP_CONTINUE : uint8_t(code & 0x7F);
    const uint16_t headerBytes = ByteStream_GetPos(*stream);
    // Code and length can be written only now, when it is known whether a body was split and how
    // long the packet became.
    common->packetHeader[0] = code;
    common->packetHeader[1] = uint8_t(length >> 8);
    common->packetHeader[2] = uint8_t(length);
    ByteStream_Close(*stream);
    // Prepended as a copy, so packetHeader can serve the next packet while this one is still with
    // the link.
    const ZB_STATUS status = ZB_MBUF_Prepend(mbuf, common->packetHeader, headerBytes, ZB_MBUF_COPY);
    if (status != ZB_OK) {
        ZB_MBUF_Free(mbuf);
        common->pendingBody = ZB_OBEX_HEADER{};
        return status;
    }
    common->packetInTransit = mbuf;
    return ZB_OK;
}

// Sends on what a split left over, and may split again. With maxSendLen 255 and a bare packet
// header, a body of 1000 bytes goes out as 249, 249, 249, 249 and 4; only the last packet carries
// the original code. Without a pending body it is an error, so callers test pendingBody.id first.
ZB_STATUS ZB_OBEXCOMMON_MarshalBodySegment(ZB_OBEX_COMMON* common) {
    const ZB_OBEX_HEADER body = common->pendingBody;
    if (body.id == 0) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_ByteStream stream;
    ZB_OBEXCOMMON_InitPacketHeader(common, common->code, &stream);
    return ZB_OBEXCOMMON_MarshalPacket(common, &stream, &body, 1, nullptr);
}

// Sends a packet of nothing but code and length, whose length is therefore 3. It leaves
// packetInTransit and pendingBody alone. On failure the bytes are freed here and the count is
// taken back; on success they belong to the link until its completion.
ZB_STATUS ZB_OBEXCOMMON_SendSimple(ZB_OBEX_COMMON* common, uint8_t code) {
    auto* bytes = static_cast<uint8_t*>(ZB_Malloc(3));
    if (bytes == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    bytes[0] = code;
    bytes[1] = 0x00;
    bytes[2] = 0x03;
    ZB_STATUS status = ZB_STATUS_INVALID_PARAMETERS;
    // Counted first: a link may complete the write before it returns.
    common->bareInFlight++;
    if (common->transport == ZB_OBEX_TRANSPORT_RFCOMM) {
        status = gLinks->writeBytes(simpleWritten, common->linkHandle, bytes, 3);
        if (status != ZB_OK) ZB_Free(bytes);
    } else if (common->transport == ZB_OBEX_TRANSPORT_L2CAP) {
        // Once wrapped, the chain owns the bytes, so a refused write frees the chain and not the
        // bytes.
        ZB_MBUF* chain = ZB_MBUF_Wrap(bytes, 3, ZB_MBUF_OWN);
        if (chain == nullptr) {
            ZB_Free(bytes);
            status = ZB_STATUS_OUT_OF_MEMORY;
        } else {
            status = gLinks->l2capWrite(common->linkHandle, chain);
            if (status != ZB_OK) ZB_MBUF_Free(chain);
        }
    } else {
        ZB_Free(bytes);
    }
    if (status != ZB_OK) common->bareInFlight--;
    return status;
}

// Drops all the link's buffers and may be called twice. Header lists parsed in place point into
// rcvBuffer and die with it. Until a new buffer is set, ReassemblePacket refuses data. The count
// of bare packets in flight is left as it is.
void ZB_OBEXCOMMON_Release(ZB_OBEX_COMMON* common) {
    // A packet the link still holds is freed by its completion.
    if (common->packetInTransit != nullptr && !common->packetHanded) ZB_MBUF_Free(common->packetInTransit);
    common->packetInTransit = nullptr;
    common->packetHanded = 0;
    ZB_Free(common->rcvBuffer);
    common->rcvBuffer = nullptr;
    common->reassembly = ZB_OBEX_REASSEMBLY_IDLE;
    common->pendingBody = ZB_OBEX_HEADER{};
    ZB_OBEXAUTH_Reset(common);
}

// ---- Receiving ----------------------------------------------------------------------------------

ZB_STATUS ZB_OBEXCOMMON_ReassemblePacket(ZB_OBEX_COMMON* common, const uint8_t* data, uint16_t length) {
    if (common->reassembly == ZB_OBEX_REASSEMBLY_COMPLETE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "OBEXCOMMON ReassemblePacket discarding data");
        return ZB_OBEX_PACKET_OVERFLOW;
    }
    if (common->rcvBuffer == nullptr || common->maxRecvPktLen < 3) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_ByteStream& in = common->rcvPacket;
    if (common->reassembly == ZB_OBEX_REASSEMBLY_IDLE) {
        ByteStream_Init(in, common->rcvBuffer, common->maxRecvPktLen);
        ByteStream_Open(in, BYTESTREAM_WRITE);
        common->reassembly = ZB_OBEX_REASSEMBLY_RECEIVING;
    }
    ZB_STATUS status = ZB_OK;
    const uint16_t before = ByteStream_GetPos(in);
    // The room is the whole buffer at first, and only the rest of the packet once its length is
    // known. A chunk running into a next packet is thus refused rather than split.
    if (length > ByteStream_NumReadBytesAvail(in) || (length > 0 && data == nullptr)) {
        status = ZB_OBEX_PACKET_OVERFLOW;
    } else {
        if (length > 0) ByteStream_PutBytes(in, data, length);
        const uint16_t after = ByteStream_GetPos(in);
        // True just once per packet, when the length field becomes whole, even if it came in
        // pieces. Chunks of 2 and 5 bytes give before 2 and after 7; a stated length of 7
        // completes the packet, 20 waits for 13 more bytes.
        if (before < 3 && after >= 3) {
            const uint16_t packetLength = uint16_t((common->rcvBuffer[1] << 8) | common->rcvBuffer[2]);
            if (packetLength > common->maxRecvPktLen) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_OBEXCOMMON_ReassemblePacket packet len %d exceeds buffer len %d\n",
                            packetLength, common->maxRecvPktLen);
                // Checked before the stream is resized, so its size never passes the end of the
                // buffer. The branch below also catches stated lengths of 0 to 2, as at least 3
                // bytes are here.
                status = ZB_OBEX_BAD_PACKET;
            } else if (packetLength < after) {
                status = ZB_OBEX_BAD_PACKET;
            } else {
                ByteStream_SetSize(in, packetLength);
            }
        }
        // Below three bytes the size is still that of the buffer, not of a packet, and proves
        // nothing.
        if (status == ZB_OK && after >= 3 && after == ByteStream_GetSize(in)) {
            ByteStream_Open(in, BYTESTREAM_READ);
            ByteStream_SetSize(in, after);
            common->reassembly = ZB_OBEX_REASSEMBLY_COMPLETE;
        }
    }
    if (status != ZB_OK) {
        // Drops the partial packet; the next chunk starts again at the beginning of the buffer.
        if (common->reassembly == ZB_OBEX_REASSEMBLY_RECEIVING) common->reassembly = ZB_OBEX_REASSEMBLY_IDLE;
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "OBEXCOMMON Received Packet error %!", status);
    }
    return status;
}

// Two passes: the first checks every length and counts, the second fills an array of exactly that
// size without further checks. Values point into the stream's buffer, so the list is good only as
// long as that buffer. Texts are converted in place, so the same packet must not be parsed twice.
// On failure the list is empty and the stream has not moved.
ZB_STATUS ZB_OBEXCOMMON_ParseHeaderList(ZB_OBEX_HEADER_LIST* list, ZB_ByteStream* stream) {
    list->headers = nullptr;
    list->count = 0;
    uint8_t* const base = ByteStream_GetDataPointer(*stream);
    const uint16_t start = ByteStream_GetPos(*stream);
    const uint16_t end = ByteStream_GetSize(*stream);
    // Counting pass: every header must lie wholly inside the packet.
    uint32_t count = 0;
    // The position has 32 bits, so adding a 16-bit length cannot wrap past the check against the
    // end.
    for (uint32_t pos = start; pos < end;) {
        const uint8_t id = base[pos];
        uint32_t take = 0;
        uint32_t valueAt = pos + 1;
        switch (encoding(id)) {
        case ZB_OBEX_ENC_BYTE: take = 1; break;
        case ZB_OBEX_ENC_FOUR: take = 4; break;
        default: {
            // The three prefix bytes must be there before the length is read from them.
            if (pos + 3 > end) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Bad OBEX Header:(%2x) len: (%d)\n", id, int(end - pos));
                return ZB_OBEX_BAD_PACKET;
            }
            const uint32_t l = uint32_t((base[pos + 1] << 8) | base[pos + 2]);
            // Lengths below 3 would not even cover the header's own prefix.
            if (l < 3) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Bad OBEX Header:(%2x) len: (%d)\n", id, int(l));
                return ZB_OBEX_BAD_PACKET;
            }
            if (encoding(id) == ZB_OBEX_ENC_TEXT && ((l - 3) & 1) != 0) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Bad OBEX Unicode len: %d (odd)\n", int(l - 3));
                return ZB_OBEX_BAD_PACKET;
            }
            take = l - 3;
            valueAt = pos + 3;
            break;
        }
        }
        if (valueAt + take > end) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Bad OBEX Header:(%2x) len: (%d)\n", id, int(take));
            return ZB_OBEX_BAD_PACKET;
        }
        pos = valueAt + take;
        count++;
    }
    // The list keeps its count in 8 bits.
    if (count > 255) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Bad OBEX Header count: %d\n", int(count));
        return ZB_OBEX_BAD_PACKET;
    }
    if (count == 0) {
        ByteStream_SetPos(*stream, end);
        return ZB_OK;
    }
    // Zeroed, so a header with an empty value keeps length 0 and a null pointer.
    auto* headers = static_cast<ZB_OBEX_HEADER*>(ZB_Calloc(sizeof(ZB_OBEX_HEADER) * count));
    if (headers == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    uint32_t pos = start;
    for (uint32_t i = 0; i < count; ++i) {
        ZB_OBEX_HEADER& h = headers[i];
        h.id = base[pos];
        switch (encoding(h.id)) {
        case ZB_OBEX_ENC_BYTE:
            h.value.byte = base[pos + 1];
            pos += 2;
            break;
        case ZB_OBEX_ENC_FOUR:
            h.value.four = (uint32_t(base[pos + 1]) << 24) | (uint32_t(base[pos + 2]) << 16) |
                           (uint32_t(base[pos + 3]) << 8) | base[pos + 4];
            pos += 5;
            break;
        default: {
            // Read before the text is moved, because the move may overwrite the low byte of this
            // length field; the step to the next header uses the local copy.
            const uint16_t l = uint16_t((base[pos + 1] << 8) | base[pos + 2]);
            uint8_t* value = base + pos + 3;
            const uint16_t n = uint16_t(l - 3);
            // An empty header is legal and only logged; it stays in the list, where FindHeader
            // finds it.
            if (n == 0) {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Bad OBEX len: %d for header ID: %d\n", l, h.id);
            } else if (encoding(h.id) == ZB_OBEX_ENC_BYTES) {
                h.value.bytes.len = n;
                h.value.bytes.data = value;
            } else {
                // In place, to host order at an even address (one byte back
                // into the length field when the text starts at an odd one).
                uint8_t* to = value - (reinterpret_cast<uintptr_t>(value) & 1);
                for (uint16_t c = 0; c < n / 2; ++c) {
                    const uint16_t ch = uint16_t((value[2 * c] << 8) | value[2 * c + 1]);
                    std::memcpy(to + 2 * c, &ch, 2);
                }
                h.value.text.count = uint16_t(n / 2);
                h.value.text.chars = reinterpret_cast<const uint16_t*>(to);
            }
            pos += l;
            break;
        }
        }
    }
    list->headers = headers;
    list->count = uint8_t(count);
    ByteStream_SetPos(*stream, end);
    return ZB_OK;
}

// Frees the array only; the values belong to the packet buffer. Resetting the list makes a second
// call harmless.
void ZB_OBEXCOMMON_FreeHeaderList(ZB_OBEX_HEADER_LIST* list) {
    if (list == nullptr) return;
    ZB_Free(list->headers);
    list->headers = nullptr;
    list->count = 0;
}

// Gives the first match when an ID is repeated. The pointer reaches into the list and ends with
// FreeHeaderList.
const ZB_OBEX_HEADER* ZB_OBEXCOMMON_FindHeader(const ZB_OBEX_HEADER_LIST* list, uint8_t id) {
    if (list == nullptr) return nullptr;
    for (uint8_t i = 0; i < list->count; ++i)
        if (list->headers[i].id == id) return &list->headers[i];
    return nullptr;
}

// Walks tag, length, value triplets: 1 for a triplet, 0 at the end, -1 for one that is cut short.
// The caller starts *at at 0 and leaves it alone between calls. With n = 18 and the bytes 00 10
// and a 16-byte value, the first call moves *at to 18 and the second returns 0.
int ZB_OBEX_NextTriplet(const uint8_t* p, uint16_t n, uint32_t* at, uint8_t* tag, uint8_t* length, const uint8_t** value) {
    if (*at >= n) return 0;
    // The first test keeps the length byte itself from being read past the end.
    if (*at + 2 > n || *at + 2u + p[*at + 1] > n) return -1;
    *tag = p[*at];
    *length = p[*at + 1];
    *value = p + *at + 2;
    *at += 2u + *length;
    return 1;
}

// ---- Status and response codes ----------------------------------------------------------------------

uint8_t ZB_OBEXSRV_StatusToResponse(ZB_STATUS status) {
    switch (status) {
    case ZB_OK: return 0xA0;
    case ZB_OBEX_PARTIAL_CONTENT: return 0xA6;
    case ZB_OBEX_INCOMPLETE_PACKET:
    case ZB_OBEX_REQUIRED_HEADER_NOT_FOUND:
    case ZB_OBEX_UNSUPPORTED_VERSION:
    case ZB_OBEX_BAD_PACKET:
    case ZB_OBEX_BAD_REQUEST: return 0xC0;
    case ZB_OBEX_UNAUTHORIZED: return 0xC1;
    case ZB_OBEX_OPERATION_IN_PROGRESS:
    case ZB_OBEX_ACCESS_DENIED: return 0xC3;
    // A folder that is not there is not found, not a failure of the server.
    case ZB_OBEX_NO_SUCH_FOLDER:
    case ZB_OBEX_NOT_FOUND: return 0xC4;
    case ZB_OBEX_METHOD_NOT_ALLOWED: return 0xC5;
    case ZB_OBEX_VALUE_NOT_ACCEPTABLE: return 0xC6;
    case ZB_OBEX_LENGTH_REQUIRED: return 0xCB;
    case ZB_OBEX_PRECONDITION_FAILED: return 0xCC;
    case ZB_OBEX_UNSUPPORTED_MEDIA_TYPE: return 0xCF;
    case ZB_OBEX_UNKNOWN_COMMAND:
    case ZB_OBEX_NOT_IMPLEMENTED: return 0xD1;
    case ZB_OBEX_SERVICE_UNAVAILABLE: return 0xD3;
    case ZB_OBEX_DATABASE_FULL: return 0xE0;
    case ZB_OBEX_DATABASE_LOCKED: return 0xE1;
    default: return 0xD0;
    }
}

// The whole byte is compared, final bit included, so 0x20 without it is not success. Codes not
// listed yield the caller's own failure status.
ZB_STATUS ZB_OBEXCLI_ResponseToStatus(uint8_t code, ZB_STATUS failure) {
    switch (code) {
    case 0x90: return ZB_OBEX_CONTINUE;
    case 0xA0: return ZB_OK;
    case 0xA6: return ZB_OBEX_PARTIAL_CONTENT;
    case 0xC0: return ZB_OBEX_BAD_REQUEST;
    case 0xC1: return ZB_OBEX_UNAUTHORIZED;
    case 0xC3: return ZB_OBEX_ACCESS_DENIED;
    case 0xC4: return ZB_OBEX_NOT_FOUND;
    case 0xC5: return ZB_OBEX_METHOD_NOT_ALLOWED;
    case 0xC6: return ZB_OBEX_VALUE_NOT_ACCEPTABLE;
    case 0xCB: return ZB_OBEX_LENGTH_REQUIRED;
    case 0xCC: return ZB_OBEX_PRECONDITION_FAILED;
    case 0xCF: return ZB_OBEX_UNSUPPORTED_MEDIA_TYPE;
    case 0xD0: return ZB_OBEX_INTERNAL_SERVER_ERROR;
    case 0xD1: return ZB_OBEX_UNKNOWN_COMMAND;
    case 0xD3: return ZB_OBEX_SERVICE_UNAVAILABLE;
    case 0xE0: return ZB_OBEX_DATABASE_FULL;
    case 0xE1: return ZB_OBEX_DATABASE_LOCKED;
    default: return failure;
    }
}

// ---- Authentication ----------------------------------------------------------------------------------

ZB_OBEX_AUTH* ZB_OBEXAUTH_Get(ZB_OBEX_COMMON* common) {
    if (common->auth == nullptr) common->auth = static_cast<ZB_OBEX_AUTH*>(ZB_Calloc(sizeof(ZB_OBEX_AUTH)));
    return common->auth;
}

void ZB_OBEXAUTH_Reset(ZB_OBEX_COMMON* common) {
    if (common->auth == nullptr) return;
    // The password goes with the record; nothing of it stays in freed memory.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(common->auth);
    for (size_t i = 0; i < sizeof(ZB_OBEX_AUTH); ++i) p[i] = 0;
    ZB_Free(common->auth);
    common->auth = nullptr;
}

ZB_STATUS ZB_OBEXAUTH_SetCredentials(ZB_OBEX_AUTH* auth, const uint8_t* userId, uint8_t userIdLength,
                                     const char* password) {
    if (auth == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    // A null password counts as an empty one. One that is too long is refused before the record is
    // touched.
    const size_t passwordLength = password != nullptr ? std::strlen(password) : 0;
    if (passwordLength > ZB_OBEX_PASSWORD_MAX) return ZB_OBEX_PASSWORD_TOO_LONG;
    // Cleared first, so a shorter password leaves no tail of the longer one before it.
    std::memset(auth->password, 0, sizeof auth->password);
    if (passwordLength > 0) std::memcpy(auth->password, password, passwordLength);
    auth->passwordLength = uint8_t(passwordLength);
    if (userId == nullptr || userIdLength == 0) {
        auth->userIdLength = 0;
        return ZB_OK;
    }
    if (userIdLength > ZB_OBEX_USERID_MAX) return ZB_OBEX_USERID_TOO_LONG;
    std::memcpy(auth->userId, userId, userIdLength);
    auth->userIdLength = userIdLength;
    return ZB_OK;
}

// The nonce is the MD5 of the current time followed by the private text. It is kept in ourNonce
// for VerifyResponse, so a new challenge makes responses to an earlier one fail.
ZB_STATUS ZB_OBEXAUTH_BuildChallenge(const char* privateText, ZB_OBEX_COMMON* common, ZB_OBEX_HEADER* header) {
    ZB_OBEX_AUTH* auth = ZB_OBEXAUTH_Get(common);
    if (auth == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    ZB_Time now{};
    ZB_Time_Now(&now);
    // Seconds in four bytes, two zero bytes, then milliseconds in two, all high byte first: 999 ms
    // ends in 03 E7.
    const uint8_t time[8] = {uint8_t(now.seconds >> 24), uint8_t(now.seconds >> 16), uint8_t(now.seconds >> 8),
                             uint8_t(now.seconds),       0, 0, uint8_t(now.milliseconds >> 8),
                             uint8_t(now.milliseconds)};
    ZB_MD5_CTX md5;
    ZB_MD5_Init(&md5);
    ZB_MD5_Update(&md5, time, sizeof time);
    if (privateText != nullptr) ZB_MD5_Update(&md5, reinterpret_cast<const uint8_t*>(privateText), uint32_t(std::strlen(privateText)));
    ZB_MD5_Final(auth->ourNonce, &md5);
    // Built inside the auth record, not on the stack, because the header only points at these
    // bytes and the chain refers to them too.
    uint8_t* h = auth->challengeHeader;
    h[0] = 0x00;
    h[1] = 16;
    std::memcpy(h + 2, auth->ourNonce, 16);
    uint16_t length = 18;
    // The options triplet is added only when there is something to say. Bit 0 asks for a user ID,
    // bit 1 announces read-only access: both together give 01 01 03 and a length of 18 + 3 = 21.
    if (common->readOnly || auth->userIdRequired) {
        h[18] = 0x01;
        h[19] = 1;
        h[20] = uint8_t((auth->userIdRequired ? 1 : 0) | (common->readOnly ? 2 : 0));
        length = 21;
    }
    *header = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_AUTH_CHALLENGE, h, length);
    return ZB_OK;
}

// Stores the peer's nonce for BuildResponse. A triplet of the wrong size is noted and the walk
// goes on, so the rest is still taken over; a cut one ends it at once. Unknown tags are skipped.
ZB_STATUS ZB_OBEXAUTH_ParseChallenge(ZB_OBEX_COMMON* common, const ZB_OBEX_HEADER* header) {
    ZB_OBEX_AUTH* auth = ZB_OBEXAUTH_Get(common);
    if (auth == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const uint8_t* p = header->value.bytes.data;
    const uint16_t n = header->value.bytes.len;
    ZB_STATUS result = ZB_OK;
    uint32_t at = 0;
    uint8_t tag = 0, len = 0;
    const uint8_t* v = nullptr;
    for (int more; (more = ZB_OBEX_NextTriplet(p, n, &at, &tag, &len, &v)) != 0;) {
        if (more < 0) return ZB_OBEX_INVALID_AUTH_DIGEST;
        if (tag == 0x00) {
            if (len == 16) std::memcpy(auth->peerNonce, v, 16);
            else result = ZB_OBEX_INVALID_AUTH_DIGEST;
        } else if (tag == 0x01) {
            if (len == 1) {
                auth->userIdRequested = (v[0] & 1) != 0;
                // Only ever set here; a challenge without the bit does not clear it.
                if ((v[0] & 2) != 0) common->readOnly = 1;
            } else {
                result = ZB_OBEX_INVALID_AUTH_DIGEST;
            }
        }
    }
    return result;
}

// Needs the nonce from ParseChallenge and the password from SetCredentials. A user ID follows the
// digest only if one is set: 5 bytes of it make 20 + 5 = 25.
ZB_STATUS ZB_OBEXAUTH_BuildResponse(ZB_OBEX_COMMON* common, ZB_OBEX_HEADER* header) {
    ZB_OBEX_AUTH* auth = ZB_OBEXAUTH_Get(common);
    if (auth == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    uint8_t* h = auth->responseHeader;
    h[0] = 0x00;
    h[1] = 16;
    digest(h + 2, auth->peerNonce, auth);
    uint16_t length = 18;
    if (auth->userIdLength > 0) {
        h[18] = 0x01;
        h[19] = auth->userIdLength;
        std::memcpy(h + 20, auth->userId, auth->userIdLength);
        length = uint16_t(20 + auth->userIdLength);
    }
    *header = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_AUTH_RESPONSE, h, length);
    return ZB_OK;
}

// Only stores what the peer sent; whether the digest is right is decided by VerifyResponse
// afterwards.
ZB_STATUS ZB_OBEXAUTH_ParseResponse(ZB_OBEX_COMMON* common, const ZB_OBEX_HEADER* header) {
    ZB_OBEX_AUTH* auth = ZB_OBEXAUTH_Get(common);
    if (auth == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // A response without a user ID must not show the one of an earlier response.
    auth->receivedUserIdLength = 0;
    const uint8_t* p = header->value.bytes.data;
    const uint16_t n = header->value.bytes.len;
    uint32_t at = 0;
    uint8_t tag = 0, len = 0;
    const uint8_t* v = nullptr;
    for (int more; (more = ZB_OBEX_NextTriplet(p, n, &at, &tag, &len, &v)) != 0;) {
        if (more < 0) return ZB_OBEX_INVALID_AUTH_DIGEST;
        if (tag == 0x01) {
            // Checked before the copy, as the length byte comes from the peer.
            if (len > ZB_OBEX_USERID_MAX) return ZB_OBEX_INVALID_AUTH_DIGEST;
            if (len > 0) {
                std::memcpy(auth->receivedUserId, v, len);
                auth->receivedUserIdLength = len;
            }
        } else if (tag == 0x00) {
            if (len != 16) return ZB_OBEX_INVALID_AUTH_DIGEST;
            std::memcpy(auth->receivedDigest, v, 16);
        }
    }
    return ZB_OK;
}

// Recomputes the digest from our own nonce and the password in the record, and compares it with
// the one ParseResponse stored. Without a record no challenge was built, so the peer is
// unauthorized.
ZB_STATUS ZB_OBEXAUTH_VerifyResponse(ZB_OBEX_COMMON* common) {
    if (common->auth == nullptr) return ZB_OBEX_UNAUTHORIZED;
    uint8_t expected[16];
    digest(expected, common->auth->ourNonce, common->auth);
    // Compared in full whatever differs first.
    uint8_t difference = 0;
    for (int i = 0; i < 16; ++i) difference = uint8_t(difference | (expected[i] ^ common->auth->receivedDigest[i]));
    return difference == 0 ? ZB_OK : ZB_OBEX_UNAUTHORIZED;
}
