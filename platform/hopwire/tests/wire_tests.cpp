// The frame codec: round trips, the byte layout, limits, and every kind of
// malformed frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/hopwire/wire.h"

namespace tessel::hopwire {
namespace {

using wire::WireError;

// Frames written byte by byte, independently of the encoder.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return le(v, 2); }
    Bytes& u32(uint32_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    Bytes& str(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& tag(Type t) { return u8(static_cast<uint8_t>(t)); }
    Bytes& key(std::string_view k) { return u16(static_cast<uint16_t>(k.size())).str(k); }
    Bytes& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
};

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload, uint16_t fdCount = 0, uint16_t flags = 0,
                           uint64_t serial = 1, uint64_t replyTo = 0) {
    Bytes h;
    h.str("HPW1").u16(1).u16(flags).u64(serial).u64(replyTo).u32(static_cast<uint32_t>(payload.size())).u16(fdCount).u16(0);
    h.b.insert(h.b.end(), payload.begin(), payload.end());
    return h.b;
}

// {"k": <value bytes>}
std::vector<uint8_t> oneEntry(const Bytes& value) {
    Bytes p;
    p.tag(Type::Dictionary).u32(1).key("k");
    p.b.insert(p.b.end(), value.b.begin(), value.b.end());
    return p.b;
}

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    int fds[2];
};

std::vector<UniqueFd> dups(int fd, int n) {
    std::vector<UniqueFd> v;
    for (int i = 0; i < n; ++i) v.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return v;
}

// The read end of the pipe is open somewhere iff writing does not fail with EPIPE.
bool readEndOpen(int writeFd) {
    errno = 0;
    ssize_t n = ::write(writeFd, "x", 1);
    return n == 1 || errno != EPIPE;
}

class HopwireWire : public ::testing::Test {
protected:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(HopwireWire, EveryValueTypeRoundTrips) {
    Pipe p;
    auto m = dict({{"null", nullptr},
                   {"true", true},
                   {"false", false},
                   {"min", std::numeric_limits<int64_t>::min()},
                   {"umax", std::numeric_limits<uint64_t>::max()},
                   {"double", -0.0},
                   {"nan", std::nan("")},
                   {"empty", ""},
                   {"text", "grüße"},
                   {"", "empty key"},
                   {std::string(wire::kMaxKeyLength, 'k'), 1},
                   {"nested", dict({{"list", array({1, "a", array(), dict()})}})}});
    m->setDate("date", -1.5e9);
    m->setData("data", std::vector<uint8_t>{0, 1, 255});
    m->setData("nodata", {});
    m->setUUID("uuid", UUID::Bytes{0xde, 0xad, 0xbe, 0xef});
    ASSERT_TRUE(m->setFd("fd", p.fds[0]));
    m->getDictionary("nested")->getArray("list")->append(Fd::make(p.fds[1]));

    wire::Header h;
    h.flags = wire::kWantsReply;
    auto enc = wire::encode(h, *m);
    ASSERT_TRUE(enc) << enc.error()->description();
    ASSERT_EQ(enc->fds.size(), 2u);
    wire::setSerial(enc->bytes, 77);
    auto dec = wire::decode(enc->bytes, std::move(enc->fds));
    ASSERT_TRUE(dec) << dec.error()->description();
    EXPECT_EQ(dec->header.serial, 77u);
    EXPECT_EQ(dec->header.flags, wire::kWantsReply);
    EXPECT_TRUE(dec->message->isEqual(*m)) << dec->message->description();
    EXPECT_TRUE(std::signbit(dec->message->getDouble("double")));
    // The received descriptors work: the write end reaches the read end.
    UniqueFd w = dec->message->getDictionary("nested")->getArray("list")->dupFd(4);
    ASSERT_EQ(::write(w.get(), "z", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(dec->message->dupFd("fd").get(), &c, 1), 1);
    EXPECT_EQ(c, 'z');
}

TEST_F(HopwireWire, DecodesTheDocumentedLayout) {
    Pipe p;
    Bytes payload;
    payload.tag(Type::Dictionary).u32(4);
    payload.key("a").tag(Type::Array).u32(2).tag(Type::Bool).u8(1).tag(Type::Double).u64(0x4004000000000000ull);
    payload.key("f").tag(Type::Fd).u32(0);
    payload.key("i").tag(Type::Int64).u64(static_cast<uint64_t>(-2));
    payload.key("s").tag(Type::String).u32(2).str("hi");
    auto f = frame(payload.b, 1, wire::kIsReply, 9, 4);
    auto dec = wire::decode(f, dups(p.fds[0], 1));
    ASSERT_TRUE(dec) << dec.error()->description();
    EXPECT_EQ(dec->header.replyTo, 4u);
    EXPECT_EQ(dec->message->getInt64("i"), -2);
    EXPECT_STREQ(dec->message->getString("s"), "hi");
    EXPECT_TRUE(dec->message->getArray("a")->getBool(0));
    EXPECT_EQ(dec->message->getArray("a")->getDouble(1), 2.5);
    EXPECT_TRUE(dec->message->dupFd("f"));

    // The encoder writes exactly these bytes back (keys in sorted order).
    auto again = wire::encode(dec->header, *dec->message);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, f);
    EXPECT_EQ(again->fds.size(), 1u);
}

TEST_F(HopwireWire, EncoderEnforcesTheLimits) {
    Pipe p;
    auto nest = [](size_t levels) {
        auto root = Dictionary::make();
        auto at = root;
        for (size_t i = 1; i < levels; ++i) {
            auto next = Dictionary::make();
            at->set("d", next);
            at = next;
        }
        return root;
    };
    auto manyFds = Dictionary::make();
    for (size_t i = 0; i <= wire::kMaxFds; ++i) manyFds->setFd("f" + std::to_string(i), p.fds[0]);
    auto big = Dictionary::make();
    big->setData("a", std::vector<uint8_t>(wire::kMaxPayloadSize / 2));
    big->setData("b", std::vector<uint8_t>(wire::kMaxPayloadSize / 2));
    auto longKey = dict({{std::string(wire::kMaxKeyLength + 1, 'k'), 1}});
    auto withError = dict({{"e", Error::make(Error::kReplyTimedOut)}});

    struct Case {
        const char* name;
        Ref<Dictionary> message;
        int64_t code; // 0: encodes
    } cases[] = {
        {"deepest allowed", nest(wire::kMaxDepth), 0},
        {"one level deeper", nest(wire::kMaxDepth + 1), wire::kTooDeep},
        {"too many descriptors", manyFds, wire::kTooMany},
        {"too large", big, wire::kTooLarge},
        {"key too long", longKey, wire::kBadKey},
        {"error value", withError, wire::kNotEncodable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = wire::encode(wire::Header{}, *c.message);
        if (c.code == 0) {
            ASSERT_TRUE(r) << r.error()->description();
            EXPECT_TRUE(wire::decode(r->bytes, std::move(r->fds)));
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error()->is(wire::kWireErrorDomain, c.code)) << r.error()->description();
        }
    }
}

TEST_F(HopwireWire, MalformedFramesGiveTheirErrorAndCloseTheDescriptors) {
    auto valid = frame(oneEntry(Bytes().tag(Type::Int64).u64(1)));
    auto withByte = [&](size_t at, uint8_t v) {
        auto f = valid;
        f[at] = v;
        return f;
    };
    Bytes deep;
    for (int i = 0; i < 40; ++i) deep.tag(Type::Array).u32(1);
    deep.tag(Type::Null);
    Bytes dupKey;
    dupKey.tag(Type::Dictionary).u32(2).key("k").tag(Type::Null).key("k").tag(Type::Null);
    Bytes nulKey;
    nulKey.tag(Type::Dictionary).u32(1).key(std::string_view("a\0b", 3)).tag(Type::Null);
    Bytes twoFds;
    twoFds.tag(Type::Dictionary).u32(2).key("a").tag(Type::Fd).u32(0).key("b").tag(Type::Fd).u32(0);
    Bytes longKey;
    longKey.tag(Type::Dictionary).u32(1).key(std::string(wire::kMaxKeyLength + 1, 'k')).tag(Type::Null);
    Bytes keyPastTheEnd;
    keyPastTheEnd.tag(Type::Dictionary).u32(1).u16(40).str("abc");
    Bytes manyValues; // one more than allowed, each a byte
    manyValues.tag(Type::Dictionary).u32(1).key("k").tag(Type::Array).u32(wire::kMaxValues - 1);
    for (size_t i = 0; i < wire::kMaxValues - 1; ++i) manyValues.tag(Type::Null);
    auto payloadTooLarge = valid;
    for (int i = 0; i < 4; ++i) payloadTooLarge[24 + i] = static_cast<uint8_t>((wire::kMaxPayloadSize + 1) >> (8 * i));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int fds; // descriptors handed to the decoder
        int64_t code;
    } cases[] = {
        {"short header", std::vector<uint8_t>(valid.begin(), valid.begin() + 20), 0, wire::kTruncated},
        {"short payload", std::vector<uint8_t>(valid.begin(), valid.end() - 1), 0, wire::kTruncated},
        {"bytes after the frame", [&] { auto f = valid; f.push_back(0); return f; }(), 0, wire::kTrailingBytes},
        {"bad magic", withByte(0, 'X'), 0, wire::kBadMagic},
        {"bad version", withByte(4, 2), 0, wire::kBadVersion},
        {"unknown flag", withByte(6, 4), 0, wire::kBadHeader},
        {"both reply flags", frame(oneEntry(Bytes().tag(Type::Null)), 0, 3, 1, 1), 0, wire::kBadHeader},
        {"reply without its serial", frame(oneEntry(Bytes().tag(Type::Null)), 0, wire::kIsReply, 1, 0), 0, wire::kBadHeader},
        {"serial 0", frame(oneEntry(Bytes().tag(Type::Null)), 0, 0, 0), 0, wire::kBadHeader},
        {"reserved field", withByte(30, 1), 0, wire::kBadHeader},
        {"payload over the limit", payloadTooLarge, 0, wire::kTooLarge},
        {"too many descriptors", frame(oneEntry(Bytes().tag(Type::Null)), wire::kMaxFds + 1), 0, wire::kTooMany},
        {"root not a dictionary", frame(Bytes().tag(Type::Array).u32(0).b), 0, wire::kBadRoot},
        {"unknown tag", frame(oneEntry(Bytes().u8(99))), 0, wire::kBadTag},
        {"error tag", frame(oneEntry(Bytes().tag(Type::Error))), 0, wire::kBadTag},
        {"bool byte 2", frame(oneEntry(Bytes().tag(Type::Bool).u8(2))), 0, wire::kBadTag},
        {"string length past the end", frame(oneEntry(Bytes().tag(Type::String).u32(1000).str("ab"))), 0, wire::kTruncated},
        {"NUL inside a string", frame(oneEntry(Bytes().tag(Type::String).u32(3).str(std::string_view("a\0b", 3)))), 0, wire::kBadString},
        {"array count past the end", frame(oneEntry(Bytes().tag(Type::Array).u32(0xffffffff))), 0, wire::kTooMany},
        {"dictionary count past the end", frame(Bytes().tag(Type::Dictionary).u32(0x10000000).b), 0, wire::kTooMany},
        {"dictionary count more than its bytes hold", frame(Bytes().tag(Type::Dictionary).u32(3).key("a").tag(Type::Null).b), 0,
         wire::kTooMany},
        {"nested too deep", frame(oneEntry(deep)), 0, wire::kTooDeep},
        {"duplicate key", frame(dupKey.b), 0, wire::kBadKey},
        {"key over the limit", frame(longKey.b), 0, wire::kBadKey},
        {"key length past the end", frame(keyPastTheEnd.b), 0, wire::kTruncated},
        {"UUID cut short", frame(oneEntry(Bytes().tag(Type::UUID).str("0123456789"))), 0, wire::kTruncated},
        {"more values than allowed", frame(manyValues.b), 0, wire::kTooMany},
        {"NUL inside a key", frame(nulKey.b), 0, wire::kBadKey},
        {"value after the message", [] { auto p = oneEntry(Bytes().tag(Type::Null)); p.push_back(1); return frame(p); }(), 0, wire::kTrailingBytes},
        {"descriptor index out of range", frame(oneEntry(Bytes().tag(Type::Fd).u32(1)), 1), 1, wire::kFdMismatch},
        {"descriptor named twice", frame(twoFds.b, 1), 1, wire::kFdMismatch},
        {"descriptor never named", frame(oneEntry(Bytes().tag(Type::Null)), 1), 1, wire::kFdMismatch},
        {"fewer descriptors than the header says", frame(oneEntry(Bytes().tag(Type::Fd).u32(0)), 1), 0, wire::kFdMismatch},
        {"more descriptors than the header says", frame(oneEntry(Bytes().tag(Type::Null))), 2, wire::kFdMismatch},
    };
    ASSERT_TRUE(wire::decode(valid, {}));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        auto fds = dups(p.fds[0], c.fds);
        ::close(p.fds[0]);
        p.fds[0] = -1;
        auto r = wire::decode(c.bytes, std::move(fds));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error()->is(wire::kWireErrorDomain, c.code)) << r.error()->description();
        EXPECT_FALSE(readEndOpen(p.fds[1])) << "a received descriptor stayed open";
    }
}

TEST_F(HopwireWire, HeaderAloneIsCheckedBeforeThePayloadArrives) {
    auto f = frame(oneEntry(Bytes().tag(Type::Null)), 0, wire::kWantsReply, 5);
    auto h = wire::decodeHeader(std::span(f).first(wire::kHeaderSize));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->payloadSize, f.size() - wire::kHeaderSize);
    EXPECT_EQ(h->serial, 5u);
    EXPECT_FALSE(wire::decodeHeader(std::span(f).first(wire::kHeaderSize - 1)));
}

} // namespace
} // namespace tessel::hopwire
