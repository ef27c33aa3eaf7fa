// Body layouts (after the header), little-endian:
//   Open            u32 type, u16 name length, u16 0, name bytes
//   OpenReply       u32 status, u32 0, u64 client id
//   Call            u32 selector, u16 scalar count, u16 0, u32 structure size,
//                   u32 scalar output max, u32 structure output max,
//                   scalars (u64 each), structure bytes
//   CallReply       u32 status, u16 scalar count, u16 0, u32 structure size,
//                   scalars, structure bytes
//   Notification    u32 type, u16 scalar count, u16 0, u32 data size,
//                   scalars, data bytes
//   MapMemory       u32 memory type
//   MapMemoryReply  u32 status, u32 0, u64 size
#include "platform/deviceports/wire.h"

#include <cstring>
#include <type_traits>

namespace tessel::deviceports::wire {
namespace {

class Writer {
public:
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    std::vector<uint8_t>& out() { return out_; }

private:
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> out_;
};

// Reads fields in order; any read past the end marks the reader failed and
// returns zeros, so callers check ok() once at the end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    uint64_t u64() { return get(8); }
    std::span<const uint8_t> bytes(size_t n) {
        if (n > b_.size() - pos_) {
            ok_ = false;
            return {};
        }
        auto s = b_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == b_.size(); }
    void fail() { ok_ = false; }

private:
    uint64_t get(int n) {
        if (static_cast<size_t>(n) > b_.size() - pos_) {
            ok_ = false;
            pos_ = b_.size();
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
    bool ok_ = true;
};

Kind kindOf(const Body& body) {
    static constexpr Kind kinds[] = {Kind::Open,         Kind::OpenReply, Kind::Call,          Kind::CallReply,
                                     Kind::Notification, Kind::MapMemory, Kind::MapMemoryReply};
    return kinds[body.index()];
}

bool scalarsAndBytes(Reader& r, size_t scalarCount, size_t byteCount, std::vector<uint64_t>& scalars,
                     std::vector<uint8_t>& bytes) {
    if (scalarCount > kMaxScalars || byteCount > kMaxStructureSize) return false;
    scalars.resize(scalarCount);
    for (auto& s : scalars) s = r.u64();
    auto b = r.bytes(byteCount);
    if (!r.ok()) return false;
    bytes.assign(b.begin(), b.end());
    return true;
}

std::optional<Body> decodeBody(Kind kind, Reader& r) {
    switch (kind) {
    case Kind::Open: {
        Open o;
        o.type = r.u32();
        uint16_t len = r.u16();
        if (r.u16() != 0 || len > kMaxNameLength) return std::nullopt;
        auto name = r.bytes(len);
        if (!r.ok()) return std::nullopt;
        o.service.assign(name.begin(), name.end());
        return o;
    }
    case Kind::OpenReply: {
        OpenReply o;
        o.status = r.u32();
        if (r.u32() != 0) return std::nullopt;
        o.clientId = r.u64();
        return o;
    }
    case Kind::Call: {
        Call c;
        c.selector = r.u32();
        uint16_t scalars = r.u16();
        if (r.u16() != 0) return std::nullopt;
        uint32_t structure = r.u32();
        c.scalarOutputMax = r.u32();
        c.structureOutputMax = r.u32();
        if (!r.ok() || c.scalarOutputMax > kMaxScalars || c.structureOutputMax > kMaxStructureSize)
            return std::nullopt;
        if (!scalarsAndBytes(r, scalars, structure, c.scalars, c.structure)) return std::nullopt;
        return c;
    }
    case Kind::CallReply: {
        CallReply c;
        c.status = r.u32();
        uint16_t scalars = r.u16();
        if (r.u16() != 0) return std::nullopt;
        uint32_t structure = r.u32();
        if (!r.ok() || !scalarsAndBytes(r, scalars, structure, c.scalars, c.structure)) return std::nullopt;
        return c;
    }
    case Kind::Notification: {
        Notification n;
        n.type = r.u32();
        uint16_t scalars = r.u16();
        if (r.u16() != 0) return std::nullopt;
        uint32_t size = r.u32();
        if (!r.ok() || !scalarsAndBytes(r, scalars, size, n.scalars, n.data)) return std::nullopt;
        return n;
    }
    case Kind::MapMemory:
        return MapMemory{r.u32()};
    case Kind::MapMemoryReply: {
        MapMemoryReply m;
        m.status = r.u32();
        if (r.u32() != 0) return std::nullopt;
        m.size = r.u64();
        return m;
    }
    }
    return std::nullopt;
}

} // namespace

const char* decodeErrorName(DecodeError e) {
    switch (e) {
    case DecodeError::None: return "none";
    case DecodeError::Short: return "short frame";
    case DecodeError::BadMagic: return "bad magic";
    case DecodeError::BadVersion: return "unsupported version";
    case DecodeError::BadLength: return "bad length";
    case DecodeError::UnknownKind: return "unknown kind";
    case DecodeError::BadBody: return "malformed body";
    }
    return "unknown";
}

std::vector<uint8_t> encode(const Frame& frame) {
    Writer w;
    w.u32(kMagic);
    w.u16(kVersion);
    w.u16(static_cast<uint16_t>(kindOf(frame.body)));
    w.u32(0); // length, patched below
    w.u32(frame.requestId);
    bool ok = std::visit(
        [&w](const auto& b) -> bool {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Open>) {
                if (b.service.size() > kMaxNameLength) return false;
                w.u32(b.type);
                w.u16(static_cast<uint16_t>(b.service.size()));
                w.u16(0);
                w.bytes(b.service.data(), b.service.size());
            } else if constexpr (std::is_same_v<T, OpenReply>) {
                w.u32(b.status);
                w.u32(0);
                w.u64(b.clientId);
            } else if constexpr (std::is_same_v<T, Call>) {
                if (b.scalars.size() > kMaxScalars || b.structure.size() > kMaxStructureSize ||
                    b.scalarOutputMax > kMaxScalars || b.structureOutputMax > kMaxStructureSize)
                    return false;
                w.u32(b.selector);
                w.u16(static_cast<uint16_t>(b.scalars.size()));
                w.u16(0);
                w.u32(static_cast<uint32_t>(b.structure.size()));
                w.u32(b.scalarOutputMax);
                w.u32(b.structureOutputMax);
                for (uint64_t s : b.scalars) w.u64(s);
                w.bytes(b.structure.data(), b.structure.size());
            } else if constexpr (std::is_same_v<T, CallReply> || std::is_same_v<T, Notification>) {
                const auto& payload = [&b]() -> const std::vector<uint8_t>& {
                    if constexpr (std::is_same_v<T, CallReply>)
                        return b.structure;
                    else
                        return b.data;
                }();
                if (b.scalars.size() > kMaxScalars || payload.size() > kMaxStructureSize) return false;
                if constexpr (std::is_same_v<T, CallReply>)
                    w.u32(b.status);
                else
                    w.u32(b.type);
                w.u16(static_cast<uint16_t>(b.scalars.size()));
                w.u16(0);
                w.u32(static_cast<uint32_t>(payload.size()));
                for (uint64_t s : b.scalars) w.u64(s);
                w.bytes(payload.data(), payload.size());
            } else if constexpr (std::is_same_v<T, MapMemory>) {
                w.u32(b.memoryType);
            } else {
                w.u32(b.status);
                w.u32(0);
                w.u64(b.size);
            }
            return true;
        },
        frame.body);
    if (!ok) return {};
    auto& out = w.out();
    uint32_t len = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(len >> (8 * i));
    return std::move(out);
}

std::optional<Frame> decode(std::span<const uint8_t> bytes, DecodeError* error) {
    auto failWith = [error](DecodeError e) -> std::optional<Frame> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (error) *error = DecodeError::None;
    if (bytes.size() < kHeaderSize) return failWith(DecodeError::Short);
    Reader h(bytes.first(kHeaderSize));
    if (h.u32() != kMagic) return failWith(DecodeError::BadMagic);
    if (h.u16() != kVersion) return failWith(DecodeError::BadVersion);
    uint16_t kind = h.u16();
    uint32_t length = h.u32();
    uint32_t requestId = h.u32();
    if (length > kMaxFrameSize || length < kHeaderSize) return failWith(DecodeError::BadLength);
    if (length > bytes.size()) return failWith(DecodeError::Short);
    if (length != bytes.size()) return failWith(DecodeError::BadLength);
    if (kind < static_cast<uint16_t>(Kind::Open) || kind > static_cast<uint16_t>(Kind::MapMemoryReply))
        return failWith(DecodeError::UnknownKind);
    Reader r(bytes.subspan(kHeaderSize));
    auto body = decodeBody(static_cast<Kind>(kind), r);
    if (!body || !r.ok() || !r.atEnd()) return failWith(DecodeError::BadBody);
    return Frame{requestId, std::move(*body)};
}

} // namespace tessel::deviceports::wire
