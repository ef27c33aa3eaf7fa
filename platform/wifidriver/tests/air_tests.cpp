// The simulated radio's air: the frames of a channel (radiotap and 802.11
// fields, hidden networks), the line the driver hands a capture and its
// reader, the driver's "air" command after a channel change, and a capture
// of the running driver read back through libpcap.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/wifidriver/air.h"
#include "platform/wifidriver/air_capture.h"
#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/protocol.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"

namespace tessel::wifidriver {
namespace {

Environment load(const char* name) {
    std::string error;
    auto env = loadEnvironment(fixtureDirectory() / name, &error);
    EXPECT_TRUE(env) << error;
    return env ? *env : Environment{};
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The SSID element's text of a frame (empty for an empty one).
std::string ssidOf(const std::vector<uint8_t>& f) {
    const size_t at = kRadiotapLength + kManagementHeaderLength + 12;
    if (f.size() < at + 2 || f[at] != 0 || f.size() < at + 2 + f[at + 1]) return "<none>";
    return std::string(f.begin() + long(at) + 2, f.begin() + long(at) + 2 + f[at + 1]);
}

const MacAddress kStation = {0x02, 0x0d, 0x0a, 0x33, 0x44, 0x55};

TEST(AirTest, ChannelFramesCarryTheFixturesNetworks) {
    const auto env = load("basic.plist");
    struct Case {
        uint32_t channel;
        uint16_t frequency;
        std::vector<std::string> beacons, probes;
    } cases[] = {
        {6, 2437, {"CoffeeShop", "PrinterSetup"}, {"CoffeeShop", "PrinterSetup"}},
        // The hidden network's beacon names nothing; its probe response does.
        {11, 2462, {"LegacyWPA", ""}, {"LegacyWPA", "Hidden"}},
        {36, 5180, {"HomeNet"}, {"HomeNet"}},
        {165, 5825, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        const auto air = airOfChannel(env, c.channel, kStation, 1.0);
        EXPECT_EQ(air.channel, c.channel);
        std::vector<std::string> beacons, probes;
        for (const auto& f : air.frames) {
            const auto& b = f.bytes;
            ASSERT_GE(b.size(), kRadiotapLength + kManagementHeaderLength + 12);
            EXPECT_EQ(u16(b, 2), kRadiotapLength);
            EXPECT_EQ(u16(b, 10), c.frequency);
            EXPECT_EQ(u16(b, 12) & 0x0180, c.channel <= 14 ? 0x0080 : 0x0100);
            EXPECT_LT(int8_t(b[14]), 0); // signal in dBm
            const uint8_t fc = b[kRadiotapLength];
            if (f.kind == AirFrame::Kind::Beacon) {
                EXPECT_EQ(fc, 0x80);
                EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 26), std::vector<uint8_t>(6, 0xff));
                beacons.push_back(ssidOf(b));
            } else {
                EXPECT_EQ(fc, 0x50);
                EXPECT_EQ(std::memcmp(b.data() + 20, kStation.data(), 6), 0);
                probes.push_back(ssidOf(b));
            }
        }
        EXPECT_EQ(beacons, c.beacons);
        EXPECT_EQ(probes, c.probes);
    }
}

TEST(AirTest, NetworksOutOfRangeAreNotHeard) {
    const auto env = load("basic.plist");
    // "Fading" on channel 1 goes out of range after 4 s.
    auto names = [&](double now) {
        std::set<std::string> out;
        for (const auto& f : airOfChannel(env, 1, kStation, now).frames) out.insert(ssidOf(f.bytes));
        return out;
    };
    EXPECT_TRUE(names(0.5).count("Fading"));
    EXPECT_FALSE(names(30).count("Fading"));
    EXPECT_TRUE(names(30).count("OldRouter"));
}

// The radiotap fields and the frame's fixed fields as each network has
// them: rate by band (1 Mbit/s CCK on 2.4 GHz, 6 OFDM on 5), channel 14's
// own frequency, the signal and noise of the moment, the beacon interval and
// the privacy bit. A network at -100 dBm is still heard; at -101 it is not.
TEST(AirTest, EachFrameCarriesItsNetworksRadioAndFixedFields) {
    constexpr std::string_view xml = R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>AccessPoints</key><array>
 <dict><key>SSID</key><string>Far</string><key>BSSID</key><string>02:00:00:00:04:01</string><key>Channel</key><integer>14</integer>
  <key>RSSI</key><integer>-100</integer><key>Noise</key><integer>-105</integer><key>BeaconInterval</key><integer>200</integer></dict>
 <dict><key>SSID</key><string>Gone</string><key>BSSID</key><string>02:00:00:00:04:02</string><key>Channel</key><integer>14</integer>
  <key>RSSI</key><integer>-101</integer></dict>
 <dict><key>SSID</key><string>Locked</string><key>BSSID</key><string>02:00:00:00:04:03</string><key>Channel</key><integer>40</integer>
  <key>RSSI</key><integer>-48</integer><key>Noise</key><integer>-90</integer><key>Security</key><string>wpa2-personal</string>
  <key>Passphrase</key><string>locked-pass</string></dict>
</array></dict></plist>)";
    std::string error;
    auto env = parseEnvironment(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), &error);
    ASSERT_TRUE(env) << error;
    struct Case {
        uint32_t channel;
        uint8_t rate;
        uint16_t frequency, channelFlags;
        int8_t signal, noise;
        uint16_t interval, capabilities;
    } cases[] = {
        {14, 2, 2484, 0x0080 | 0x0020, -100, -105, 200, 0x0001},
        {40, 12, 5200, 0x0100 | 0x0040, -48, -90, 100, 0x0011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const auto air = airOfChannel(*env, c.channel, kStation, 1.0);
        ASSERT_EQ(air.frames.size(), 2u) << "one network heard: a beacon and a probe response";
        for (const auto& f : air.frames) {
            const auto& b = f.bytes;
            EXPECT_EQ(b[9], c.rate);
            EXPECT_EQ(u16(b, 10), c.frequency);
            EXPECT_EQ(u16(b, 12), c.channelFlags);
            EXPECT_EQ(int8_t(b[14]), c.signal);
            EXPECT_EQ(int8_t(b[15]), c.noise);
            const size_t body = kRadiotapLength + kManagementHeaderLength;
            EXPECT_EQ(u16(b, body + 8), c.interval);
            EXPECT_EQ(u16(b, body + 10), c.capabilities);
        }
    }
}

// A channel crowded past what one answer carries gives the most frames
// there may be, and the line it makes reads back whole.
TEST(AirTest, ACrowdedChannelGivesAtMostTheFramesALineCarries) {
    Environment env;
    for (int k = 0; k < 300; ++k) {
        AccessPoint ap;
        ap.ssid = {'n', uint8_t('a' + k % 26), uint8_t('a' + k / 26)};
        ap.bssid = {0x02, 0, 0, 0, uint8_t(k >> 8), uint8_t(k)};
        ap.rssi = {{0, -60, std::nullopt, std::nullopt}};
        env.accessPoints.push_back(ap);
    }
    const auto air = airOfChannel(env, 1, kStation, 1.0);
    EXPECT_EQ(air.frames.size(), kMaxAirFrames);
    auto back = parseAirText(airText(air));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frames.size(), kMaxAirFrames);
}

TEST(AirTest, TextRoundTripAndStamp) {
    const auto air = airOfChannel(load("basic.plist"), 6, kStation, 1.0);
    auto back = parseAirText(airText(air));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channel, 6u);
    ASSERT_EQ(back->frames.size(), air.frames.size());
    for (size_t i = 0; i < air.frames.size(); ++i) {
        EXPECT_EQ(back->frames[i].kind, air.frames[i].kind);
        EXPECT_EQ(back->frames[i].bytes, air.frames[i].bytes);
        EXPECT_EQ(back->frames[i].beaconInterval, air.frames[i].beaconInterval);
    }
    EXPECT_EQ(airFrameBSSID(air.frames[0]), "00:1a:2b:00:00:01");

    auto frame = air.frames[0];
    stampAirFrame(frame, 0x0102030405060708ull, 0x123);
    EXPECT_EQ(u16(frame.bytes, kRadiotapLength + 22), 0x1230);
    EXPECT_EQ(frame.bytes[kRadiotapLength + kManagementHeaderLength], 0x08);
    EXPECT_EQ(frame.bytes[kRadiotapLength + kManagementHeaderLength + 7], 0x01);
    AirFrame tiny;
    tiny.bytes = {1, 2, 3};
    stampAirFrame(tiny, 1, 1); // too short: left alone
    EXPECT_EQ(tiny.bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(airFrameBSSID(tiny), "");
}

TEST(AirTest, BadLinesAreRefused) {
    const std::string frame(2 * (kRadiotapLength + kManagementHeaderLength), 'a');
    std::string many = "channel 1";
    for (size_t i = 0; i <= kMaxAirFrames; ++i) many += " probe " + frame;
    const struct {
        const char* name;
        std::string line;
        bool ok;
    } cases[] = {
        {"no frames", "channel 11", true},
        {"one probe", "channel 1 probe " + frame, true},
        {"blank runs", "channel  1  beacon  100  " + frame + " ", true},
        {"not a channel line", "chan 1", false},
        {"no channel number", "channel", false},
        {"channel not a number", "channel six", false},
        {"unknown kind", "channel 1 data " + frame, false},
        {"beacon without interval", "channel 1 beacon " + frame, false},
        {"interval zero", "channel 1 beacon 0 " + frame, false},
        {"interval too large", "channel 1 beacon 70000 " + frame, false},
        {"odd hex", "channel 1 probe " + frame + "a", false},
        {"not hex", "channel 1 probe " + frame.substr(2) + "zz", false},
        {"shorter than the headers", "channel 1 probe " + frame.substr(2), false},
        {"longer than a frame", "channel 1 probe " + std::string(2 * (kMaxAirFrame + 1), '0'), false},
        {"missing frame", "channel 1 probe", false},
        {"too many frames", many, false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAirText(c.line).has_value(), c.ok) << c.name;
}

// The driver answers the channel the interface was tuned to, its network's
// while associated, and nothing with the radio off.
TEST(AirTest, DriverAnswersTheTunedChannel) {
    Driver driver(load("basic.plist"));
    auto air = [&] {
        auto line = driver.control("air en0", 1.0);
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        return parseAirText(std::string_view(line).substr(3)).value_or(Air{});
    };
    EXPECT_EQ(air().channel, 1u);
    Request r{};
    std::strncpy(r.interfaceName, "en0", 15);
    r.type = 4;
    r.length = 16;
    std::vector<Bytes> segments = {Bytes(16, 0)};
    proto::putU32(segments[0], 8, 6);
    proto::putU32(segments[0], 12, 10);
    ASSERT_EQ(driver.interfaceControl(kSetCommand, r, segments, 1.0), 0);
    EXPECT_EQ(air().channel, 6u);
    EXPECT_EQ(air().frames.size(), 4u);

    r.type = 19;
    r.length = 24;
    segments = {Bytes(24, 0)};
    proto::putU32(segments[0], 4, 2);
    ASSERT_EQ(driver.interfaceControl(kSetCommand, r, segments, 1.0), 0);
    EXPECT_TRUE(air().frames.empty());
    EXPECT_EQ(driver.control("air en9", 1.0).rfind("error", 0), 0u);
}

TEST(AirCaptureTest, NoDriverCapturesNothing) {
    const auto file = paths::runDir() / "nodriver.pcap";
    auto result = captureAir("en0", 1, file);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.error.find("en0"), std::string::npos) << result.error;
}

// A capture of the running driver: probe responses first, then each
// network's beacons about every beacon interval, as radiotap frames.
TEST(AirCaptureTest, CaptureOfTheRunningDriver) {
    auto driver = startSimulatedDriver("basic.plist");
    ASSERT_TRUE(driver);
    const auto file = paths::runDir() / "air.pcap";
    const auto start = std::chrono::steady_clock::now();
    auto result = captureAir("en0", 1.5, file);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_GE(took, std::chrono::milliseconds(1500));

    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(file.c_str(), error);
    ASSERT_TRUE(in) << error;
    EXPECT_EQ(pcap_datalink(in), DLT_IEEE802_11_RADIO);
    std::vector<std::vector<uint8_t>> frames;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) == 1) frames.emplace_back(data, data + header->caplen);
    pcap_close(in);
    EXPECT_EQ(frames.size(), result.frames);

    // Channel 1 of the fixture (the interface was never tuned elsewhere).
    std::map<std::string, int> beacons;
    std::set<std::string> probes;
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool probe = frames[i][kRadiotapLength] == 0x50;
        if (probe) {
            EXPECT_TRUE(beacons.empty()) << "probe response after a beacon";
            probes.insert(ssidOf(frames[i]));
        } else {
            ++beacons[ssidOf(frames[i])];
        }
    }
    EXPECT_EQ(probes, (std::set<std::string>{"OldRouter", "Fading"}));
    ASSERT_EQ(beacons.size(), 2u);
    // 100 time units: about 14 beacons in 1.5 s (fewer when the machine is
    // loaded and the capture wakes late: a missed beacon is not made up).
    for (const auto& [ssid, count] : beacons) {
        EXPECT_GE(count, 3) << ssid;
        EXPECT_LE(count, 16) << ssid;
    }
}

// The capture asks the driver again as it runs: an interface tuned to
// another channel mid-capture is heard on it from then on.
TEST(AirCaptureTest, ACaptureFollowsTheInterfaceToItsNewChannel) {
    using namespace std::chrono_literals;
    auto driver = startSimulatedDriver("basic.plist");
    ASSERT_TRUE(driver);
    const auto file = paths::runDir() / "retuned.pcap";
    std::filesystem::remove(file);
    AirCaptureResult result;
    std::thread capture([&] { result = captureAir("en0", 3, file); });
    // The first answer's probe responses are in the file once it is past
    // pcap's 24-byte header.
    const bool begun = testing::waitFor(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(file, ec) > 24 && !ec;
        },
        30s);
    int h = openRequestHandle();
    uint8_t channel[16] = {};
    channel[8] = 6;   // channel 6
    channel[12] = 10; // its flags, as the tuned-channel case sets them
    Request r{};
    std::strncpy(r.interfaceName, "en0", 15);
    r.type = 4;
    r.length = sizeof channel;
    r.data = reinterpret_cast<uint64_t>(channel);
    const int tuned = interfaceControl(h, kSetCommand, &r);
    closeRequestHandle(h);
    capture.join();
    ASSERT_TRUE(begun) << "the capture wrote nothing in 30 s";
    ASSERT_EQ(tuned, 0);
    ASSERT_EQ(result.status, 0) << result.error;

    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(file.c_str(), error);
    ASSERT_TRUE(in) << error;
    std::set<std::string> beacons;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) == 1) {
        std::vector<uint8_t> frame(data, data + header->caplen);
        if (frame[kRadiotapLength] == 0x80) beacons.insert(ssidOf(frame));
    }
    pcap_close(in);
    EXPECT_TRUE(beacons.count("CoffeeShop")) << "channel 6's network never heard";
}

} // namespace
} // namespace tessel::wifidriver
