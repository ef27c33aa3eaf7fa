/*
 * Turns frames into bytes and back for the request socket, and says which requests carry buffers
 * besides the main one. Client and driver frames share one encoder and one decoder, told apart by
 * a flag, because they differ just in the command word. The decoder works on a body whose length
 * word has already been taken off, and checks each size against what is left before using it. The
 * byte accessors serve both directions and hold no state.
 */
#include "platform/wifidriver/protocol.h"

#include "platform/base/paths.h"

namespace tessel::wifidriver::proto {

std::vector<NestedField> nestedFields(uint32_t command, uint32_t type) {
    const bool get = command == kGetCommand;
    switch (type) {
    case 11:  // scan result: element buffer
    case 103: // current network: element buffer
        if (get) return {{144, 138, 2}};
        break;
    case 69: { // wake-on-wireless: twelve pattern slots
        std::vector<NestedField> v;
        // A slot is 16 bytes, its length first and its address 8 bytes in: slot 0 has them at 16
        // and 24, slot 11 at 192 and 200.
        for (uint32_t i = 0; i < 12; ++i) v.push_back({16 + 16 * i + 8, 16 + 16 * i, 4});
        return v;
    }
    case 73: // station element list
        if (get) return {{16, 12, 4}};
        break;
    case 85: // custom element
        return {{24, 16, 4}};
    case 120: // peer-link service blob / chunk
        return {{24, 16, 2}};
    case 200: // GAS answer: the driver fills the caller's buffer; its
              // length is the answer's ANQP data length (bytes 6-7)
        if (get) return {{16, 6, 2, true}};
        break;
    case 24:
    case 25: // hosted network: extra element list
        if (!get) return {{480, 472, 4}};
        break;
    default:
        break;
    }
    return {};
}

uint32_t getU32(std::span<const uint8_t> b, size_t off) {
    // The second test catches an offset so large that the sum wraps to a small number and passes
    // the first. The 0 returned here looks like a stored 0, so check sizes first where the
    // difference matters.
    if (off + 4 > b.size() || off + 4 < off) return 0;
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
uint16_t getU16(std::span<const uint8_t> b, size_t off) {
    if (off + 2 > b.size() || off + 2 < off) return 0;
    return uint16_t(b[off] | b[off + 1] << 8);
}
uint64_t getU64(std::span<const uint8_t> b, size_t off) {
    // Checks all eight bytes up front, so a value cut off by the end reads as 0 and not as its low
    // half.
    if (off + 8 > b.size() || off + 8 < off) return 0;
    return uint64_t(getU32(b, off)) | uint64_t(getU32(b, off + 4)) << 32;
}
void putU32(std::span<uint8_t> b, size_t off, uint32_t v) {
    if (off + 4 > b.size() || off + 4 < off) return;
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
void putU16(std::span<uint8_t> b, size_t off, uint16_t v) {
    if (off + 2 > b.size() || off + 2 < off) return;
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
void putU64(std::span<uint8_t> b, size_t off, uint64_t v) {
    putU32(b, off, uint32_t(v));
    putU32(b, off + 4, uint32_t(v >> 32));
}
void putBytes(std::span<uint8_t> b, size_t off, const void* data, size_t n) {
    // Writes the whole run or nothing. The offset is tested first so that the subtraction cannot
    // wrap.
    if (off > b.size() || n > b.size() - off) return;
    if (n) std::memcpy(b.data() + off, data, n);
}

namespace {

void append32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> encode(const Frame& f, bool client) {
    std::vector<uint8_t> out;
    append32(out, 0); // length, filled below
    append32(out, f.opOrStatus);
    if (client) append32(out, f.command);
    Request r = f.request;
    // An address means nothing in the other process, so it is cleared in a copy and the caller's
    // frame keeps its own.
    r.data = 0;
    const auto* rb = reinterpret_cast<const uint8_t*>(&r);
    out.insert(out.end(), rb, rb + sizeof r);
    append32(out, uint32_t(f.segments.size()));
    for (const auto& s : f.segments) {
        append32(out, uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    // The length word does not count itself. A client frame with one 3-byte segment is 4 + 4 + 4 +
    // 40 + 4 + 4 + 3 = 63 bytes and says 59.
    putU32(out, 0, uint32_t(out.size() - 4));
    return out;
}

std::optional<Frame> decode(std::span<const uint8_t> body, bool client) {
    Frame f;
    size_t pos = 0;
    // Relies on pos never passing the end, or the subtraction would wrap; hence each advance below
    // follows a need() for the same amount.
    auto need = [&](size_t n) { return n <= body.size() - pos; };
    if (!need(4)) return std::nullopt;
    f.opOrStatus = getU32(body, pos);
    pos += 4;
    if (client) {
        if (!need(4)) return std::nullopt;
        f.command = getU32(body, pos);
        pos += 4;
    }
    if (!need(sizeof(Request))) return std::nullopt;
    // Copied rather than cast, since the body need not be aligned for a Request.
    std::memcpy(&f.request, body.data() + pos, sizeof(Request));
    f.request.data = 0;
    pos += sizeof(Request);
    if (!need(4)) return std::nullopt;
    uint32_t count = getU32(body, pos);
    pos += 4;
    if (count > kMaxSegments) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        if (!need(4)) return std::nullopt;
        uint32_t len = getU32(body, pos);
        pos += 4;
        // Both limits are tested before the segment is allocated, so a false length cannot cause a
        // large allocation.
        if (len > kMaxRequestData || !need(len)) return std::nullopt;
        f.segments.emplace_back(body.begin() + pos, body.begin() + pos + len);
        pos += len;
    }
    // Leftover bytes mean the two ends disagree about the layout, so the frame is refused whole.
    if (pos != body.size()) return std::nullopt;
    return f;
}

} // namespace

std::vector<uint8_t> encodeClientFrame(const Frame& frame) { return encode(frame, true); }
std::vector<uint8_t> encodeDriverFrame(const Frame& frame) { return encode(frame, false); }
std::optional<Frame> decodeClientFrame(std::span<const uint8_t> body) { return decode(body, true); }
std::optional<Frame> decodeDriverFrame(std::span<const uint8_t> body) { return decode(body, false); }

std::string requestSocketPath() { return (paths::runDir() / "wifidriver.sock").string(); }
std::string eventSocketPath() { return (paths::runDir() / "wifidriver.events").string(); }
std::string controlSocketPath() { return (paths::runDir() / "wifidriver.ctl").string(); }

} // namespace tessel::wifidriver::proto
