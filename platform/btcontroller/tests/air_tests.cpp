// The air frame codec and the hub's routing.
#include <gtest/gtest.h>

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
    EXPECT_FALSE(decodeAirFrame(encodeAirFrame(AirType::AclData, kA, kB, Bytes(2 + 1025, 0)))) << "over 1024 data bytes";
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
