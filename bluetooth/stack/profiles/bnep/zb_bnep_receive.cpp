// BNEP's receive side: frames from the peer, control messages (the set-up
// request and its acceptance, responses, not understood, filter requests)
// and extension headers. Nothing is read past the frame's length; a
// malformed frame is logged and dropped and the connection stays.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/profiles/bnep/bnep.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_internal.h"
#include "bluetooth/stack/support/support.h"

namespace bnep {

namespace {

// Bytes 4 to 15 of the Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB.
constexpr uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Set when the record was released during a callback: what is left of the
// frame is not ours to handle.
bool gone(Connection* c, uint16_t handle) { return byHandle(handle) != c; }

// One UUID of a set-up request; false (and the code to answer) when it is
// not a 16-bit service.
bool readUuid(const uint8_t* p, uint8_t size, uint16_t* out) {
    *out = 0;
    switch (size) {
    case 2: *out = be16(p); return true;
    case 4: {
        const uint32_t v = be32(p);
        if (v > 0xFFFF) return false;
        *out = uint16_t(v);
        return true;
    }
    case 16:
        if (std::memcmp(p + 4, kBaseTail, 12) != 0) return false;
        *out = be16(p + 2);
        return true;
    default: return true; // stays 0: no such service
    }
}

ZB_STATUS setupRequest(Connection* c, const uint8_t* p, uint16_t n, uint16_t* consumed, bool* extensionFlag,
                       const uint8_t* rest, uint16_t restLength) {
    if (n < 2) return ZB_STATUS_INVALID_PACKET;
    const uint8_t size = p[1];
    const uint32_t needed = 2u + 2u * size;
    if (n < needed) return ZB_STATUS_INVALID_PACKET;
    *consumed = uint16_t(needed);
    const uint32_t state = c->state;
    if (state != ZB_BNEP_STATE_WAIT_SETUP && state != ZB_BNEP_STATE_INDICATED && state != ZB_BNEP_STATE_POLICY &&
        state != ZB_BNEP_STATE_OPEN)
        return ZB_OK;
    if (state == ZB_BNEP_STATE_POLICY) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received setup request in invalid state\n");
        return ZB_OK;
    }
    uint16_t destination = 0, source = 0;
    if (!readUuid(p + 2, size, &destination)) {
        sendResponse(c, ZB_BNEP_SETUP_RESPONSE, ZB_BNEP_RESPONSE_INVALID_DEST);
        return ZB_BNEP_CONNECT_FAILED_INVALID_DEST_UUID;
    }
    if (!readUuid(p + 2 + size, size, &source)) {
        sendResponse(c, ZB_BNEP_SETUP_RESPONSE, ZB_BNEP_RESPONSE_INVALID_SOURCE);
        return ZB_BNEP_CONNECT_FAILED_INVALID_SOURCE_UUID;
    }
    const Registration* r = registrationOf(destination);
    if (r == nullptr) {
        sendResponse(c, ZB_BNEP_SETUP_RESPONSE, ZB_BNEP_RESPONSE_INVALID_DEST);
        return ZB_BNEP_CONNECT_FAILED_INVALID_DEST_UUID;
    }
    if (state == ZB_BNEP_STATE_OPEN) {
        // A repeated set-up leaves the open connection as it is.
        const bool same = destination == c->localUuid && source == c->remoteUuid;
        sendResponse(c, ZB_BNEP_SETUP_RESPONSE, same ? ZB_BNEP_RESPONSE_SUCCESS : ZB_BNEP_RESPONSE_NOT_ALLOWED);
        return ZB_OK;
    }
    if (state == ZB_BNEP_STATE_INDICATED)
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Previous setup request not accepted in time, dropping\n");
    ZB_Free(c->savedExtensions);
    c->savedExtensions = nullptr;
    c->savedExtensionLength = 0;
    if (*extensionFlag) {
        // Kept whole for the answer to the request; not processed now.
        uint32_t at = 0;
        bool more = true;
        while (more) {
            if (at + 2 > restLength) return ZB_STATUS_INVALID_PACKET;
            more = (rest[at] & 0x80) != 0;
            at += 2u + rest[at + 1];
            if (at > restLength) return ZB_STATUS_INVALID_PACKET;
        }
        if (at > 0) {
            c->savedExtensions = static_cast<uint8_t*>(ZB_Malloc(at));
            if (c->savedExtensions == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
            std::memcpy(c->savedExtensions, rest, at);
            c->savedExtensionLength = uint16_t(at);
        }
        *extensionFlag = false;
    }
    c->localUuid = destination;
    c->remoteUuid = source;
    c->state = ZB_BNEP_STATE_INDICATED;
    if (c->setupTimer != 0) ZB_Dispatch_CancelFunc(c->setupTimer);
    c->setupTimer = 0;
    r->connectInd(handleOf(c), c->address, destination, source);
    return ZB_OK;
}

template <typename Range>
bool inverted(const Range& r);
template <>
bool inverted(const BNEP_NET_TYPE_RANGE& r) {
    return r.start > r.end;
}
template <>
bool inverted(const BNEP_MULTICAST_RANGE& r) {
    return std::memcmp(r.start, r.end, 6) > 0;
}

void readRange(const uint8_t* p, BNEP_NET_TYPE_RANGE* r) {
    r->start = be16(p);
    r->end = be16(p + 2);
}
void readRange(const uint8_t* p, BNEP_MULTICAST_RANGE* r) {
    std::memcpy(r->start, p, 6);
    std::memcpy(r->end, p + 6, 6);
}

// A filter set request (net type or multicast), after the control type.
template <typename Range>
ZB_STATUS filterRequest(Connection* c, const uint8_t* p, uint16_t n, uint16_t* consumed, uint8_t responseType,
                        void (*indication)(uint16_t, const Range*, uint16_t), uint16_t entrySize) {
    if (n < 3) return ZB_STATUS_INVALID_PACKET;
    const uint16_t length = be16(p + 1);
    *consumed = uint16_t(n < 3u + length ? n : 3u + length);
    if (c->state != ZB_BNEP_STATE_OPEN) return ZB_OK;
    if (indication == nullptr) return sendResponse(c, responseType, ZB_BNEP_RESPONSE_INVALID_DEST);
    if (length % entrySize != 0) return ZB_STATUS_INVALID_PARAMETERS; // no answer
    if (n < 3u + length) return ZB_STATUS_INVALID_PACKET;
    const uint16_t count = uint16_t(length / entrySize);
    Range* ranges = nullptr;
    if (count > 0) {
        ranges = static_cast<Range*>(ZB_Malloc(sizeof(Range) * count));
        if (ranges == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    }
    for (uint16_t i = 0; i < count; ++i) {
        readRange(p + 3 + i * entrySize, &ranges[i]);
        if (inverted(ranges[i])) {
            ZB_Free(ranges);
            return sendResponse(c, responseType, ZB_BNEP_RESPONSE_INVALID_SOURCE);
        }
    }
    indication(handleOf(c), ranges, count);
    ZB_Free(ranges);
    return ZB_OK;
}

// One control message at `p` (its control type first). `consumed` is how
// much of it was read, so that extension headers after it can be found.
ZB_STATUS parseControl(Connection* c, const uint8_t* p, uint16_t n, uint16_t* consumed, bool*,
                       const uint8_t* frameEnd) {
    *consumed = n;
    if (n < 1) return ZB_STATUS_INVALID_PACKET;
    const uint8_t type = p[0];
    switch (type) {
    case ZB_BNEP_CONTROL_NOT_UNDERSTOOD: {
        if (n < 2) return ZB_STATUS_INVALID_PACKET;
        *consumed = 2;
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Receive %s for command %d\n", "BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD",
                    int(p[1]));
        if (p[1] == ZB_BNEP_SETUP_REQUEST) cancelControlTimer(c, kPendingSetup, ZB_STATUS_INVALID_COMMAND);
        else if (p[1] == ZB_BNEP_FILTER_NET_TYPE_SET) cancelControlTimer(c, kPendingNetFilter, ZB_STATUS_INVALID_COMMAND);
        else if (p[1] == ZB_BNEP_FILTER_MULTICAST_SET)
            cancelControlTimer(c, kPendingMulticastFilter, ZB_STATUS_INVALID_COMMAND);
        return ZB_OK;
    }
    case ZB_BNEP_SETUP_REQUEST:
        // Only reached inside an extension header, where it is skipped.
        return ZB_OK;
    case ZB_BNEP_SETUP_RESPONSE: {
        if (n < 3) return ZB_STATUS_INVALID_PACKET;
        *consumed = 3;
        if ((c->state == ZB_BNEP_STATE_WAIT_RESPONSE || c->state == ZB_BNEP_STATE_OPEN) &&
            (c->pending & kPendingSetup) != 0) {
            const uint16_t code = be16(p + 1);
            cancelControlTimer(c, kPendingSetup, code == 0 ? ZB_OK : ZB_STATUS(ZB_BNEP_CONNECT_BASE + code));
        }
        return ZB_OK;
    }
    case ZB_BNEP_FILTER_NET_TYPE_SET:
        return filterRequest<BNEP_NET_TYPE_RANGE>(c, p, n, consumed, ZB_BNEP_FILTER_NET_TYPE_RESPONSE,
                                                  c->callbacks.netFilterInd, 4);
    case ZB_BNEP_FILTER_MULTICAST_SET:
        return filterRequest<BNEP_MULTICAST_RANGE>(c, p, n, consumed, ZB_BNEP_FILTER_MULTICAST_RESPONSE,
                                                   c->callbacks.multicastFilterInd, 12);
    case ZB_BNEP_FILTER_NET_TYPE_RESPONSE:
    case ZB_BNEP_FILTER_MULTICAST_RESPONSE:
        // This system sends no filter requests, so none is pending.
        if (n < 3) return ZB_STATUS_INVALID_PACKET;
        *consumed = 3;
        return ZB_OK;
    default: {
        (void)frameEnd;
        const uint8_t answer[] = {ZB_BNEP_CONTROL, ZB_BNEP_CONTROL_NOT_UNDERSTOOD, type};
        sendControl(c, answer, sizeof answer);
        return ZB_OK;
    }
    }
}

} // namespace

ZB_STATUS parseExtensionHeaders(Connection* c, const uint8_t* data, uint16_t length, bool ignoreFilters,
                                const uint8_t** block, uint16_t* blockLength, uint16_t* consumed) {
    *block = nullptr;
    *blockLength = 0;
    *consumed = 0;
    const uint16_t handle = handleOf(c);
    uint32_t at = 0;
    bool more = true;
    while (more) {
        if (at + 2 > length) return ZB_STATUS_INVALID_PACKET;
        const uint8_t type = data[at] & 0x7F;
        more = (data[at] & 0x80) != 0;
        const uint8_t size = data[at + 1];
        if (at + 2 + size > length) return ZB_STATUS_INVALID_PACKET;
        if (type != 0) {
            // This header and all after it go up untouched.
            const uint32_t start = at;
            at += 2u + size;
            while (more) {
                if (at + 2 > length) return ZB_STATUS_INVALID_PACKET;
                more = (data[at] & 0x80) != 0;
                at += 2u + data[at + 1];
                if (at > length) return ZB_STATUS_INVALID_PACKET;
            }
            *block = data + start;
            *blockLength = uint16_t(at - start);
            break;
        }
        const uint8_t* body = data + at + 2;
        at += 2u + size;
        if (size > 0 && (body[0] == ZB_BNEP_SETUP_REQUEST || body[0] == ZB_BNEP_SETUP_RESPONSE)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Ignoring invalid setup connection message in extension header\n");
            continue;
        }
        if (ignoreFilters && size > 0 &&
            (body[0] == ZB_BNEP_FILTER_NET_TYPE_SET || body[0] == ZB_BNEP_FILTER_MULTICAST_SET))
            continue;
        bool noExtensions = false;
        uint16_t used = 0;
        const ZB_STATUS s = parseControl(c, body, size, &used, &noExtensions, body + size);
        if (gone(c, handle)) return ZB_OK;
        if (s != ZB_OK && s != ZB_STATUS_INVALID_PARAMETERS) return s;
    }
    *consumed = uint16_t(at);
    return ZB_OK;
}

void receive(Connection* c, const uint8_t* data, uint16_t length) {
    if (length == 0 || data == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "BNEP received bad packet\n");
        return;
    }
    const uint16_t handle = handleOf(c);
    const uint8_t type = data[0] & 0x7F;
    bool extensions = (data[0] & ZB_BNEP_EXTENSION_FLAG) != 0;
    if (type == ZB_BNEP_CONTROL) {
        const uint8_t* p = data + 1;
        const uint16_t n = uint16_t(length - 1);
        uint16_t used = 0;
        ZB_STATUS s;
        if (n >= 1 && p[0] == ZB_BNEP_SETUP_REQUEST) {
            // The extension headers after a set-up request belong to it.
            const uint16_t size = n >= 2 ? p[1] : 0;
            const uint32_t needed = 2u + 2u * size;
            const uint8_t* rest = n >= needed ? p + needed : nullptr;
            const uint16_t restLength = n >= needed ? uint16_t(n - needed) : 0;
            s = setupRequest(c, p, n, &used, &extensions, rest, restLength);
        } else {
            s = parseControl(c, p, n, &used, &extensions, data + length);
        }
        if (s != ZB_OK && s != ZB_BNEP_CONNECT_FAILED_INVALID_DEST_UUID && s != ZB_BNEP_CONNECT_FAILED_INVALID_SOURCE_UUID) {
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "BNEP failed parsing packet %!\n", s);
            return;
        }
        if (gone(c, handle) || !extensions) return;
        const uint8_t* block = nullptr;
        uint16_t blockLength = 0, consumed = 0;
        const ZB_STATUS e =
            parseExtensionHeaders(c, p + used, uint16_t(n - used), false, &block, &blockLength, &consumed);
        if (e != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, e, "BNEP failed parsing extension headers %!\n", e);
        return;
    }
    if (type != ZB_BNEP_GENERAL_ETHERNET && type != ZB_BNEP_COMPRESSED && type != ZB_BNEP_COMPRESSED_SOURCE_ONLY &&
        type != ZB_BNEP_COMPRESSED_DEST_ONLY) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_PACKET, "BNEP failed parsing packet %!\n",
               ZB_STATUS_INVALID_PACKET);
        return;
    }
    uint32_t at = 1;
    uint8_t local[6] = {};
    ZB_DEVMGR_GetCachedLocalBdAddr(local);
    uint8_t destination[6], source[6];
    const bool hasDestination = type == ZB_BNEP_GENERAL_ETHERNET || type == ZB_BNEP_COMPRESSED_DEST_ONLY;
    const bool hasSource = type == ZB_BNEP_GENERAL_ETHERNET || type == ZB_BNEP_COMPRESSED_SOURCE_ONLY;
    const uint32_t header = 1u + (hasDestination ? 6u : 0u) + (hasSource ? 6u : 0u) + 2u;
    if (length < header) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_PACKET, "BNEP failed parsing packet %!\n",
               ZB_STATUS_INVALID_PACKET);
        return;
    }
    if (hasDestination) {
        std::memcpy(destination, data + at, 6);
        at += 6;
    } else {
        std::memcpy(destination, local, 6);
    }
    if (hasSource) {
        std::memcpy(source, data + at, 6);
        at += 6;
    } else {
        std::memcpy(source, c->address, 6);
    }
    uint16_t protocol = be16(data + at);
    at += 2;
    const uint8_t* block = nullptr;
    uint16_t blockLength = 0;
    if (extensions) {
        uint16_t consumed = 0;
        const ZB_STATUS e =
            parseExtensionHeaders(c, data + at, uint16_t(length - at), false, &block, &blockLength, &consumed);
        if (e != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, e, "BNEP failed parsing extension headers %!\n", e);
            return;
        }
        if (gone(c, handle)) return;
        at += consumed;
    }
    if (c->state != ZB_BNEP_STATE_OPEN) return;
    if (protocol == ZB_BNEP_PROTOCOL_8021Q) {
        if (length < at + 4) {
            ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_INVALID_PACKET, "%! (%d)\n", ZB_STATUS_INVALID_PACKET,
                   int(ZB_STATUS_INVALID_PACKET));
            return;
        }
        protocol = be16(data + at + 2);
        at += 4;
    }
    uint16_t payloadLength = uint16_t(length - at);
    if (payloadLength > ZB_BNEP_MAX_PAYLOAD) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Received BNEP payload is too large, truncating\n");
        payloadLength = ZB_BNEP_MAX_PAYLOAD;
    }
    if (c->callbacks.dataInd != nullptr)
        c->callbacks.dataInd(handle, destination, source, protocol, block, blockLength, data + at, payloadLength);
}

} // namespace bnep
