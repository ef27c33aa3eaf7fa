/*
 * Turns a dictionary of values into one binary frame and back, including the file descriptors a
 * message may carry. encode() checks the flags, has Encoder append the values depth first behind a
 * reserved header, and fills that header in last, when payload size and descriptor count are
 * known. decode() checks header, exact sizes and root tag, then Decoder walks the payload by
 * recursion and takes descriptors out of the received vector. The first error ends either walk,
 * and the caller gets that error instead of a partial result.
 */
#include "platform/hopwire/wire.h"

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <string>

namespace tessel::hopwire::wire {
namespace {

prim::Ref<prim::Error> wireError(WireError code, std::string message) {
    return prim::makeError(kWireErrorDomain, code, std::move(message));
}

// ---- Little-endian access ----------------------------------------------------

template <class T>
T load(const uint8_t* p) {
    // Building the integer by shifts makes the result independent of the host's byte order and of
    // the alignment of p. The bytes 48 50 57 31 give 0x31575048. The caller must already know that
    // sizeof(T) bytes are there.
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

template <class T>
void store(uint8_t* p, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <class T>
void append(std::vector<uint8_t>& out, T v) {
    size_t at = out.size();
    out.resize(at + sizeof(T));
    store(out.data() + at, v);
}

uint64_t doubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

double bitsDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ---- Encoder ---------------------------------------------------------------------

class Encoder {
public:
    // `out` is held by reference and must outlive the encoder. Values are only ever appended:
    // after an error the output may end in a half-written container, so it has to be dropped, as
    // encode() does.
    explicit Encoder(Encoded& out) : out_(out) {}

    prim::Result<void> value(const Object& v, size_t depth) {
        if (++values_ > kMaxValues) return wireError(kTooMany, "more than " + std::to_string(kMaxValues) + " values");
        auto& b = out_.bytes;
        // Stops a message that keeps growing. This runs before a value is appended, so the last
        // one can still push the buffer over the limit; encode() therefore measures the finished
        // payload once more.
        if (b.size() > kHeaderSize + kMaxPayloadSize) return tooLarge();
        Type t = v.type();
        switch (t) {
        case Type::Null: b.push_back(tag(t)); return {};
        case Type::Bool:
            b.push_back(tag(t));
            b.push_back(static_cast<const Bool&>(v).value() ? 1 : 0);
            return {};
        case Type::Int64:
            b.push_back(tag(t));
            append(b, static_cast<uint64_t>(static_cast<const Int64&>(v).value()));
            return {};
        case Type::UInt64:
            b.push_back(tag(t));
            append(b, static_cast<const UInt64&>(v).value());
            return {};
        case Type::Double:
            b.push_back(tag(t));
            append(b, doubleBits(static_cast<const Double&>(v).value()));
            return {};
        case Type::Date:
            b.push_back(tag(t));
            append(b, doubleBits(static_cast<const Date&>(v).value()));
            return {};
        case Type::Data: return bytes(t, static_cast<const Data&>(v).bytes());
        case Type::String: {
            const auto& s = static_cast<const String&>(v).value();
            return bytes(t, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
        }
        case Type::UUID: {
            b.push_back(tag(t));
            const auto& u = static_cast<const UUID&>(v).bytes();
            b.insert(b.end(), u.begin(), u.end());
            return {};
        }
        case Type::Fd: {
            if (out_.fds.size() >= kMaxFds)
                return wireError(kTooMany, "more than " + std::to_string(kMaxFds) + " descriptors");
            // Duplicating comes before the tag is written, so a failure here adds no bytes. The
            // index written is the vector's size before the push, which makes the first descriptor
            // number 0.
            UniqueFd copy = static_cast<const Fd&>(v).dup();
            if (!copy) return wireError(kNotEncodable, std::string("cannot duplicate a descriptor: ") + std::strerror(errno));
            b.push_back(tag(t));
            append(b, static_cast<uint32_t>(out_.fds.size()));
            out_.fds.push_back(std::move(copy));
            return {};
        }
        case Type::Array: {
            // The message itself is at depth 0, so containers at depths 0 to 31 pass and one at 32
            // fails, while a plain value may still sit at 32. This also bounds the recursion.
            if (depth >= kMaxDepth) return tooDeep();
            const auto& a = static_cast<const Array&>(v);
            b.push_back(tag(t));
            // A count too big for 32 bits never reaches a finished frame, because the loop below
            // would run into kMaxValues first.
            append(b, static_cast<uint32_t>(a.count()));
            for (const auto& item : a)
                if (auto r = value(*item, depth + 1); !r) return r;
            return {};
        }
        case Type::Dictionary: {
            if (depth >= kMaxDepth) return tooDeep();
            const auto& d = static_cast<const Dictionary&>(v);
            b.push_back(tag(t));
            append(b, static_cast<uint32_t>(d.count()));
            for (const auto& [key, item] : d) {
                // Must come before the cast to 16 bits: 4096 fits the length field, but a key of
                // 65,537 bytes would be written with length 1.
                if (key.size() > kMaxKeyLength) return wireError(kBadKey, "key longer than " + std::to_string(kMaxKeyLength) + " bytes");
                append(b, static_cast<uint16_t>(key.size()));
                b.insert(b.end(), key.begin(), key.end());
                if (auto r = value(*item, depth + 1); !r) return r;
            }
            return {};
        }
        case Type::Error: return wireError(kNotEncodable, "an error object cannot be sent");
        }
        return wireError(kNotEncodable, "unknown value type");
    }

private:
    static uint8_t tag(Type t) { return static_cast<uint8_t>(t); }

    prim::Result<void> bytes(Type t, std::span<const uint8_t> data) {
        if (data.size() > kMaxPayloadSize) return tooLarge();
        auto& b = out_.bytes;
        b.push_back(tag(t));
        append(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return {};
    }
    static prim::Ref<prim::Error> tooLarge() {
        return wireError(kTooLarge, "message larger than " + std::to_string(kMaxPayloadSize) + " bytes");
    }
    static prim::Ref<prim::Error> tooDeep() {
        return wireError(kTooDeep, "containers nested deeper than " + std::to_string(kMaxDepth));
    }

    Encoded& out_;
    size_t values_ = 0;
};

// ---- Decoder ---------------------------------------------------------------------

class Decoder {
public:
    // Slots of `fds` are emptied one by one as Fd values adopt them, so the vector must outlive
    // the decoder and keep its size. used_ holds one mark for each slot.
    Decoder(std::span<const uint8_t> payload, std::vector<UniqueFd>& fds)
        : p_(payload), fds_(fds), used_(fds.size(), false) {}

    prim::Result<Ref<Object>> value(size_t depth) {
        if (++values_ > kMaxValues) return fail(kTooMany, "more than " + std::to_string(kMaxValues) + " values");
        uint8_t t;
        if (!take(t)) return truncated();
        switch (static_cast<Type>(t)) {
        case Type::Null: return Ref<Object>(Null::get());
        case Type::Bool: {
            uint8_t b;
            if (!take(b)) return truncated();
            if (b > 1) return fail(kBadTag, "bool byte " + std::to_string(b));
            return Ref<Object>(Bool::get(b == 1));
        }
        case Type::Int64: {
            uint64_t v;
            if (!take(v)) return truncated();
            return Ref<Object>(Int64::make(static_cast<int64_t>(v)));
        }
        case Type::UInt64: {
            uint64_t v;
            if (!take(v)) return truncated();
            return Ref<Object>(UInt64::make(v));
        }
        case Type::Double: {
            uint64_t v;
            if (!take(v)) return truncated();
            return Ref<Object>(Double::make(bitsDouble(v)));
        }
        case Type::Date: {
            uint64_t v;
            if (!take(v)) return truncated();
            return Ref<Object>(Date::make(bitsDouble(v)));
        }
        case Type::Data: {
            std::span<const uint8_t> b;
            if (!takeBytes(b)) return truncated();
            return Ref<Object>(Data::make(b));
        }
        case Type::String: {
            std::span<const uint8_t> b;
            if (!takeBytes(b)) return truncated();
            std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
            if (s.find('\0') != std::string_view::npos) return fail(kBadString, "NUL inside a string");
            return Ref<Object>(String::make(s));
        }
        case Type::UUID: {
            if (remaining() < 16) return truncated();
            UUID::Bytes u;
            std::memcpy(u.data(), p_.data() + pos_, 16);
            pos_ += 16;
            return Ref<Object>(UUID::make(u));
        }
        case Type::Fd: {
            uint32_t index;
            if (!take(index)) return truncated();
            if (index >= fds_.size())
                return fail(kFdMismatch, "descriptor index " + std::to_string(index) + " of " + std::to_string(fds_.size()));
            // The move below empties the slot, so without this mark a second value with the same
            // index would adopt a descriptor that is already gone.
            if (used_[index]) return fail(kFdMismatch, "descriptor " + std::to_string(index) + " named twice");
            used_[index] = true;
            ++usedCount_;
            return Ref<Object>(Fd::adopt(std::move(fds_[index])));
        }
        case Type::Array: {
            if (depth >= kMaxDepth) return tooDeep();
            uint32_t count;
            if (!take(count)) return truncated();
            // Every value takes at least its tag byte.
            if (count > remaining()) return fail(kTooMany, "array count " + std::to_string(count) + " past the end");
            auto a = Array::make();
            for (uint32_t i = 0; i < count; ++i) {
                auto item = value(depth + 1);
                if (!item) return item;
                a->append(*item);
            }
            return Ref<Object>(a);
        }
        case Type::Dictionary: {
            if (depth >= kMaxDepth) return tooDeep();
            uint32_t count;
            // With 10 bytes left after the count, 3 entries pass (10 / 3) and a count of 4 is
            // refused before the dictionary is made. A count that passes can still run out of
            // bytes, which the reads in the loop catch.
            if (!take(count)) return truncated();
            // An entry takes at least a key length and a tag.
            if (count > remaining() / 3) return fail(kTooMany, "dictionary count " + std::to_string(count) + " past the end");
            auto d = Dictionary::make();
            for (uint32_t i = 0; i < count; ++i) {
                uint16_t keyLength;
                if (!take(keyLength)) return truncated();
                if (keyLength > kMaxKeyLength) return fail(kBadKey, "key of " + std::to_string(keyLength) + " bytes");
                if (remaining() < keyLength) return truncated();
                std::string_view key(reinterpret_cast<const char*>(p_.data() + pos_), keyLength);
                pos_ += keyLength;
                if (key.find('\0') != std::string_view::npos) return fail(kBadKey, "NUL inside a key");
                if (d->contains(key)) return fail(kBadKey, "duplicate key");
                auto item = value(depth + 1);
                if (!item) return item;
                d->add(key, *item);
            }
            return Ref<Object>(d);
        }
        case Type::Error: break;
        }
        return fail(kBadTag, "type tag " + std::to_string(t));
    }

    // Cannot wrap below zero, because pos_ moves only after a check against what is left.
    // Comparing with remaining() also avoids a sum of pos_ and a length read from the payload.
    size_t remaining() const { return p_.size() - pos_; }
    size_t usedCount() const { return usedCount_; }

private:
    // The width read follows from the type of the argument, so changing the type of a caller's
    // local variable changes the wire format. On failure v and pos_ stay as they were.
    template <class T>
    bool take(T& v) {
        if (remaining() < sizeof(T)) return false;
        v = load<T>(p_.data() + pos_);
        pos_ += sizeof(T);
        return true;
    }
    // Gives a view into the payload, not a copy; a length of 0 gives an empty one. When the length
    // exceeds the rest, pos_ already stands behind the length field, and truncated() reports that
    // offset.
    bool takeBytes(std::span<const uint8_t>& out) {
        uint32_t n;
        if (!take(n)) return false;
        if (remaining() < n) return false;
        out = p_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    prim::Result<Ref<Object>> truncated() {
        return fail(kTruncated, "payload ends inside a value at offset " + std::to_string(pos_));
    }
    prim::Result<Ref<Object>> tooDeep() {
        return fail(kTooDeep, "containers nested deeper than " + std::to_string(kMaxDepth));
    }
    static prim::Result<Ref<Object>> fail(WireError code, std::string message) { return wireError(code, std::move(message)); }

    std::span<const uint8_t> p_;
    size_t pos_ = 0;
    std::vector<UniqueFd>& fds_;
    std::vector<bool> used_;
    size_t usedCount_ = 0;
    size_t values_ = 0;
};

// Used in both directions, so encode() refuses the same flags and serials as decodeHeader(). Flag
// and replyTo must agree both ways: flags 2 with replyTo 0 fails, and so does flags 0 with replyTo
// 7.
prim::Result<void> checkFlags(const Header& h) {
    if (h.flags & ~(kWantsReply | kIsReply)) return wireError(kBadHeader, "unknown flags " + std::to_string(h.flags));
    bool reply = h.flags & kIsReply;
    if (reply && (h.flags & kWantsReply)) return wireError(kBadHeader, "a reply cannot want a reply");
    if (reply != (h.replyTo != 0)) return wireError(kBadHeader, "reply serial does not match the flags");
    if (h.serial == 0) return wireError(kBadHeader, "serial 0");
    return {};
}

} // namespace

// Needs just the 32 header bytes and does not look at whether the payload is there; decode() does
// that. The size check must stay first because load() checks no bounds, and magic and version are
// settled before the later fields are interpreted.
prim::Result<Header> decodeHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) return wireError(kTruncated, "frame of " + std::to_string(bytes.size()) + " bytes has no header");
    const uint8_t* p = bytes.data();
    if (load<uint32_t>(p) != kMagic) return wireError(kBadMagic, "bad magic");
    Header h;
    h.version = load<uint16_t>(p + 4);
    if (h.version != kVersion) return wireError(kBadVersion, "version " + std::to_string(h.version));
    h.flags = load<uint16_t>(p + 6);
    h.serial = load<uint64_t>(p + 8);
    h.replyTo = load<uint64_t>(p + 16);
    h.payloadSize = load<uint32_t>(p + 24);
    h.fdCount = load<uint16_t>(p + 28);
    if (load<uint16_t>(p + 30) != 0) return wireError(kBadHeader, "reserved field set");
    if (auto r = checkFlags(h); !r) return r.error();
    if (h.payloadSize > kMaxPayloadSize) return wireError(kTooLarge, "payload of " + std::to_string(h.payloadSize) + " bytes");
    if (h.fdCount > kMaxFds) return wireError(kTooMany, std::to_string(h.fdCount) + " descriptors");
    return h;
}

prim::Result<Frame> decode(std::span<const uint8_t> frame, std::vector<UniqueFd> fds) {
    // `fds` is ours: whatever the message does not adopt closes on return.
    auto header = decodeHeader(frame);
    if (!header) return header.error();
    const Header& h = *header;
    // payloadSize is at most 16 MiB by now, so the sum stays small. The match must be exact: for a
    // payload of 100 bytes, a frame of 131 is truncated and one of 133 has a trailing byte.
    size_t total = kHeaderSize + h.payloadSize;
    if (frame.size() < total) return wireError(kTruncated, "frame of " + std::to_string(frame.size()) + " bytes, header says " + std::to_string(total));
    if (frame.size() > total) return wireError(kTrailingBytes, std::to_string(frame.size() - total) + " bytes after the payload");
    if (fds.size() != h.fdCount)
        return wireError(kFdMismatch, std::to_string(fds.size()) + " descriptors received, header says " + std::to_string(h.fdCount));
    auto payload = frame.subspan(kHeaderSize);
    // The cast in the return statement relies on this test: for a Dictionary tag, value() either
    // builds a Dictionary or fails.
    if (payload.empty() || payload[0] != static_cast<uint8_t>(Type::Dictionary)) return wireError(kBadRoot, "payload is not a dictionary");
    Decoder d(payload, fds);
    auto root = d.value(0);
    if (!root) return root.error();
    if (d.remaining() != 0) return wireError(kTrailingBytes, std::to_string(d.remaining()) + " bytes after the message");
    // No index can be used twice, so equal counts mean that every descriptor was named. With 3
    // received and only 0 and 2 named, the count is 2 and one is reported.
    if (d.usedCount() != fds.size()) return wireError(kFdMismatch, std::to_string(fds.size() - d.usedCount()) + " descriptors not named");
    return Frame{h, prim::cast<Dictionary>(*root)};
}

prim::Result<Encoded> encode(const Header& header, const Dictionary& message) {
    Header h = header;
    if (h.serial == 0) h.serial = 1; // callers stamp the real one with setSerial()
    if (auto r = checkFlags(h); !r) return r.error();
    Encoded out;
    out.bytes.resize(kHeaderSize);
    Encoder e(out);
    if (auto r = e.value(message, 0); !r) return r.error();
    size_t payload = out.bytes.size() - kHeaderSize;
    if (payload > kMaxPayloadSize)
        return wireError(kTooLarge, "message of " + std::to_string(payload) + " bytes, limit " + std::to_string(kMaxPayloadSize));
    // Taken only after the last append, since growing the vector may move its buffer. Payload size
    // and descriptor count come from what was encoded; those in the caller's header are ignored.
    // The limits above make both fit their fields.
    uint8_t* p = out.bytes.data();
    store<uint32_t>(p, kMagic);
    store<uint16_t>(p + 4, h.version);
    store<uint16_t>(p + 6, h.flags);
    store<uint64_t>(p + 8, h.serial);
    store<uint64_t>(p + 16, h.replyTo);
    store<uint32_t>(p + 24, static_cast<uint32_t>(payload));
    store<uint16_t>(p + 28, static_cast<uint16_t>(out.fds.size()));
    store<uint16_t>(p + 30, 0);
    return out;
}

// Changes the 8 bytes at offset 8 and nothing else, so a frame can be numbered without encoding it
// again. A frame shorter than a header is left alone without a report. The serial should not be 0,
// which decodeHeader() refuses.
void setSerial(std::span<uint8_t> frame, uint64_t serial) {
    if (frame.size() >= kHeaderSize) store<uint64_t>(frame.data() + 8, serial);
}

// The header in the file still counts the message's descriptors, so decode() accepts its contents
// only together with that many. The duplicates made by encode() close on return.
bool writeFrameFile(const std::filesystem::path& path, const Header& header, const Dictionary& message) {
    auto encoded = encode(header, message);
    if (!encoded) return false;
    std::ofstream out(path, std::fstream::binary);
    out.write(reinterpret_cast<const char*>(encoded->bytes.data()), static_cast<std::streamsize>(encoded->bytes.size()));
    return static_cast<bool>(out);
}

} // namespace tessel::hopwire::wire
