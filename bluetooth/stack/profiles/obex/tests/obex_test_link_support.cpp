#include <cstring>

#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/support/support.h"

namespace obex_test {

namespace {

Link gLink;
uint64_t gNowMs = 100000;

void testClock(ZB_Time* out) {
    out->seconds = uint32_t(gNowMs / 1000);
    out->milliseconds = uint16_t(gNowMs % 1000);
}
void noTimer(uint32_t) {}

ZB_STATUS registerServer(ZB_RFCOMM_CONNECT_IND_CB, const ZB_RFCOMM_INDICATIONS*, uint16_t, uint32_t,
                         uint8_t* serverChannel, const ZB_RFCOMM_POLICY*) {
    if (*serverChannel == 0) *serverChannel = 1;
    gLink.serverChannels.push_back(*serverChannel);
    return ZB_OK;
}
ZB_STATUS deregisterServer(uint8_t channel) {
    for (auto it = gLink.serverChannels.begin(); it != gLink.serverChannels.end(); ++it)
        if (*it == channel) {
            gLink.serverChannels.erase(it);
            return ZB_OK;
        }
    return ZB_STATUS_NOT_FOUND;
}
ZB_STATUS accept(ZB_RFCOMM_CONNECT_CFM_CB, uint16_t handle, bool yes) {
    gLink.accepts.emplace_back(handle, yes);
    return ZB_OK;
}
ZB_STATUS connect(ZB_RFCOMM_CONNECT_CFM_CB confirm, const ZB_RFCOMM_INDICATIONS* indications, const uint8_t*,
                  uint8_t channel, uint16_t, uint32_t, uint16_t* handle, const ZB_RFCOMM_POLICY*) {
    gLink.connectConfirm = confirm;
    gLink.indications = indications;
    gLink.connectChannel = channel;
    *handle = gLink.nextHandle;
    return ZB_OK;
}
ZB_STATUS setContext(uint16_t, void*) { return ZB_OK; }
ZB_STATUS disconnect(uint16_t handle) {
    gLink.disconnects.push_back(handle);
    return gLink.disconnectResult;
}
bool busy() { return gLink.rfcommWrites && (!gLink.writes.empty() || !gLink.bareWrites.empty()); }

ZB_STATUS write(ZB_RFCOMM_WRITE_COMPLETE_CB done, uint16_t handle, ZB_MBUF* mbuf) {
    if (gLink.writeResult != ZB_OK) return gLink.writeResult;
    if (busy()) return ZB_RFCOMM_WRITE_IN_PROGRESS;
    Bytes bytes = flatten(mbuf);
    gLink.written.push_back(bytes);
    gLink.writes.push_back({handle, std::move(bytes), mbuf, done});
    return ZB_OK;
}
ZB_STATUS writeBytes(ZB_RFCOMM_WRITE_BUFFER_CB done, uint16_t handle, const uint8_t* data, uint16_t length) {
    if (gLink.writeResult != ZB_OK) return gLink.writeResult;
    if (busy()) return ZB_RFCOMM_WRITE_IN_PROGRESS;
    Bytes bytes(data, data + length);
    gLink.written.push_back(bytes);
    if (gLink.rfcommWrites) {
        gLink.bareWrites.push_back({handle, data, done});
        return ZB_OK;
    }
    // Done with the bytes at once.
    done(handle, data, length, ZB_OK);
    return ZB_OK;
}
ZB_STATUS l2capWrite(uint16_t, ZB_MBUF*) { return ZB_STATUS_INVALID_PARAMETERS; }
ZB_STATUS l2capDisconnect(uint16_t) { return ZB_STATUS_INVALID_PARAMETERS; }

const ZB_OBEX_LINK_OPS kOps = {registerServer, deregisterServer, accept,     connect,   setContext,
                               disconnect,     write,            writeBytes, l2capWrite, l2capDisconnect};

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

} // namespace

Bytes textHeader(uint8_t id, const std::string& ascii) {
    Bytes b = {id, 0, 0};
    if (!ascii.empty()) {
        for (char ch : ascii) {
            b.push_back(0);
            b.push_back(uint8_t(ch));
        }
        b.push_back(0);
        b.push_back(0);
    }
    put16(b, 1, uint16_t(b.size()));
    return b;
}
Bytes bytesHeader(uint8_t id, const Bytes& value) {
    Bytes b = {id, 0, 0};
    b.insert(b.end(), value.begin(), value.end());
    put16(b, 1, uint16_t(b.size()));
    return b;
}
Bytes bytesHeader(uint8_t id, const std::string& value) { return bytesHeader(id, Bytes(value.begin(), value.end())); }
Bytes fourHeader(uint8_t id, uint32_t v) { return {id, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes byteHeader(uint8_t id, uint8_t value) { return {id, value}; }

Bytes packet(uint8_t code, const Bytes& fixed, const std::vector<Bytes>& headers) {
    Bytes b = {code, 0, 0};
    b.insert(b.end(), fixed.begin(), fixed.end());
    for (const Bytes& h : headers) b.insert(b.end(), h.begin(), h.end());
    put16(b, 1, uint16_t(b.size()));
    return b;
}

Bytes connectRequest(uint16_t maxPacket, const std::vector<Bytes>& headers, uint8_t version) {
    return packet(0x80, {version, 0x00, uint8_t(maxPacket >> 8), uint8_t(maxPacket)}, headers);
}

const Bytes* Decoded::find(uint8_t id) const {
    for (const auto& h : headers)
        if (h.first == id) return &h.second;
    return nullptr;
}

Decoded decode(const Bytes& bytes, size_t fixedLength) {
    Decoded d;
    if (bytes.size() < 3 + fixedLength) return d;
    d.code = bytes[0];
    d.length = uint16_t((bytes[1] << 8) | bytes[2]);
    if (d.length != bytes.size()) return d;
    d.fixed.assign(bytes.begin() + 3, bytes.begin() + 3 + long(fixedLength));
    size_t pos = 3 + fixedLength;
    while (pos < bytes.size()) {
        const uint8_t id = bytes[pos];
        size_t n = 0, at = pos + 1;
        switch (id & 0xC0) {
        case 0x80: n = 1; break;
        case 0xC0: n = 4; break;
        default:
            if (pos + 3 > bytes.size()) return d;
            n = size_t((bytes[pos + 1] << 8) | bytes[pos + 2]);
            if (n < 3) return d;
            n -= 3;
            at = pos + 3;
        }
        if (at + n > bytes.size()) return d;
        d.headers.emplace_back(id, Bytes(bytes.begin() + long(at), bytes.begin() + long(at + n)));
        pos = at + n;
    }
    d.ok = true;
    return d;
}

std::string asciiOf(const Bytes& value) {
    std::string s;
    for (size_t i = 0; i + 1 < value.size(); i += 2)
        if (value[i + 1] != 0 || value[i] != 0) s.push_back(char(value[i + 1]));
    return s;
}

Bytes flatten(ZB_MBUF* mbuf) {
    ZB_MBUF_Rewind(mbuf);
    Bytes b(mbuf->totalLen);
    if (!b.empty()) ZB_MBUF_PullBytes(b.data(), mbuf, uint16_t(b.size()));
    ZB_MBUF_Rewind(mbuf);
    return b;
}

Link& link() { return gLink; }

void install() {
    static bool dispatcher = false;
    if (!dispatcher) {
        ZB_Dispatch_Init(nullptr, noTimer);
        dispatcher = true;
    }
    ZB_Dispatch_SetClockForTesting(testClock);
    gLink = Link{};
    ZB_OBEX_SetLinkOpsForTesting(&kOps);
}

void uninstall() {
    ZB_OBEX_ResetForTesting();
    // Packets never completed are the link's, which goes now.
    for (Write& w : gLink.writes) ZB_MBUF_Free(w.mbuf);
    gLink.writes.clear();
    for (const Link::Bare& b : gLink.bareWrites) ZB_Free(const_cast<uint8_t*>(b.data));
    gLink.bareWrites.clear();
    ZB_OBEX_SetLinkOpsForTesting(nullptr);
    for (int i = 0; i < 8; ++i) ZB_Dispatch_Run();
    ZB_Dispatch_SetClockForTesting(nullptr);
}

void completeWrites(ZB_STATUS status) {
    while (!gLink.writes.empty()) {
        Write w = gLink.writes.front();
        gLink.writes.erase(gLink.writes.begin());
        w.done(w.handle, w.mbuf, status);
    }
}

void completeBareWrites() {
    while (!gLink.bareWrites.empty()) {
        const Link::Bare b = gLink.bareWrites.front();
        gLink.bareWrites.erase(gLink.bareWrites.begin());
        b.done(b.handle, b.data, 3, ZB_OK);
    }
}

Bytes takeWritten() {
    if (gLink.written.empty()) return {};
    Bytes b = gLink.written.front();
    gLink.written.erase(gLink.written.begin());
    return b;
}

void advance(uint64_t ms) {
    gNowMs += ms;
    for (int i = 0; i < 4; ++i) ZB_Dispatch_Run();
}

} // namespace obex_test
