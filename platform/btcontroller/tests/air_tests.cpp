// The air frame codec and the hub's routing.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/btcontroller/air_hub.h"
#include "platform/btcontroller/tests/core_harness.h"

namespace tessel::btc::testing {
namespace {

const BdAddr kA{0x0A, 0, 0, 0, 0, 0};
const BdAddr kB{0x0B, 0, 0, 0, 0, 0};
const BdAddr kC{0x0C, 0, 0, 0, 0, 0};

TEST(AirFrameTest, RoundTripAndAddresses) {
    Bytes f = encodeAirFrame(AirType::Disconnect, kA, kB, hex("00 13"));
    EXPECT_EQ(toHex(f), "01 09 0A 00 00 00 00 00 0B 00 00 00 00 00 02 00 00 13");
    auto d = decodeAirFrame(f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, AirType::Disconnect);
    EXPECT_EQ(d->src, kA);
    EXPECT_EQ(d->dst, kB);
    EXPECT_EQ(toHex(d->payload), "00 13");
    EXPECT_EQ(formatAddress(*parseAddress("00:11:22:aa:BB:cc")), "00:11:22:AA:BB:CC");
    EXPECT_EQ(toHex(*parseAddress("00:11:22:33:44:55")), "55 44 33 22 11 00");
    for (const char* bad : {"", "00:11:22:33:44", "00:11:22:33:44:5G", "00:11:22:33:44:555", "0011:22:33:44:55"})
        EXPECT_FALSE(parseAddress(bad)) << bad;
}

TEST(AirFrameTest, RejectsWhatDoesNotFit) {
    Bytes good = encodeAirFrame(AirType::Inquiry, kA, kBroadcast, hex("33 8B 9E"));
    ASSERT_TRUE(decodeAirFrame(good));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"short header", [](Bytes& f) { f.resize(10); }},
        {"version", [](Bytes& f) { f[0] = 2; }},
        {"type zero", [](Bytes& f) { f[1] = 0; }},
        {"type unknown", [](Bytes& f) { f[1] = kMaxAirType + 1; }},
        {"length longer than data", [](Bytes& f) { f[14] = 4; }},
        {"length shorter than data", [](Bytes& f) { f.push_back(0); }},
        {"payload too short for the type", [](Bytes& f) {
             f.pop_back();
             f[14] = 2;
         }},
    };
    for (auto& c : cases) {
        Bytes f = good;
        c.spoil(f);
        EXPECT_FALSE(decodeAirFrame(f)) << c.name;
    }
    // Inner lengths must agree with the frame.
    Bytes adv = hex("00 00 0B 00 00 00 00 00 00 00 00 00 00 00 00 03 02 01 06");
    EXPECT_TRUE(decodeAirFrame(encodeAirFrame(AirType::Advertise, kB, kBroadcast, adv)));
    adv[15] = 4;
    EXPECT_FALSE(decodeAirFrame(encodeAirFrame(AirType::Advertise, kB, kBroadcast, adv)));
    EXPECT_TRUE(decodeAirFrame(encodeAirFrame(AirType::AclData, kA, kB, Bytes(2 + 4 + 1024 + 4, 0))))
        << "1024 sealed, with counter and MIC";
    EXPECT_FALSE(decodeAirFrame(encodeAirFrame(AirType::AclData, kA, kB, Bytes(2 + 4 + 1025 + 4, 0))))
        << "over 1024 data bytes, sealed or not";
    // Device info pages beyond 2 are refused when read.
    Writer w;
    DeviceInfo info;
    info.maxPage = 3;
    writeDeviceInfo(w, info);
    Reader r(w.data());
    EXPECT_FALSE(readDeviceInfo(r));
}

TEST(AirRouterTest, BroadcastUnicastAndDepartures) {
    std::vector<std::pair<int, Bytes>> out;
    AirRouter router([&](int c, std::span<const uint8_t> f) { out.push_back({c, Bytes(f.begin(), f.end())}); });
    router.route(1, encodeAirFrame(AirType::Hello, kA, kBroadcast, {}));
    router.route(2, encodeAirFrame(AirType::Hello, kB, kBroadcast, {}));
    router.route(3, encodeAirFrame(AirType::Hello, kC, kBroadcast, {}));
    EXPECT_TRUE(out.empty());

    router.route(1, encodeAirFrame(AirType::Inquiry, kA, kBroadcast, hex("33 8B 9E")));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, 2);
    EXPECT_EQ(out[1].first, 3);
    out.clear();

    router.route(1, encodeAirFrame(AirType::NameRequest, kA, kC, {}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, 3);
    out.clear();

    // A sender that claims another address, an unregistered one, a taken
    // address, a forged departure: nothing goes out.
    router.route(1, encodeAirFrame(AirType::NameRequest, kB, kC, {}));
    router.route(4, encodeAirFrame(AirType::NameRequest, kA, kC, {}));
    router.route(4, encodeAirFrame(AirType::Hello, kA, kBroadcast, {}));
    router.route(4, encodeAirFrame(AirType::NameRequest, kA, kC, {}));
    router.route(1, encodeAirFrame(AirType::PeerGone, kA, kBroadcast, {}));
    router.route(1, hex("01 0B 0A"));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(router.addressOf(4));

    router.detach(2);
    ASSERT_EQ(out.size(), 2u);
    auto gone = decodeAirFrame(out[0].second);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->type, AirType::PeerGone);
    EXPECT_EQ(gone->src, kB);
    out.clear();
    router.route(1, encodeAirFrame(AirType::NameRequest, kA, kB, {}));
    EXPECT_TRUE(out.empty());
}

// Frames the router must not pass on: another layout version, a length field
// that disagrees with the frame, a unicast to the sender's own address.
TEST(AirRouterTest, FramesWithABadHeaderOrForTheirSenderGoNowhere) {
    std::vector<int> to;
    AirRouter router([&](int c, std::span<const uint8_t>) { to.push_back(c); });
    router.route(1, encodeAirFrame(AirType::Hello, kA, kBroadcast, {}));
    router.route(2, encodeAirFrame(AirType::Hello, kB, kBroadcast, {}));
    Bytes otherVersion = encodeAirFrame(AirType::Inquiry, kA, kBroadcast, hex("33 8B 9E"));
    otherVersion[0] = kAirVersion + 1;
    Bytes longer = encodeAirFrame(AirType::Inquiry, kA, kBroadcast, hex("33 8B 9E"));
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"another version", otherVersion},
        {"a length field one short", longer},
        {"to its own address", encodeAirFrame(AirType::NameRequest, kA, kA, {})},
    };
    for (const Case& c : cases) {
        router.route(1, c.frame);
        EXPECT_TRUE(to.empty()) << c.name;
        to.clear();
    }
    router.route(1, encodeAirFrame(AirType::Inquiry, kA, kBroadcast, hex("33 8B 9E")));
    EXPECT_EQ(to, std::vector<int>{2}) << "the well-formed frame goes";
}

// A sequenced-packet pair, the hub's and a controller's ends of the air.
struct AirPair {
    int fd[2] = {-1, -1};
    AirPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd), 0); }
    ~AirPair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void close(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

// Frame n: its own length and its own bytes, so that a frame cut, joined or
// out of place shows.
Bytes numberedFrame(size_t n) {
    Bytes f(1 + n % 300, uint8_t(n));
    f[0] = uint8_t(n >> 8);
    return f;
}

TEST(AirBatchTest, FramesKeepTheirBoundariesAndOrderAcrossBatches) {
    AirPair air;
    // More than one sendmmsg's worth and more than one receive's.
    constexpr size_t kFrames = 150;
    FrameBatch batch;
    for (size_t n = 0; n < kFrames; ++n) batch.add(numberedFrame(n));
    int error = 0;
    EXPECT_EQ(batch.send(air.fd[0], MSG_DONTWAIT, &error), 0u);
    EXPECT_TRUE(batch.empty());

    FrameReader reader;
    std::vector<Bytes> got;
    auto take = [&](std::span<const uint8_t> f) { got.emplace_back(f.begin(), f.end()); };
    // A limit holds a turn to that many frames; the rest wait for the next.
    EXPECT_EQ(reader.receive(air.fd[1], 40, take), FrameReader::Result::Drained);
    EXPECT_EQ(got.size(), 40u);
    EXPECT_EQ(reader.receive(air.fd[1], SIZE_MAX, take), FrameReader::Result::Drained);
    ASSERT_EQ(got.size(), kFrames);
    for (size_t n = 0; n < kFrames; ++n) EXPECT_EQ(got[n], numberedFrame(n)) << "frame " << n;
    // Nothing left: drained at once, without waiting.
    EXPECT_EQ(reader.receive(air.fd[1], SIZE_MAX, take), FrameReader::Result::Drained);
    EXPECT_EQ(got.size(), kFrames);
}

TEST(AirBatchTest, AnOversizedFrameShowsAsSuchAndTheEndAfterTheFramesBeforeIt) {
    AirPair air;
    FrameBatch batch;
    batch.add(numberedFrame(1));
    batch.add(Bytes(kMaxAirFrame + 40, 0x55));
    batch.add(numberedFrame(2));
    EXPECT_EQ(batch.send(air.fd[0], 0, nullptr), 0u);
    air.close(0);

    FrameReader reader;
    std::vector<Bytes> got;
    auto take = [&](std::span<const uint8_t> f) { got.emplace_back(f.begin(), f.end()); };
    // A turn as bounded as the hub's, so that an end missed shows as frames
    // that are not there instead of a reader that never returns.
    EXPECT_EQ(reader.receive(air.fd[1], 16, take), FrameReader::Result::Closed);
    ASSERT_EQ(got.size(), 3u) << "the end of the socket is no frame";
    EXPECT_EQ(got[0], numberedFrame(1));
    EXPECT_GT(got[1].size(), kMaxAirFrame) << "a longer frame must not pass for one that fits";
    EXPECT_EQ(got[2], numberedFrame(2));
}

TEST(AirBatchTest, RefusedFramesAreCountedAndTheRestStillGo) {
    {
        // A peer that went: every frame refused, the error kept.
        AirPair air;
        air.close(1);
        FrameBatch batch;
        for (size_t n = 0; n < 3; ++n) batch.add(numberedFrame(n));
        int error = 0;
        EXPECT_EQ(batch.send(air.fd[0], MSG_DONTWAIT | MSG_NOSIGNAL, &error), 3u);
        EXPECT_EQ(error, EPIPE);
        EXPECT_TRUE(batch.empty());
    }
    {
        // A peer that does not read: what fits arrives whole and in order,
        // what does not is lost without stalling the sender.
        AirPair air;
        const int small = 4096;
        ASSERT_EQ(::setsockopt(air.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        constexpr size_t kFrames = 400;
        FrameBatch batch;
        for (size_t n = 0; n < kFrames; ++n) batch.add(numberedFrame(n));
        int error = 0;
        const size_t refused = batch.send(air.fd[0], MSG_DONTWAIT | MSG_NOSIGNAL, &error);
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(error, EAGAIN);
        FrameReader reader;
        std::vector<Bytes> got;
        auto take = [&](std::span<const uint8_t> f) { got.emplace_back(f.begin(), f.end()); };
        EXPECT_EQ(reader.receive(air.fd[1], SIZE_MAX, take), FrameReader::Result::Drained);
        EXPECT_EQ(got.size() + refused, kFrames);
        ASSERT_FALSE(got.empty());
        // Frames arrive in the order sent: each later than the one before.
        size_t last = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            size_t n = last + (i == 0 ? 0 : 1);
            while (n < kFrames && numberedFrame(n) != got[i]) ++n;
            ASSERT_LT(n, kFrames) << "frame " << i << " was cut or is out of order";
            last = n;
        }
    }
}

TEST(AirCoreTest, MalformedAndMisaddressedFramesAreIgnored) {
    Harness h(configWith("00:00:00:00:00:0A", "A"));
    h.unmaskAll();
    h.command(hci::opcode::kWriteScanEnable, hex("03"));
    h.host.clear();
    h.sentToAir.clear();
    // Not for us, from ourselves, cut short: no answer on either side.
    h.core.fromAir(encodeAirFrame(AirType::NameRequest, kB, kC, {}));
    h.core.fromAir(encodeAirFrame(AirType::NameRequest, kA, kA, {}));
    Bytes page = encodeAirFrame(AirType::Page, kB, kA, Bytes(4 + kDeviceInfoSize, 0));
    page.pop_back();
    h.core.fromAir(page);
    EXPECT_TRUE(h.sentToAir.empty());
    EXPECT_TRUE(h.host.empty());
    // A well-formed one is answered.
    h.core.fromAir(encodeAirFrame(AirType::NameRequest, kB, kA, {}));
    ASSERT_EQ(h.sentToAir.size(), 1u);
    EXPECT_EQ(decodeAirFrame(h.sentToAir[0])->type, AirType::NameResponse);
}

} // namespace
} // namespace tessel::btc::testing
