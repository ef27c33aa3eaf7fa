#include "platform/netstate/protocol.h"

#include <algorithm>
#include <cstring>

namespace tessel::netstate::wire {

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Appends body fields. Lengths are checked by the caller against the
// record or message limit once the body is complete.
class Writer {
public:
    void u32(uint32_t v) {
        uint8_t b[4];
        put32(b, v);
        out_.insert(out_.end(), b, b + 4);
    }
    void bytes(std::span<const uint8_t> b) {
        u32(static_cast<uint32_t>(std::min<size_t>(b.size(), UINT32_MAX)));
        out_.insert(out_.end(), b.begin(), b.end());
    }
    void str(std::string_view s) {
        bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    void list(const std::vector<std::string>& l) {
        u32(static_cast<uint32_t>(l.size()));
        for (const auto& s : l) str(s);
    }
    void pairs(const ValuePairs& p) {
        u32(static_cast<uint32_t>(p.size()));
        for (const auto& [k, v] : p) {
            str(k);
            bytes(v);
        }
    }
    Bytes& out() { return out_; }

private:
    Bytes out_;
};

// Reads body fields; every read is checked against what is left, and a
// failed read poisons the reader so the caller checks once at the end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}

    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = get32(b_.data() + at_);
        at_ += 4;
        return v;
    }
    std::span<const uint8_t> span() {
        uint32_t n = u32();
        if (!need(n)) return {};
        auto s = b_.subspan(at_, n);
        at_ += n;
        return s;
    }
    std::string str() {
        auto s = span();
        return std::string(reinterpret_cast<const char*>(s.data()), s.size());
    }
    Bytes bytes() {
        auto s = span();
        return Bytes(s.begin(), s.end());
    }
    std::vector<std::string> list() {
        std::vector<std::string> l;
        uint32_t n = u32();
        // Each string takes at least its 4-byte length: a count the body
        // cannot hold is refused before anything is reserved.
        if (!ok_ || n > left() / 4) {
            fail();
            return l;
        }
        l.reserve(n);
        for (uint32_t i = 0; i < n && ok_; ++i) l.push_back(str());
        return l;
    }
    ValuePairs pairs() {
        ValuePairs p;
        uint32_t n = u32();
        if (!ok_ || n > left() / 8) {
            fail();
            return p;
        }
        p.reserve(n);
        for (uint32_t i = 0; i < n && ok_; ++i) {
            std::string k = str();
            Bytes v = bytes();
            p.emplace_back(std::move(k), std::move(v));
        }
        return p;
    }
    // True when every read succeeded and nothing is left over.
    bool finished() const { return ok_ && at_ == b_.size(); }

private:
    size_t left() const { return b_.size() - at_; }
    bool need(size_t n) {
        if (!ok_ || n > left()) {
            fail();
            return false;
        }
        return true;
    }
    void fail() { ok_ = false; }

    std::span<const uint8_t> b_;
    size_t at_ = 0;
    bool ok_ = true;
};

Bytes record(const Header& h, std::span<const uint8_t> body) {
    Bytes r(kHeaderBytes + body.size());
    Header hh = h;
    hh.length = static_cast<uint32_t>(body.size());
    putHeader(r.data(), hh);
    if (!body.empty()) std::memcpy(r.data() + kHeaderBytes, body.data(), body.size());
    return r;
}

void writeRequestBody(Writer& w, const Request& r) {
    switch (r.type) {
    case MessageType::Hello:
    case MessageType::CopyValue:
    case MessageType::RemoveValue:
    case MessageType::NotifyValue:
    case MessageType::CopyKeyList:
        w.str(r.key);
        break;
    case MessageType::SetValue:
        w.str(r.key);
        w.bytes(r.value);
        break;
    case MessageType::CopyMultiple:
    case MessageType::SetNotificationKeys:
        w.list(r.keys);
        w.list(r.patterns);
        break;
    case MessageType::SetMultiple:
        w.pairs(r.set);
        w.list(r.remove);
        w.list(r.notify);
        break;
    case MessageType::Reply:
    case MessageType::Changed:
        break;
    }
}

} // namespace

bool isRequestType(uint8_t type) {
    return type >= static_cast<uint8_t>(MessageType::Hello) &&
           type <= static_cast<uint8_t>(MessageType::SetNotificationKeys);
}

void putHeader(uint8_t* out, const Header& h) {
    put16(out, kMagic);
    out[2] = h.version;
    out[3] = static_cast<uint8_t>(h.type);
    put16(out + 4, h.flags);
    put16(out + 6, 0);
    put32(out + 8, h.length);
    put32(out + 12, h.serial);
}

std::optional<Header> parseHeader(std::span<const uint8_t> rec) {
    if (rec.size() < kHeaderBytes) return std::nullopt;
    const uint8_t* p = rec.data();
    if (get16(p) != kMagic || get16(p + 6) != 0) return std::nullopt;
    Header h;
    h.version = p[2];
    h.type = static_cast<MessageType>(p[3]);
    h.flags = get16(p + 4);
    h.length = get32(p + 8);
    h.serial = get32(p + 12);
    return h;
}

std::optional<Bytes> encodeRequest(const Request& r) {
    Writer w;
    writeRequestBody(w, r);
    if (w.out().size() > kMaxRecordBody) return std::nullopt;
    Header h;
    h.type = r.type;
    h.serial = r.serial;
    return record(h, w.out());
}

std::optional<Request> decodeRequest(std::span<const uint8_t> rec) {
    auto h = parseHeader(rec);
    if (!h || h->version != kProtocolVersion || h->flags != 0) return std::nullopt;
    if (!isRequestType(static_cast<uint8_t>(h->type))) return std::nullopt;
    if (rec.size() > kMaxRecordBytes || h->length != rec.size() - kHeaderBytes) return std::nullopt;
    Reader rd(rec.subspan(kHeaderBytes));
    Request r;
    r.type = h->type;
    r.serial = h->serial;
    switch (r.type) {
    case MessageType::Hello:
    case MessageType::CopyValue:
    case MessageType::RemoveValue:
    case MessageType::NotifyValue:
    case MessageType::CopyKeyList:
        r.key = rd.str();
        break;
    case MessageType::SetValue:
        r.key = rd.str();
        r.value = rd.bytes();
        break;
    case MessageType::CopyMultiple:
    case MessageType::SetNotificationKeys:
        r.keys = rd.list();
        r.patterns = rd.list();
        break;
    case MessageType::SetMultiple:
        r.set = rd.pairs();
        r.remove = rd.list();
        r.notify = rd.list();
        break;
    case MessageType::Reply:
    case MessageType::Changed:
        return std::nullopt;
    }
    if (!rd.finished()) return std::nullopt;
    return r;
}

std::vector<Bytes> encodeMessage(const Message& m, MessageType replyTo) {
    Writer w;
    if (m.type == MessageType::Changed) {
        w.list(m.keys);
    } else {
        w.u32(m.status);
        w.str(m.text);
        if (m.status == 0) {
            if (replyTo == MessageType::CopyValue) w.bytes(m.value);
            else if (replyTo == MessageType::CopyMultiple) w.pairs(m.pairs);
            else if (replyTo == MessageType::CopyKeyList) w.list(m.keys);
        }
    }
    const Bytes& body = w.out();
    std::vector<Bytes> records;
    size_t at = 0;
    do {
        size_t n = std::min(kMaxRecordBody, body.size() - at);
        Header h;
        h.type = m.type;
        h.serial = m.serial;
        h.flags = at + n < body.size() ? kFlagMore : 0;
        records.push_back(record(h, std::span<const uint8_t>(body).subspan(at, n)));
        at += n;
    } while (at < body.size());
    return records;
}

Assembler::Step Assembler::add(std::span<const uint8_t> rec, MessageType replyTo) {
    auto fail = [this] {
        started_ = false;
        body_.clear();
        return Step::Malformed;
    };
    auto h = parseHeader(rec);
    if (!h || h->version != kProtocolVersion || rec.size() > kMaxRecordBytes ||
        h->length != rec.size() - kHeaderBytes || (h->flags & ~kFlagMore) != 0)
        return fail();
    if (h->type != MessageType::Reply && h->type != MessageType::Changed) return fail();
    if (started_) {
        // Continuation records repeat the first one's type and serial.
        if (h->type != first_.type || h->serial != first_.serial) return fail();
    } else {
        started_ = true;
        first_ = *h;
        body_.clear();
    }
    if (body_.size() + h->length > kMaxMessageBytes) return fail();
    body_.insert(body_.end(), rec.begin() + kHeaderBytes, rec.end());
    if (h->flags & kFlagMore) return Step::Incomplete;

    started_ = false;
    Reader rd(body_);
    Message m;
    m.type = first_.type;
    m.serial = first_.serial;
    if (m.type == MessageType::Changed) {
        m.keys = rd.list();
    } else {
        m.status = rd.u32();
        m.text = rd.str();
        if (m.status == 0) {
            if (replyTo == MessageType::CopyValue) m.value = rd.bytes();
            else if (replyTo == MessageType::CopyMultiple) m.pairs = rd.pairs();
            else if (replyTo == MessageType::CopyKeyList) m.keys = rd.list();
        }
    }
    bool good = rd.finished();
    body_.clear();
    if (!good) return Step::Malformed;
    done_ = std::move(m);
    return Step::Complete;
}

} // namespace tessel::netstate::wire
