#include "platform/notify/wire.h"

namespace tessel::notify::wire {
namespace {

void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Reads fields from a body; any read past its end marks the reader failed,
// so one check at the end covers every field.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> body) : body_(body) {}

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    std::string name() {
        size_t len = u16();
        if (len > kMaxNameBytes || len > remaining()) {
            failed_ = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(body_.data() + pos_), len);
        pos_ += len;
        return s;
    }
    // True when every field was present and nothing is left over.
    bool complete() const { return !failed_ && pos_ == body_.size(); }

private:
    size_t remaining() const { return body_.size() - pos_; }
    uint64_t take(size_t n) {
        if (failed_ || remaining() < n) {
            failed_ = true;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | body_[pos_ + i];
        pos_ += n;
        return v;
    }

    std::span<const uint8_t> body_;
    size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace

bool encode(const Message& m, std::vector<uint8_t>& out) {
    if (m.name.size() > kMaxNameBytes) return false;
    // The body goes straight into `out` behind a length filled in at the end.
    const size_t start = out.size();
    put32(out, 0);
    put8(out, kVersion);
    put8(out, static_cast<uint8_t>(m.type));
    auto putName = [&] {
        put16(out, static_cast<uint16_t>(m.name.size()));
        out.insert(out.end(), m.name.begin(), m.name.end());
    };
    switch (m.type) {
    case Type::Register:
        put32(out, m.requestId);
        put32(out, m.token);
        putName();
        break;
    case Type::Cancel:
    case Type::GetState:
        put32(out, m.requestId);
        put32(out, m.token);
        break;
    case Type::Post:
        put32(out, m.requestId);
        putName();
        break;
    case Type::SetState:
        put32(out, m.requestId);
        put32(out, m.token);
        put64(out, m.state);
        break;
    case Type::Reply:
        put32(out, m.requestId);
        put32(out, m.status);
        put64(out, m.state);
        break;
    case Type::Notify:
        put32(out, m.token);
        break;
    default:
        out.resize(start);
        return false;
    }
    const size_t length = out.size() - start - kLengthSize;
    for (size_t i = 0; i < kLengthSize; ++i)
        out[start + i] = static_cast<uint8_t>(length >> (8 * (kLengthSize - 1 - i)));
    return true;
}

DecodeStatus decode(std::span<const uint8_t> bytes, Message& m, size_t& consumed) {
    consumed = 0;
    if (bytes.size() < kLengthSize) return DecodeStatus::kNeedMore;
    size_t length = (size_t{bytes[0]} << 24) | (size_t{bytes[1]} << 16) | (size_t{bytes[2]} << 8) | bytes[3];
    // Judge the length before waiting for the body, so a bogus one never
    // makes the reader buffer without bound.
    if (length < 2 || length > kMaxBodySize) return DecodeStatus::kMalformed;
    if (bytes.size() - kLengthSize < length) {
        // A wrong version is malformed however much of the body has come.
        if (bytes.size() > kLengthSize && bytes[kLengthSize] != kVersion) return DecodeStatus::kMalformed;
        return DecodeStatus::kNeedMore;
    }

    Reader r(bytes.subspan(kLengthSize, length));
    if (r.u8() != kVersion) return DecodeStatus::kMalformed;
    Message out;
    out.type = static_cast<Type>(r.u8());
    switch (out.type) {
    case Type::Register:
        out.requestId = r.u32();
        out.token = r.u32();
        out.name = r.name();
        break;
    case Type::Cancel:
    case Type::GetState:
        out.requestId = r.u32();
        out.token = r.u32();
        break;
    case Type::Post:
        out.requestId = r.u32();
        out.name = r.name();
        break;
    case Type::SetState:
        out.requestId = r.u32();
        out.token = r.u32();
        out.state = r.u64();
        break;
    case Type::Reply:
        out.requestId = r.u32();
        out.status = r.u32();
        out.state = r.u64();
        break;
    case Type::Notify:
        out.token = r.u32();
        break;
    default:
        return DecodeStatus::kMalformed;
    }
    if (!r.complete()) return DecodeStatus::kMalformed;
    m = std::move(out);
    consumed = kLengthSize + length;
    return DecodeStatus::kOk;
}

} // namespace tessel::notify::wire
