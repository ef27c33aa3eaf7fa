// The driver core in-process, over the fixture files: what the library's
// requests get back and which events they raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/deviceports/serialized_text.h"
#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/environment.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/protocol.h"
#include "platform/wifidriver/server.h"
#include "platform/wifidriver/tests/driver_records.h"

namespace tessel::wifidriver {
namespace {

using proto::getU16;
using proto::getU32;
using proto::putBytes;
using proto::putU16;
using proto::putU32;

Environment load(const char* name) {
    std::string error;
    auto env = loadEnvironment(fixtureDirectory() / name, &error);
    EXPECT_TRUE(env) << error;
    return env ? *env : Environment{};
}

// The 488-byte record of a hosted network "MyAP" (requests 24 and 25).
Bytes hostedNetworkRecord() {
    Bytes host(488, 0);
    putU32(host, 0, 1);
    putU16(host, 4, 2);
    putU32(host, 24, 4);
    putBytes(host, 28, "MyAP", 4);
    return host;
}

// Set 19's record: `chains` chains, each on (1) or off (0).
Bytes powerRecord(uint32_t chains, uint32_t on) {
    Bytes power(24, 0);
    putU32(power, 0, 1);
    putU32(power, 4, chains);
    for (uint32_t k = 0; k < std::min<uint32_t>(chains, 4); ++k) putU32(power, 8 + 4 * k, on);
    return power;
}

struct Sim {
    explicit Sim(const char* fixture = "basic.plist") : driver(load(fixture)) {}
    explicit Sim(Environment env) : driver(std::move(env)) {}

    int32_t call(uint32_t command, uint32_t type, Bytes data, uint32_t value = 0, std::vector<Bytes> nested = {},
                 const char* ifname = "en0") {
        Request r{};
        std::strncpy(r.interfaceName, ifname, 15);
        r.type = type;
        r.value = value;
        r.length = uint32_t(data.size());
        segments = {std::move(data)};
        for (auto& n : nested) segments.push_back(std::move(n));
        int32_t status = driver.interfaceControl(command, r, segments, now);
        answer = r;
        return status;
    }
    int32_t get(uint32_t type, size_t size, std::vector<Bytes> nested = {}, const char* ifname = "en0") {
        return call(kGetCommand, type, Bytes(size, 0), 0, std::move(nested), ifname);
    }
    int32_t set(uint32_t type, Bytes data, uint32_t value = 0, const char* ifname = "en0") {
        return call(kSetCommand, type, std::move(data), value, {}, ifname);
    }
    void run(double until) {
        now = until;
        driver.advance(now);
    }
    std::vector<uint32_t> eventCodes() {
        std::vector<uint32_t> codes;
        for (auto& e : driver.takeEvents()) {
            last.push_back(e);
            codes.push_back(getU32(e, 20));
        }
        return codes;
    }
    Bytes scanRequest(std::string_view ssid = "", std::vector<uint32_t> channels = {}, uint32_t type = 1) {
        return scanRequestRecord(ssid, channels, type);
    }
    // Reads every scan record: SSID text and BSSID byte 5 of each.
    std::vector<std::pair<std::string, int>> readScan(int32_t* end) {
        std::vector<std::pair<std::string, int>> out;
        for (int k = 0; k < 100; ++k) {
            Bytes rec(152, 0);
            putU16(rec, 138, 1024);
            *end = call(kGetCommand, 11, rec, 0, {Bytes(1024, 0)});
            if (*end) break;
            const Bytes& r = segments[0];
            out.emplace_back(std::string(r.begin() + 97, r.begin() + 97 + r[96]), r[33]);
            EXPECT_LE(getU16(r, 138), 1024);
        }
        return out;
    }

    Driver driver;
    double now = 0;
    std::vector<Bytes> segments;
    std::vector<Bytes> last;
    Request answer{};
};

Bytes pmk(std::string_view pass, std::string_view ssid) {
    auto k = passphraseKey(pass, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()));
    return Bytes(k.begin(), k.end());
}

TEST(WiFiDriverKeys, PassphraseKeyMatchesIEEE80211iVector) {
    // IEEE 802.11i-2004 H.4.1: "password" over "IEEE".
    auto k = pmk("password", "IEEE");
    const uint8_t expected[] = {0xf4, 0x2c, 0x6f, 0xc5, 0x2d, 0xf0, 0xeb, 0xef, 0x9e, 0xbb, 0x4b, 0x90, 0xb3, 0x8a, 0x5f, 0x90,
                                0x2e, 0x83, 0xfe, 0x1b, 0x13, 0x5a, 0x70, 0xe2, 0x3a, 0xed, 0x76, 0x2e, 0x97, 0x10, 0xa1, 0x2e};
    EXPECT_EQ(k, Bytes(std::begin(expected), std::end(expected)));
}

TEST(WiFiDriverAssociation, CredentialsDecideTheResult) {
    struct Case {
        const char* ssid;
        uint16_t keyMgmt;
        uint32_t keyType;
        Bytes key;
        uint32_t result;
    };
    const Bytes wep = {1, 2, 3, 4, 5};
    const Case cases[] = {
        {"CoffeeShop", 0, 0, {}, kAssocSuccess},
        {"CoffeeShop", 8, 6, pmk("whatever-pass", "CoffeeShop"), kAssocUnspecified},
        {"OldRouter", 0, 1, wep, kAssocSuccess},
        {"OldRouter", 0, 1, {1, 2, 3, 4, 6}, kAssocChallengeFailure},
        {"OldRouter", 0, 2, wep, kAssocSuccess},
        {"OldRouter", 0, 3, wep, kAssocChallengeFailure},
        {"CoffeeShop", 0, 1, wep, kAssocUnspecified},
        {"LegacyWPA", 2, 6, pmk("legacy-pass-1", "LegacyWPA"), kAssocSuccess},
        {"HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"), kAssocSuccess},
        {"HomeNet", 8, 6, pmk("wrong password", "HomeNet"), kAssocInvalidPMK},
        {"HomeNet", 16, 6, pmk("correct horse battery", "HomeNet"), kAssocSuccess},
        {"HomeNet", 8, 1, pmk("correct horse battery", "HomeNet"), kAssocInvalidPMK},
        {"HomeNet", 8, 6, pmk("correct horse battery", "OtherNet"), kAssocInvalidPMK},
        {"HomeNet", 2, 6, pmk("correct horse battery", "HomeNet"), kAssocInvalidAKMP},
        {"SecureHome", 1024, 6, pmk("sae-pass-word", "SecureHome"), kAssocSuccess},
        {"SecureHome", 8, 6, pmk("sae-pass-word", "SecureHome"), kAssocInvalidAKMP},
        {"CorpNet", 4, 0, {}, kAssocSuccess},
        {"CorpLegacy", 1, 0, {}, kAssocSuccess},
        {"CorpSecure", 2048, 0, {}, kAssocSuccess},
        {"CorpSecure", 4, 0, {}, kAssocSuccess},
        {"CorpLegacy", 2, 0, {}, kAssocInvalidAKMP},
        {"CorpNet", 64, 0, {}, kAssocSuccess},
        {"CorpNet", 128, 0, {}, kAssocSuccess},
        {"HomeNet", 8, 6, [] { Bytes half = pmk("correct horse battery", "HomeNet"); half.resize(16); return half; }(),
         kAssocInvalidPMK},
        {"CorpNet", 8, 6, pmk("correct horse battery", "CorpNet"), kAssocInvalidAKMP},
        {"PrinterSetup", 256, 0, {}, kAssocSuccess},
        {"HomeNet", 256, 0, {}, kAssocInvalidAKMP},
        {"Hidden", 8, 6, pmk("hidden-pass", "Hidden"), kAssocSuccess},
        {"Nowhere", 0, 0, {}, kAssocTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ssid) + " km " + std::to_string(c.keyMgmt));
        Sim sim;
        ASSERT_EQ(sim.set(20, associationRecord(c.ssid, c.keyMgmt, c.keyType, c.key)), 0);
        ASSERT_EQ(sim.get(21, 0), 0);
        EXPECT_EQ(sim.answer.value, kAssocPending);
        sim.run(0.2);
        ASSERT_EQ(sim.get(21, 0), 0);
        EXPECT_EQ(sim.answer.value, c.result);
        auto events = sim.eventCodes();
        if (c.result == kAssocSuccess) {
            // Asserted: a missing link event must fail here, not read past the last event.
            ASSERT_EQ(events, (std::vector<uint32_t>{kEventAssocDone, kEventSSIDChanged, kEventBSSIDChanged, kEventLinkChanged}));
            ASSERT_GT(sim.last.back().size(), 40u);
            EXPECT_EQ(sim.last.back()[40], 0) << "link up";
            ASSERT_EQ(sim.get(1, 32), 0);
            EXPECT_EQ(std::string(sim.segments[0].begin(), sim.segments[0].begin() + sim.answer.length), c.ssid);
        } else {
            EXPECT_EQ(events, (std::vector<uint32_t>{kEventAssocDone}));
            EXPECT_EQ(sim.get(103, 152, {Bytes(1024, 0)}), kErrNoDevice);
        }
    }
}

TEST(WiFiDriverAssociation, StrongestOrForcedBSSIDAndBadRecords) {
    Sim sim;
    ASSERT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"))), 0);
    sim.run(0.2);
    ASSERT_EQ(sim.get(9, 6), 0);
    EXPECT_EQ(sim.segments[0][5], 0x04) << "the stronger of the two";

    Bytes forced = associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"));
    const uint8_t weaker[] = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x05};
    putBytes(forced, 48, weaker, 6);
    putU16(forced, 463, 1u << 5);
    ASSERT_EQ(sim.set(20, forced), 0);
    sim.run(0.4);
    ASSERT_EQ(sim.get(9, 6), 0);
    EXPECT_EQ(sim.segments[0][5], 0x05);
    auto events = sim.eventCodes();
    // The first link goes down before the second comes up.
    EXPECT_EQ(std::count(events.begin(), events.end(), kEventLinkChanged), 3);

    EXPECT_EQ(sim.set(20, Bytes(100, 0)), kErrInvalid);
    EXPECT_EQ(sim.set(20, associationRecord("", 0, 0, {})), kErrInvalid);
    EXPECT_EQ(sim.set(20, associationRecord(std::string(33, 's'), 0, 0, {})), kErrInvalid);
    EXPECT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, Bytes(65, 1))), kErrInvalid);
    EXPECT_EQ(sim.set(20, associationRecord(std::string(32, 's'), 8, 6, Bytes(64, 1))), 0) << "both at their limits";
    EXPECT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {}), 0, "en9"), kErrNoDevice);
    EXPECT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {}), 0, "en1"), kErrNotSupported);
}

TEST(WiFiDriverScan, BroadcastDirectedAndChannelScans) {
    Sim sim;
    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    int32_t end = 0;
    sim.readScan(&end);
    EXPECT_EQ(end, kErrBusy) << "results are not there before scan done";
    sim.run(0.1);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventScanDone}));
    EXPECT_EQ(sim.last.back().size(), 44u) << "scan done carries a 4-byte status";
    auto all = sim.readScan(&end);
    EXPECT_EQ(end, kErrIO);
    EXPECT_EQ(all.size(), 13u);
    bool hiddenSeen = false;
    for (auto& [ssid, b5] : all)
        if (b5 == 0x0c) {
            hiddenSeen = true;
            EXPECT_EQ(ssid, "") << "a hidden network's beacon has no SSID";
        }
    EXPECT_TRUE(hiddenSeen);

    ASSERT_EQ(sim.set(10, sim.scanRequest("Hidden")), 0);
    sim.run(0.2);
    auto directed = sim.readScan(&end);
    ASSERT_EQ(directed.size(), 1u);
    EXPECT_EQ(directed[0].first, "Hidden") << "a probe response names it";
    sim.eventCodes();

    ASSERT_EQ(sim.set(10, sim.scanRequest("", {36, 149}, 3)), 0);
    EXPECT_TRUE(sim.eventCodes().empty()) << "scan type 3 raises no event";
    auto five = sim.readScan(&end);
    EXPECT_EQ(five.size(), 2u);

    EXPECT_EQ(sim.set(10, Bytes(100, 0)), kErrInvalid);
}

// A status reader asks for the cached results while someone else's scan
// runs: it gets the last scan's records, and the running scan still ends
// with its scan-done event and its own records.
TEST(WiFiDriverScan, ACachedReadDuringAScanLeavesTheScanRunning) {
    Sim sim;
    int32_t end = 0;
    ASSERT_EQ(sim.set(10, sim.scanRequest("", {36, 149})), 0);
    sim.run(0.1);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventScanDone}));
    ASSERT_EQ(sim.readScan(&end).size(), 2u);

    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0); // broadcast, all channels
    ASSERT_EQ(sim.set(10, sim.scanRequest("", {}, 3)), 0);
    EXPECT_EQ(sim.readScan(&end).size(), 2u) << "the cache holds the last scan's records";
    EXPECT_EQ(end, kErrIO);
    sim.run(0.2);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventScanDone})) << "the running scan still completes";
    EXPECT_EQ(sim.readScan(&end).size(), 13u);
    EXPECT_EQ(end, kErrIO);

    // Without a scan running, a cached read still answers at once.
    ASSERT_EQ(sim.set(10, sim.scanRequest("", {36, 149}, 3)), 0);
    EXPECT_TRUE(sim.eventCodes().empty());
    EXPECT_EQ(sim.readScan(&end).size(), 2u);
    // The next scan is busy until done again.
    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    sim.readScan(&end);
    EXPECT_EQ(end, kErrBusy);
}

TEST(WiFiDriverScan, RecordsCarryTheBeaconElements) {
    Sim sim;
    ASSERT_EQ(sim.set(10, sim.scanRequest("HomeNet", {36}, 3)), 0);
    Bytes rec(152, 0);
    putU16(rec, 138, 1024);
    ASSERT_EQ(sim.call(kGetCommand, 11, rec, 0, {Bytes(1024, 0)}), 0);
    const Bytes& r = sim.segments[0];
    EXPECT_EQ(getU32(r, 8), 36u);
    EXPECT_EQ(getU32(r, 12) & 0x10, 0x10u) << "5 GHz";
    EXPECT_EQ(int16_t(getU16(r, 22)), -45);
    EXPECT_EQ(getU16(r, 26) & 0x11, 0x11) << "ESS and privacy";
    uint16_t len = getU16(r, 138);
    const Bytes& el = sim.segments[1];
    // Walk the elements: SSID first, an RSN element with PSK among them.
    bool rsnPSK = false;
    ASSERT_EQ(el[0], 0);
    for (size_t p = 0; p + 2 <= len; p += 2 + el[p + 1]) {
        if (el[p] == 48) rsnPSK = el[p + 1] >= 18 && el[p + 2 + 14] == 0x00 && el[p + 2 + 17] == 2;
        ASSERT_LE(p + 2 + el[p + 1], len);
    }
    EXPECT_TRUE(rsnPSK);
}

TEST(WiFiDriverPower, OffStopsScansAndLinks) {
    Sim sim;
    ASSERT_EQ(sim.get(19, 24), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 2u);
    EXPECT_EQ(getU32(sim.segments[0], 8), 1u);
    ASSERT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {})), 0);
    sim.run(0.2);
    sim.eventCodes();
    Bytes off(24, 0);
    putU32(off, 0, 1);
    putU32(off, 4, 2);
    ASSERT_EQ(sim.set(19, off), 0);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventLinkChanged, kEventPowerChanged}));
    EXPECT_EQ(sim.set(10, sim.scanRequest()), kErrNotPowered);
    EXPECT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {})), kErrNotPowered);
    putU32(off, 4, 5);
    EXPECT_EQ(sim.set(19, off), kErrInvalid);
}

TEST(WiFiDriverLink, SignalOverTimeThenLossOutOfRange) {
    Sim sim;
    ASSERT_EQ(sim.set(20, associationRecord("Fading", 0, 0, {})), 0);
    sim.run(1.0);
    sim.eventCodes();
    sim.last.clear();
    sim.run(3.0);
    auto codes = sim.eventCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), kEventRSSIChanged);
    EXPECT_EQ(int32_t(getU32(sim.last.back(), 44)), -85) << "RSSI follows the schedule";
    EXPECT_EQ(sim.last.back().size(), 200u);
    sim.last.clear();
    sim.run(5.0);
    codes = sim.eventCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), kEventLinkChanged);
    EXPECT_EQ(sim.last.back()[40], 1) << "link down";
    EXPECT_EQ(sim.last.back()[56], 1) << "involuntary";
    EXPECT_EQ(sim.get(16, 52), kErrNotSupported) << "no link, no RSSI";
    sim.run(8.0);
    EXPECT_TRUE(sim.eventCodes().empty()) << "no link-quality events after the loss";
}

// "Hall" on two access points of one network: A fades and loses frames
// from 2 s on; B is steady. "Lone" has one access point only.
constexpr const char* kHallFixture = R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>AccessPoints</key><array>
 <dict><key>SSID</key><string>Hall</string><key>BSSID</key><string>02:00:00:00:00:0a</string><key>Channel</key><integer>1</integer>
  <key>RSSISchedule</key><array>
   <dict><key>Time</key><real>0</real><key>RSSI</key><integer>-55</integer></dict>
   <dict><key>Time</key><real>2</real><key>RSSI</key><integer>-78</integer><key>Noise</key><integer>-85</integer>
    <key>TxFail</key><real>0.6</real></dict>
  </array></dict>
 <dict><key>SSID</key><string>Hall</string><key>BSSID</key><string>02:00:00:00:00:0b</string><key>Channel</key><integer>6</integer>
  <key>RSSI</key><integer>-62</integer></dict>
 <dict><key>SSID</key><string>Lone</string><key>BSSID</key><string>02:00:00:00:00:0c</string><key>RSSI</key><integer>-50</integer></dict>
</array></dict></plist>)";

Environment hallEnvironment() {
    std::string error;
    const std::string_view xml = kHallFixture;
    auto env = parseEnvironment(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), &error);
    EXPECT_TRUE(env) << error;
    return env ? *env : Environment{};
}

// The newest link report (event 39) among the events raised by `until`;
// its payload starts after the 40-byte header.
Bytes newestLinkReport(Sim& sim, double until) {
    sim.last.clear();
    sim.run(until);
    sim.eventCodes();
    for (auto it = sim.last.rbegin(); it != sim.last.rend(); ++it)
        if (getU32(*it, 20) == kEventRSSIChanged) return Bytes(it->begin() + 40, it->end());
    return {};
}

TEST(WiFiDriverLink, ReportsCarryNoiseTransmitFailuresAndTheRoamCache) {
    Sim sim(hallEnvironment());
    ASSERT_EQ(sim.set(20, associationRecord("Hall", 0, 0, {})), 0);
    sim.run(0.1);
    ASSERT_NE(sim.driver.control("status en0", 0.1).find("associated 02:00:00:00:00:0a"), std::string::npos);

    Bytes good = newestLinkReport(sim, 1.5);
    ASSERT_EQ(good.size(), 160u);
    EXPECT_EQ(int32_t(getU32(good, 4)), -55);
    EXPECT_EQ(int16_t(getU16(good, 16)), -92) << "the access point's noise";
    EXPECT_EQ(getU32(good, 20), 0u) << "no transmit failures";
    EXPECT_EQ(getU32(good, 28), 50u) << "frames of one interval, not a running total";
    EXPECT_EQ(good[48], 1);
    EXPECT_EQ(getU32(good, 40), getU32(good, 44)) << "every beacon received";
    EXPECT_EQ(good[98], 0) << "no roam scan above the trigger";

    Bytes bad = newestLinkReport(sim, 3.5);
    ASSERT_EQ(bad.size(), 160u);
    EXPECT_EQ(int32_t(getU32(bad, 4)), -78);
    EXPECT_EQ(int16_t(getU16(bad, 16)), -85);
    EXPECT_EQ(int16_t(getU16(bad, 12)), 7) << "SNR";
    EXPECT_EQ(getU32(bad, 28), 50u);
    EXPECT_EQ(getU32(bad, 20), 30u) << "60% of the frames fail";
    EXPECT_EQ(getU32(bad, 24), 210u) << "each with its retries used up";
    EXPECT_EQ(bad[49], 1);
    EXPECT_EQ(getU32(bad, 52), 30u) << "firmware failures";
    EXPECT_LT(getU32(bad, 40), getU32(bad, 44)) << "beacons lost too";
    // The roam state: the scan at the first weak report, B in the cache.
    ASSERT_EQ(bad[98], 1);
    EXPECT_EQ(int8_t(bad[96]), -78);
    EXPECT_EQ(bad[97], 1);
    EXPECT_EQ(bad[99], 1);
    EXPECT_EQ(getU32(bad, 108), 1000u) << "scan age in ms";
    EXPECT_EQ(bad[112 + 5], 0x0b);
    EXPECT_EQ(bad[112 + 6], 6) << "channel";
    EXPECT_EQ(int8_t(bad[112 + 7]), -62);

    // The control command moves signal, noise and failures from now on.
    EXPECT_EQ(sim.driver.control("rssi 02:00:00:00:00:0a -60 -95 0", 3.5), "ok");
    Bytes healed = newestLinkReport(sim, 4.6);
    EXPECT_EQ(int32_t(getU32(healed, 4)), -60);
    EXPECT_EQ(int16_t(getU16(healed, 16)), -95);
    EXPECT_EQ(getU32(healed, 20), 0u);
    EXPECT_EQ(sim.driver.control("rssi 02:00:00:00:00:0a -79", 4.6), "ok");
    Bytes kept = newestLinkReport(sim, 5.7);
    EXPECT_EQ(int16_t(getU16(kept, 16)), -95) << "noise kept when not given";
    EXPECT_EQ(getU32(kept, 20), 0u);
}

TEST(WiFiDriverRoam, TheEagerProfileRoamsToABetterAccessPointOrSaysItCannot) {
    Sim sim(hallEnvironment());
    ASSERT_EQ(sim.set(20, associationRecord("Hall", 0, 0, {})), 0);
    sim.run(0.1);
    sim.eventCodes();
    EXPECT_FALSE(sim.driver.setRoamParams("en7", {}, 0.1));
    // The normal profile asks for nothing.
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {3, true, false}, 0.1));
    sim.run(0.5);
    EXPECT_TRUE(sim.eventCodes().empty());
    // At -55 nothing is 5 dB better: the roam status says so, the link stays.
    sim.last.clear();
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {3, true, true}, 0.5));
    sim.run(0.7);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventRoamStatus}));
    ASSERT_EQ(sim.last.size(), 1u);
    EXPECT_EQ(getU32(sim.last[0], 40), kRoamStatusNoCandidate);
    EXPECT_EQ(getU32(sim.last[0], 40 + 28), 3u) << "profile";
    EXPECT_NE(sim.driver.control("status en0", 0.7).find("associated 02:00:00:00:00:0a"), std::string::npos);
    // Still set: no new request.
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {3, true, true}, 2.5));
    sim.run(2.6);
    for (uint32_t c : sim.eventCodes()) EXPECT_EQ(c, kEventRSSIChanged);
    // Withdrawn and asked again once A has faded: B is taken.
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {3, true, false}, 2.6));
    sim.eventCodes();
    sim.last.clear();
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {3, true, true}, 2.6));
    sim.run(2.8);
    std::vector<uint32_t> codes;
    for (uint32_t c : sim.eventCodes())
        if (c != kEventRSSIChanged) codes.push_back(c);
    EXPECT_EQ(codes, (std::vector<uint32_t>{kEventRoamStatus, kEventRoamed, kEventBSSIDChanged}));
    EXPECT_EQ(getU32(sim.last[0], 40), 0u) << "roamed";
    EXPECT_EQ(int32_t(getU32(sim.last[0], 40 + 32)), -78);
    EXPECT_EQ(int32_t(getU32(sim.last[0], 40 + 36)), -62);
    EXPECT_NE(sim.driver.control("status en0", 2.8).find("associated 02:00:00:00:00:0b"), std::string::npos);
    Bytes after = newestLinkReport(sim, 4.0);
    EXPECT_EQ(int32_t(getU32(after, 4)), -62);
    EXPECT_EQ(getU32(after, 20), 0u) << "B loses no frames";
}

TEST(WiFiDriverRoam, ANetworkOfOneAccessPointCannotRoam) {
    Sim sim(hallEnvironment());
    ASSERT_EQ(sim.set(20, associationRecord("Lone", 0, 0, {})), 0);
    sim.run(0.1);
    sim.eventCodes();
    sim.last.clear();
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {0, false, true}, 0.1));
    sim.run(0.3);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventRoamStatus}));
    EXPECT_EQ(getU32(sim.last.back(), 40), kRoamStatusNoCandidate);
}

TEST(WiFiDriverControl, FailDropRoamAndEvents) {
    Sim sim;
    EXPECT_EQ(sim.driver.control("fail 2 16", 0), "ok");
    EXPECT_EQ(sim.get(13, 0), kErrBusy);
    EXPECT_EQ(sim.get(13, 0), kErrBusy);
    EXPECT_EQ(sim.get(13, 0), 0);
    EXPECT_EQ(sim.driver.control("fail 1 -3905 19", 0), "ok");
    EXPECT_EQ(sim.get(13, 0), 0) << "only request 19 fails";
    EXPECT_EQ(sim.get(19, 24), -3905);
    EXPECT_EQ(sim.get(19, 24), 0);

    ASSERT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"))), 0);
    sim.run(0.1);
    sim.eventCodes();
    EXPECT_EQ(sim.driver.control("roam en0 00:1a:2b:00:00:05", 0.1), "ok");
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventRoamStatus, kEventRoamed, kEventBSSIDChanged}));
    ASSERT_EQ(sim.get(9, 6), 0);
    EXPECT_EQ(sim.segments[0][5], 0x05);
    EXPECT_EQ(sim.driver.control("roam en0 00:1a:2b:00:00:01", 0.1), "error: another network");
    EXPECT_NE(sim.driver.control("status en0", 0.1).find("associated 00:1a:2b:00:00:05"), std::string::npos);

    EXPECT_EQ(sim.driver.control("drop en0 7", 0.1), "ok");
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventLinkChanged}));
    EXPECT_EQ(getU32(sim.last.back(), 60), 7u);
    // The deauthentication is kept: its reason and the access point that sent it.
    ASSERT_EQ(sim.get(29, 14), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 7u);
    EXPECT_EQ(sim.segments[0][13], 0x05);
    EXPECT_EQ(sim.driver.control("drop en0", 0.1), "error: not associated");

    EXPECT_EQ(sim.driver.control("event en0 55 0100000002", 0.1), "ok");
    auto e = sim.driver.takeEvents();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].size(), 45u);
    EXPECT_EQ(getU32(e[0], 20), 55u);

    // A lost scan-done: the scan runs and ends, and no one hears of it; the
    // next scan's completion is sent again.
    EXPECT_EQ(sim.driver.control("lose en0 10", 0.1), "ok");
    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    EXPECT_NE(sim.driver.control("status en0", 0.1).find(" scanning"), std::string::npos);
    sim.run(0.3);
    EXPECT_TRUE(sim.eventCodes().empty());
    EXPECT_EQ(sim.driver.control("status en0", 0.3).find(" scanning"), std::string::npos);
    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    sim.run(0.5);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventScanDone}));

    for (const char* bad : {"fail", "fail 0 16", "fail 1 0", "roam en0", "event en0 98", "event en0 1 abc",
                            "frobnicate", "drop en7", "rssi zz -40", "rssi 00:1a:2b:00:00:05 -40 3",
                            "rssi 00:1a:2b:00:00:05 -40 -90 101", "lose en0", "lose en0 98", "lose en7 10",
                            "lose en0 10 0", "lose en0 10 x"})
        EXPECT_EQ(sim.driver.control(bad, 0.1).rfind("error", 0), 0u) << bad;
}

TEST(WiFiDriverInterfaces, ListMediaAndVirtualInterfaces) {
    Sim sim;
    auto list = sim.driver.interfaceAddresses();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].name, "en0");
    EXPECT_EQ(list[1].name, "en0");
    uint32_t media = 0;
    EXPECT_EQ(sim.driver.mediaStatus("en0", &media), 0);
    EXPECT_EQ(media & kMediaTypeMask, kMediaIEEE80211);
    EXPECT_EQ(sim.driver.mediaStatus("en1", &media), 0);
    EXPECT_EQ(media & kMediaTypeMask, kMediaEthernet);
    EXPECT_EQ(sim.driver.mediaStatus("en7", &media), kErrNoDevice);
    EXPECT_EQ(sim.get(12, 10, {}, "lo0"), kErrNotSupported);

    ASSERT_EQ(sim.get(12, 10), 0);
    EXPECT_EQ(sim.segments[0][0], 0x0B) << "bits 0, 1, 3";
    EXPECT_EQ(sim.segments[0][2], 0x22) << "bits 17, 21";

    Bytes create(32, 0);
    putU32(create, 0, 1);
    putU32(create, 12, 2);
    ASSERT_EQ(sim.set(94, create), 0);
    std::string name(reinterpret_cast<const char*>(sim.segments[0].data() + 16));
    EXPECT_EQ(name, "p2p0");
    EXPECT_EQ(sim.driver.interfaceAddresses().size(), 8u);
    EXPECT_EQ(sim.get(96, 0, {}, "p2p0"), 0);
    EXPECT_EQ(sim.answer.value, 2u) << "the role it was made with";
    EXPECT_EQ(sim.get(96, 0), kErrNotSupported);
    // Its parent, NUL-terminated in a 16-byte buffer.
    ASSERT_EQ(sim.get(97, 16, {}, "p2p0"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sim.segments[0].data())), "en0");
    EXPECT_EQ(sim.get(97, 8, {}, "p2p0"), kErrInvalid) << "short buffer";
    EXPECT_EQ(sim.get(97, 16), kErrNotSupported) << "a physical interface has no parent";
    MacAddress mac{}, parent{};
    ASSERT_EQ(sim.driver.linkAddress("p2p0", &mac), 0);
    ASSERT_EQ(sim.driver.linkAddress("en0", &parent), 0);
    EXPECT_NE(mac, parent);
    // The Pairlane sync state is kept on the virtual interface only.
    Bytes sync(12, 0);
    putU32(sync, 8, 1);
    EXPECT_EQ(sim.set(117, sync, 0, "en0"), kErrNotSupported);
    EXPECT_EQ(sim.set(117, Bytes(8, 0), 0, "p2p0"), kErrInvalid) << "short record";
    ASSERT_EQ(sim.set(117, sync, 0, "p2p0"), 0);
    ASSERT_EQ(sim.get(117, 12, {}, "p2p0"), 0);
    EXPECT_EQ(getU32(sim.segments[0], 8), 1u);
    Bytes del(20, 0);
    putU32(del, 0, 1);
    putBytes(del, 4, "p2p0", 4);
    EXPECT_EQ(sim.set(95, del), 0);
    EXPECT_EQ(sim.set(95, del), kErrNoDevice);
    EXPECT_EQ(sim.get(96, 0, {}, "p2p0"), kErrNoDevice);
}

// The coexistence mode (262) and the peer-link strategy (148) come from the
// interface's fixture; the strategy only on a peer-link interface.
TEST(WiFiDriverRequests, CoexModeAndPairlaneStrategyComeFromTheFixture) {
    auto parse = [](const std::string& extra, std::string* error) {
        const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Interfaces</key><array><dict>"
                                "<key>Name</key><string>en0</string>" + extra + "</dict></array></dict></plist>";
        return parseEnvironment(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), error);
    };
    std::string error;
    auto env = parse("<key>CoexMode</key><integer>7</integer><key>PairlaneStrategy</key><integer>9</integer>", &error);
    ASSERT_TRUE(env) << error;
    Sim sim(*env);
    ASSERT_EQ(sim.get(262, 8), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 7u);
    EXPECT_EQ(sim.get(262, 4), kErrInvalid) << "short record";
    ASSERT_EQ(sim.get(148, 24), 0);
    EXPECT_EQ(getU32(sim.segments[0], 8), 0u) << "the physical interface has no strategy";
    Bytes create(32, 0);
    putU32(create, 0, 1);
    putU32(create, 12, 4);
    ASSERT_EQ(sim.set(94, create), 0);
    ASSERT_EQ(sim.get(148, 24, {}, "p2p0"), 0);
    EXPECT_EQ(getU32(sim.segments[0], 8), 9u);
    EXPECT_EQ(sim.get(148, 12, {}, "p2p0"), kErrInvalid) << "short record";

    // Without them both read 0; a negative one is refused.
    Sim plain;
    ASSERT_EQ(plain.get(262, 8), 0);
    EXPECT_EQ(getU32(plain.segments[0], 4), 0u);
    EXPECT_FALSE(parse("<key>CoexMode</key><integer>-1</integer>", &error));
    EXPECT_NE(error.find("CoexMode"), std::string::npos) << error;
}

TEST(WiFiDriverRequests, UnknownRequestsAndIntegers) {
    Sim sim;
    EXPECT_EQ(sim.get(999, 8), kErrNotSupported);
    EXPECT_EQ(sim.set(999, Bytes(8, 0)), kErrNotSupported);
    EXPECT_EQ(sim.get(4, 8), kErrInvalid) << "short record";
    EXPECT_EQ(sim.set(5, {}, 3), 0);
    ASSERT_EQ(sim.get(5, 0), 0);
    EXPECT_EQ(sim.answer.value, 3u);
    const Bytes host = hostedNetworkRecord();
    EXPECT_EQ(sim.set(25, host, 1), 0);
    EXPECT_NE(sim.driver.control("status en0", 0).find("hosting"), std::string::npos);
    EXPECT_EQ(sim.set(25, {}, 2), 0);
    EXPECT_EQ(sim.driver.control("status en0", 0).find("hosting"), std::string::npos);
}

TEST(WiFiDriverRequests, BackgroundScanRequestShowsInTheStatus) {
    Sim sim;
    EXPECT_EQ(sim.driver.control("status en0", 0).find("bgscan"), std::string::npos);
    auto request = [](std::vector<std::string> ssids, uint32_t bssids, uint32_t cache) {
        Bytes r(3716, 0);
        putU32(r, 0, 1);
        putU32(r, 4, uint32_t(ssids.size()));
        for (size_t k = 0; k < ssids.size(); ++k) {
            putU32(r, 8 + 56 * k + 4, uint32_t(ssids[k].size()));
            putBytes(r, 8 + 56 * k + 8, ssids[k].data(), ssids[k].size());
        }
        putU32(r, 904, bssids);
        putU32(r, 3708, cache);
        return r;
    };
    ASSERT_EQ(sim.set(47, request({"HomeNet", "CorpNet"}, 2, 1)), 0);
    EXPECT_NE(sim.driver.control("status en0", 0).find(" bgscan 1 [HomeNet,CorpNet] bssids 2 cache 1"),
              std::string::npos);
    ASSERT_EQ(sim.set(47, request({}, 0, 0)), 0);
    EXPECT_NE(sim.driver.control("status en0", 0).find(" bgscan 2 [] bssids 0 cache 0"), std::string::npos);
    // Short records and counts past the record's room are refused; the last
    // request stays.
    EXPECT_EQ(sim.set(47, Bytes(100, 0)), kErrInvalid);
    auto tooMany = request({}, 0, 0);
    putU32(tooMany, 4, 17);
    EXPECT_EQ(sim.set(47, tooMany), kErrInvalid);
    auto longSSID = request({"x"}, 0, 0);
    putU32(longSSID, 12, 33);
    EXPECT_EQ(sim.set(47, longSSID), kErrInvalid);
    EXPECT_EQ(sim.set(47, request({}, 181, 0)), kErrInvalid) << "more BSSIDs than the record holds";
    EXPECT_NE(sim.driver.control("status en0", 0).find(" bgscan 2 []"), std::string::npos);
    EXPECT_EQ(sim.set(47, request({}, 180, 0)), 0);
    EXPECT_NE(sim.driver.control("status en0", 0).find(" bgscan 3 [] bssids 180"), std::string::npos);
}

// Each structured set the driver acts on needs its whole record: one byte
// short answers 22; at its length it is taken (or refused for what it says).
TEST(WiFiDriverRequests, ASetRecordOneByteShortIsRefused) {
    Sim sim;
    Bytes virtualRecord(32, 0);
    putU32(virtualRecord, 0, 1);
    ASSERT_EQ(sim.set(94, virtualRecord), 0); // p2p0, for the request only a virtual interface takes
    Bytes power = powerRecord(2, 1);
    Bytes unknownVirtual(20, 0);
    putBytes(unknownVirtual, 4, "p2p9", 4);
    struct Case {
        uint32_t type;
        Bytes record;
        uint32_t value;
        const char* ifname;
        int32_t whole; // the answer at the record's length
    } cases[] = {
        {2, Bytes(12, 0), 0, "en0", 0},
        {4, Bytes(16, 0), 0, "en0", 0},
        {19, power, 0, "en0", 0},
        {24, hostedNetworkRecord(), 1, "en0", 0},
        {47, Bytes(3716, 0), 0, "en0", 0},
        {94, virtualRecord, 0, "en0", 0},
        {95, unknownVirtual, 0, "en0", kErrNoDevice},
        {117, Bytes(12, 0), 0, "p2p0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.type));
        Bytes shortRecord(c.record.begin(), c.record.end() - 1);
        EXPECT_EQ(sim.set(c.type, shortRecord, c.value, c.ifname), kErrInvalid);
        EXPECT_EQ(sim.set(c.type, c.record, c.value, c.ifname), c.whole);
    }

    // The country code is the two letters at 4; a record without both changes nothing.
    Bytes country(6, 0);
    putBytes(country, 4, "DE", 2);
    ASSERT_EQ(sim.set(51, country), 0);
    Bytes oneLetter(5, 0);
    oneLetter[4] = 'F';
    EXPECT_EQ(sim.set(51, oneLetter), 0) << "taken without acting";
    ASSERT_EQ(sim.get(51, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sim.segments[0].data()), 2), "DE");
}

TEST(WiFiDriverInterfaces, VirtualInterfacesHangOffARadioEightAtMost) {
    Sim sim;
    Bytes create(32, 0);
    putU32(create, 0, 1);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(sim.set(94, create), 0) << k;
    EXPECT_EQ(sim.set(94, create), kErrBusy) << "a ninth";
    EXPECT_NE(sim.driver.control("status en0", 0).find(" virtual 8"), std::string::npos);
    EXPECT_EQ(sim.set(94, create, 0, "p2p0"), kErrNotSupported) << "none of a virtual interface";
}

TEST(WiFiDriverRequests, ChipResetsAndRoamRequestsAreCountedInTheStatus) {
    Sim sim;
    EXPECT_EQ(sim.set(239, Bytes(8, 0)), 0);
    EXPECT_EQ(sim.set(239, Bytes(8, 0)), 0);
    EXPECT_EQ(sim.set(107, Bytes(8, 0)), 0);
    const std::string status = sim.driver.control("status en0", 0);
    EXPECT_NE(status.find(" chipresets 2"), std::string::npos) << status;
    EXPECT_NE(status.find(" roamrequests 1"), std::string::npos) << status;
}

TEST(WiFiDriverPower, OnlyAChangeIsAnnouncedAndARadioTurnedOffStopsScanningAndHostsNothing) {
    Sim sim;
    Bytes power = powerRecord(2, 1);
    ASSERT_EQ(sim.set(19, power), 0);
    EXPECT_TRUE(sim.eventCodes().empty()) << "already on";
    EXPECT_EQ(sim.set(19, powerRecord(0, 1)), kErrInvalid) << "no chains named";

    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    ASSERT_NE(sim.driver.control("status en0", 0).find(" scanning"), std::string::npos);
    ASSERT_EQ(sim.set(19, powerRecord(2, 0)), 0);
    EXPECT_EQ(sim.driver.control("status en0", 0).find(" scanning"), std::string::npos);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventPowerChanged}));
    EXPECT_EQ(sim.set(24, hostedNetworkRecord(), 1), kErrNotPowered);
    sim.run(1);
    for (uint32_t code : sim.eventCodes()) EXPECT_NE(code, kEventModeChanged);
    EXPECT_EQ(sim.driver.control("status en0", 1).find("hosting"), std::string::npos);
}

TEST(WiFiDriverHosted, TheNetworksNameIsOneTo32Bytes) {
    struct Case {
        uint32_t length;
        int32_t status;
    } cases[] = {{0, kErrInvalid}, {1, 0}, {32, 0}, {33, kErrInvalid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Sim sim;
        Bytes host = hostedNetworkRecord();
        putU32(host, 24, c.length);
        std::fill(host.begin() + 28, host.begin() + 28 + 33, uint8_t('n'));
        EXPECT_EQ(sim.set(24, host, 1), c.status);
        EXPECT_EQ(sim.driver.control("status en0", 0).find("hosting") != std::string::npos, c.status == 0);
    }
}

TEST(WiFiDriverAssociation, ALeaveEndsAPendingJoinAndTheHistoryKeepsTheHostsReason) {
    Sim sim;
    ASSERT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {})), 0);
    ASSERT_EQ(sim.set(22, Bytes(8, 0)), 0) << "before the join's result";
    sim.run(1);
    const auto events = sim.eventCodes();
    EXPECT_EQ(std::count(events.begin(), events.end(), kEventLinkChanged), 0) << "no link came up";
    EXPECT_NE(sim.driver.control("status en0", 1).find(" idle"), std::string::npos);

    // The reason of the last leave, as request 248's history shows it: the
    // one the host gave, 8 when its record names none.
    const auto lastReason = [&] {
        EXPECT_EQ(sim.get(248, 8192), 0);
        std::string error;
        auto history = prim::cast<prim::Array>(
            deviceports::unserializeText(reinterpret_cast<const char*>(sim.segments[0].data()), &error));
        EXPECT_TRUE(history && history->size()) << error;
        if (!history || !history->size()) return int64_t(-1);
        auto last = prim::cast<prim::Dictionary>(history->at(history->size() - 1));
        EXPECT_EQ(last->getString("JA_ACTION").value_or(""), "LINK CHANGED");
        return last->getInt("JA_REASON").value_or(-1);
    };
    struct Case {
        Bytes record;
        int64_t reason;
    } cases[] = {{Bytes(4, 0), 8}, {[] { Bytes b(8, 0); putU32(b, 4, 3); return b; }(), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {})), 0);
        sim.run(sim.now + 1);
        ASSERT_NE(sim.driver.control("status en0", sim.now).find(" associated"), std::string::npos);
        ASSERT_EQ(sim.set(22, c.record), 0);
        EXPECT_EQ(lastReason(), c.reason);
    }
}

TEST(WiFiDriverFixture, BadFixturesAreRefusedWithAReason) {
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"<array/>", "not a dictionary"},
        {"<dict><key>AccessPoints</key><array><dict><key>SSID</key><string>A</string></dict></array></dict>", "BSSID"},
        {"<dict><key>AccessPoints</key><array><dict><key>SSID</key><string>A</string><key>BSSID</key><string>0:1:2:3:4:5</string>"
         "<key>Security</key><string>wpa2-personal</string></dict></array></dict>",
         "Passphrase"},
        {"<dict><key>AccessPoints</key><array><dict><key>SSID</key><string>A</string><key>BSSID</key><string>0:1:2:3:4:5</string>"
         "<key>Security</key><string>rot13</string></dict></array></dict>",
         "unknown Security"},
        {"<dict><key>Interfaces</key><array><dict><key>Name</key><string>en0</string></dict><dict><key>Name</key>"
         "<string>en0</string></dict></array></dict>",
         "twice"},
        {"<dict><key>ScanDelay</key><real>-1</real></dict>", "ScanDelay"},
        {"<dict><key>AccessPoints</key><array><dict><key>SSID</key><string>A</string><key>BSSID</key><string>0:1:2:3:4:5</string>"
         "<key>TxFail</key><real>1.5</real></dict></array></dict>",
         "TxFail is 0 to 1"},
        {"<dict><key>AccessPoints</key><array><dict><key>SSID</key><string>A</string><key>BSSID</key><string>0:1:2:3:4:5</string>"
         "<key>RSSISchedule</key><array><dict><key>Time</key><real>0</real><key>RSSI</key><integer>-50</integer>"
         "<key>Noise</key><integer>20</integer></dict></array></dict></array></dict>",
         "Noise is -128 to 0"},
    };
    for (const auto& c : cases) {
        std::string xml = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\">") + c.body + "</plist>";
        std::string error;
        auto env = parseEnvironment(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), &error);
        EXPECT_FALSE(env) << c.body;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    for (const char* f : {"basic.plist", "no_wifi.plist", "two_radios.plist"}) load(f);
}

TEST(WiFiDriverHosted, StartAndStopAnnounceTheModeChange) {
    Sim sim;
    const Bytes host = hostedNetworkRecord();
    ASSERT_EQ(sim.set(24, host, 1), 0);
    EXPECT_TRUE(sim.eventCodes().empty()) << "announced after the answer";
    sim.run(0.1);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventModeChanged}));
    ASSERT_EQ(sim.get(15, 0), 0);
    EXPECT_EQ(sim.answer.value & 8, 8u) << "hosting";
    ASSERT_EQ(sim.set(25, host, 1), 0);
    sim.run(0.2);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventModeChanged, kEventGroupStarted}));
    ASSERT_EQ(sim.set(25, {}, 2), 0);
    sim.run(0.3);
    EXPECT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventModeChanged}));
    ASSERT_EQ(sim.get(15, 0), 0);
    EXPECT_EQ(sim.answer.value, 1u) << "a station again";
    EXPECT_EQ(sim.set(25, {}, 2), 0);
    sim.run(0.4);
    EXPECT_TRUE(sim.eventCodes().empty()) << "nothing was running";
}

// The hosted network's access point interface: there while the network
// runs, listed and addressed like the virtual interfaces and answering
// their probe, gone however the network ends.
TEST(WiFiDriverHosted, TheHostedNetworkHasAnAccessPointInterfaceWhileItRuns) {
    struct Case {
        const char* name;
        uint32_t request;
        std::function<int32_t(Sim&)> stop;
    };
    auto powerOff = [](Sim& sim) {
        Bytes power(24, 0);
        putU32(power, 4, 2); // both chains off
        return sim.set(19, power);
    };
    const Case cases[] = {
        {"stopped", 24, [](Sim& sim) { return sim.set(24, {}, 2); }},
        {"group stopped", 25, [](Sim& sim) { return sim.set(25, {}, 2); }},
        {"radio off", 24, powerOff},
    };
    auto listed = [](Sim& sim, const std::string& name) {
        auto list = sim.driver.interfaceAddresses();
        return std::count_if(list.begin(), list.end(), [&](const auto& a) { return a.name == name; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        const Bytes host = hostedNetworkRecord();
        EXPECT_EQ(listed(sim, "ap1"), 0);
        ASSERT_EQ(sim.set(c.request, host, 1), 0);
        EXPECT_EQ(listed(sim, "ap1"), 2) << "link and inet entries";
        uint32_t media = 0;
        EXPECT_EQ(sim.driver.mediaStatus("ap1", &media), 0);
        EXPECT_EQ(media & kMediaTypeMask, kMediaIEEE80211);
        EXPECT_EQ(sim.get(96, 0, {}, "ap1"), 0) << "a virtual interface";
        MacAddress mac{}, parent{};
        ASSERT_EQ(sim.driver.linkAddress("ap1", &mac), 0);
        ASSERT_EQ(sim.driver.linkAddress("en0", &parent), 0);
        EXPECT_NE(mac, parent);
        EXPECT_NE(sim.driver.control("status en0", 0).find(" virtual 0 hosting ap1"), std::string::npos);
        // Started again while it runs: still one.
        ASSERT_EQ(sim.set(c.request, host, 1), 0);
        EXPECT_EQ(listed(sim, "ap1"), 2);
        // Only the hosted network takes it away.
        Bytes del(20, 0);
        putU32(del, 0, 1);
        putBytes(del, 4, "ap1", 3);
        EXPECT_EQ(sim.set(95, del), kErrNoDevice);

        ASSERT_EQ(c.stop(sim), 0);
        EXPECT_EQ(listed(sim, "ap1"), 0);
        EXPECT_EQ(sim.driver.mediaStatus("ap1", &media), kErrNoDevice);
        EXPECT_EQ(sim.get(96, 0, {}, "ap1"), kErrNoDevice);
    }
}

TEST(WiFiDriverHosted, EachHostingRadioHasItsOwnAccessPointInterface) {
    Sim sim("two_radios.plist");
    Bytes power(24, 0);
    putU32(power, 4, 2);
    putU32(power, 8, 1);
    putU32(power, 12, 1);
    ASSERT_EQ(sim.set(19, power, 0, "en2"), 0);
    const Bytes host = hostedNetworkRecord();
    ASSERT_EQ(sim.set(24, host, 1, "en0"), 0);
    ASSERT_EQ(sim.set(24, host, 1, "en2"), 0);
    MacAddress first{}, second{};
    ASSERT_EQ(sim.driver.linkAddress("ap1", &first), 0);
    ASSERT_EQ(sim.driver.linkAddress("ap2", &second), 0);
    EXPECT_NE(first, second);
    EXPECT_NE(sim.driver.control("status en2", 0).find("hosting ap2"), std::string::npos);
    // The name is free again once its network has stopped.
    ASSERT_EQ(sim.set(24, {}, 2, "en0"), 0);
    ASSERT_EQ(sim.set(24, {}, 2, "en2"), 0);
    ASSERT_EQ(sim.set(24, host, 1, "en2"), 0);
    EXPECT_NE(sim.driver.control("status en2", 0).find("hosting ap1"), std::string::npos);
}

TEST(WiFiDriverQueries, GasAnswersPerNetworkAndRanging) {
    Sim sim;
    Bytes gas(1300, 0);
    putU16(gas, 528, 2);
    const uint8_t passpoint[] = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x0b};
    const uint8_t coffee[] = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x01};
    putU16(gas, 536, 157);
    putBytes(gas, 538, passpoint, 6);
    putU16(gas, 548, 6);
    putBytes(gas, 550, coffee, 6);
    ASSERT_EQ(sim.set(197, gas), 0);
    sim.run(0.1);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventGasDone}));
    EXPECT_EQ(getU32(sim.last.back(), 40), kMaxGasAnswer);
    EXPECT_EQ(getU32(sim.last.back(), 44), 2u);
    ASSERT_EQ(sim.get(200, 24, {Bytes()}), 0);
    EXPECT_EQ(getU16(sim.segments[0], 0), 157);
    EXPECT_EQ(getU16(sim.segments[0], 4), 0);
    EXPECT_EQ(getU16(sim.segments[0], 6), sim.segments[1].size());
    EXPECT_EQ(getU16(sim.segments[1], 0), 257) << "capability list first";
    ASSERT_EQ(sim.get(200, 24, {Bytes()}), 0);
    EXPECT_EQ(getU16(sim.segments[0], 4), 1) << "no ANQP from an ordinary access point";
    EXPECT_EQ(sim.get(200, 24, {Bytes()}), kErrIO);
    putU16(gas, 528, 64);
    EXPECT_EQ(sim.set(197, gas), kErrInvalid);

    Bytes peers(2312, 0);
    putU32(peers, 0, 1);
    putU32(peers, 4, 2);
    putBytes(peers, 8 + 4, coffee, 6);
    putBytes(peers, 8 + 288 + 4, passpoint, 6);
    ASSERT_EQ(sim.set(242, peers, 5), 0);
    sim.run(0.3);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventRangingDone}));
    EXPECT_EQ(getU32(sim.last.back(), 44), 2u);
    ASSERT_EQ(sim.get(242, 2312), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 2u);
    EXPECT_EQ(sim.segments[0][8 + 288 + 4 + 5], 0x0b);
    EXPECT_EQ(getU16(sim.segments[0], 8 + 272) & 0x40, 0x40);
    EXPECT_EQ(sim.segments[0][8 + 282], 1) << "one valid measurement";
    putU32(peers, 4, 9);
    EXPECT_EQ(sim.set(242, peers), kErrInvalid);
}

TEST(WiFiDriverOptions, CommandLineBuildsTheInterfaces) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> names;
    };
    const std::string basic = (fixtureDirectory() / "basic.plist").string();
    const Case cases[] = {
        {{}, true, {"en0"}},
        {{"--interface", "wl0"}, true, {"wl0"}},
        {{"--interface", "wl0,02:aa:bb:cc:dd:ee", "--interface", "wl1"}, true, {"wl0", "wl1"}},
        {{"--fixture", basic, "--interface", "en0,02:aa:bb:cc:dd:ee"}, true, {"en1", "lo0", "en0"}},
        {{"--interface", "wl0,zz"}, false, {}},
        {{"--interface", "a-name-that-is-too-long"}, false, {}},
        {{"--fixture"}, false, {}},
        {{"--fixture", "/nonexistent.plist"}, false, {}},
        {{"--bogus"}, false, {}},
    };
    for (const auto& c : cases) {
        ServerOptions options;
        Environment env;
        std::string error;
        bool ok = parseOptions(c.args, &options, &error) && buildEnvironment(options, &env, &error);
        EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "" : c.args[0]) << " " << error;
        if (!ok) continue;
        std::vector<std::string> names;
        for (const auto& i : env.interfaces) names.push_back(i.name);
        EXPECT_EQ(names, c.names);
    }
}


// ---- The controller's statistics ----------------------------------------------------------

uint64_t chip(const char* subgroup, const char* name) {
    const uint64_t id = ControllerStats::idOf("Chip", subgroup, name);
    EXPECT_NE(id, 0u) << name;
    return id;
}
uint64_t frames(const char* subgroup, const char* name) { return ControllerStats::idOf("Chip Frames", subgroup, name); }
uint64_t value(const Driver& d, uint64_t id) { return d.stats().get(id).value_or(~0ull); }

TEST(WiFiDriverStats, CountersMoveWithScansJoinsTicksAndLinkLoss) {
    Sim sim;
    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    sim.run(1);
    int32_t end = 0;
    const size_t found = sim.readScan(&end).size();
    EXPECT_EQ(value(sim.driver, frames("Tx Management Frame Counters", "Tx Probe Request")), 1u);
    EXPECT_EQ(value(sim.driver, frames("Rx Management Frame Counters", "Rx Probe Response")), found);

    ASSERT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"))), 0);
    sim.run(2);
    EXPECT_EQ(value(sim.driver, frames("Rx Management Frame Counters", "Rx Assoc Response")), 1u);
    EXPECT_EQ(value(sim.driver, frames("Tx Management Frame Counters", "Tx Auth")), 1u);
    const uint64_t tx0 = value(sim.driver, chip("Tx Counters", "Tx Data Frames"));
    sim.run(5);
    const uint64_t tx1 = value(sim.driver, chip("Tx Counters", "Tx Data Frames"));
    EXPECT_GT(tx1, tx0);
    EXPECT_EQ(value(sim.driver, ControllerStats::idOf("Slice 0", "Tx Counters", "Tx Data Frames")), tx1);
    EXPECT_EQ(value(sim.driver, ControllerStats::idOf("Slice 1", "Tx Counters", "Tx Data Frames")), 0u);
    EXPECT_EQ(value(sim.driver, chip("Bytes Transferred", "Tx Bytes")), tx1 * 1500);

    // Stalls: one direction stops, the other goes on, the link stays up.
    struct Case {
        const char* command;
        bool txMoves, txErrorsMove, rxMoves;
    } cases[] = {{"stats stall tx", false, true, true}, {"stats stall rx", true, false, false},
                 {"stats stall none", true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(sim.driver.control(c.command, sim.now), "ok");
        const uint64_t tx = value(sim.driver, chip("Tx Counters", "Tx Data Frames")),
                       errors = value(sim.driver, chip("Tx Counters", "Tx Data Errors")),
                       rx = value(sim.driver, chip("Rx Counters", "Rx Data Frames"));
        sim.run(sim.now + 3);
        EXPECT_EQ(value(sim.driver, chip("Tx Counters", "Tx Data Frames")) > tx, c.txMoves);
        EXPECT_EQ(value(sim.driver, chip("Tx Counters", "Tx Data Errors")) > errors, c.txErrorsMove);
        EXPECT_EQ(value(sim.driver, chip("Rx Counters", "Rx Data Frames")) > rx, c.rxMoves);
        EXPECT_NE(sim.driver.control("status en0", sim.now).find("associated"), std::string::npos);
    }

    EXPECT_EQ(sim.driver.control("drop en0 7", sim.now), "ok");
    EXPECT_EQ(value(sim.driver, frames("Rx Management Frame Counters", "Rx Deauth")), 1u);

    // The history the join and the drop left, as request 248 answers it.
    Bytes text(8192, 0);
    ASSERT_EQ(sim.get(248, 8192), 0);
    const std::string answer(reinterpret_cast<const char*>(sim.segments[0].data()));
    std::string error;
    auto history = prim::cast<prim::Array>(deviceports::unserializeText(answer, &error));
    ASSERT_TRUE(history) << error << answer;
    std::vector<std::string> actions;
    for (const auto& e : *history) {
        auto d = prim::cast<prim::Dictionary>(e);
        ASSERT_TRUE(d);
        actions.push_back(d->getString("JA_ACTION").value_or(""));
        for (const char* key : {"JA_STATUS", "JA_REASON", "JA_MTIME", "JA_TIMES", "JA_TIMEUS"})
            EXPECT_TRUE(d->get<prim::Number>(key)) << key;
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"AUTH", "ASSOC", "ASSOC_DONE", "LINK CHANGED"}));
    EXPECT_EQ(prim::cast<prim::Dictionary>(history->at(3))->getInt("JA_REASON"), 7);
    EXPECT_EQ(prim::cast<prim::Dictionary>(history->at(1))->getInt("JA_STATUS"), 1);
}

TEST(WiFiDriverStats, ControlCommands) {
    Sim sim;
    const std::string blanking = std::to_string(kStatsLteType4Blanking);
    const std::string enabled = std::to_string(kStatsBtEnabled);
    const std::pair<std::string, std::string> cases[] = {
        {"stats set " + blanking + " 7", "ok"},
        {"stats get " + blanking, "7"},
        {"stats add " + blanking + " 3", "ok"},
        {"stats get " + blanking, "10"},
        {"stats state " + enabled + " 1 4 2500", "ok"},
        {"stats get " + enabled, "1/0 4/2500"},
        {"stats traffic 10 20", "ok"},
        {"stats get " + std::to_string(ControllerStats::idOf("Chip", "Rx Counters", "Rx Data Frames")), "20"},
        {"stats set " + enabled + " 1", "error: no simple channel " + enabled},
        {"stats state " + enabled + " 2 1 1", "error: no such state channel or state"},
        {"stats set 12 -1", "error: stats set ID VALUE"},
        {"stats get 12", "error: no channel 12"},
        {"stats traffic 1", "error: stats traffic TXFRAMES RXFRAMES"},
        {"stats stall up", "error: stats stall tx|rx|none"},
        {"stats", "error: stats set|add|state|get|traffic|stall"},
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(sim.driver.control(command, 0), reply) << command;
}

TEST(WiFiDriverStats, TheLegendSpellsNamesAsTheFirmwareDoes) {
    ControllerStats stats;
    std::set<std::string> names;
    for (const auto& c : stats.channels())
        if (c.group == "Chip") names.insert(c.name);
    for (const char* n : {"         Rx Data Frames", "  Tx Bytes", "TKIP Counter Measures Invoked", "          Rx Bad FCS"})
        EXPECT_TRUE(names.count(n)) << "[" << n << "]";
    EXPECT_FALSE(names.count("Rx Data Frames"));
    EXPECT_EQ(ControllerStats::idOf("Chip Frames", "Tx Management Frame Counters", "Tx Dissassoc"),
              ControllerStats::idOf("Chip Frames", "Tx Management Frame Counters", "        Tx Dissassoc"));
    EXPECT_EQ(ControllerStats::idOf("LTE Coex", "Type 4 Requests", "Tx Blanking Requests"), kStatsLteType4Blanking);
    EXPECT_EQ(ControllerStats::idOf("Chip", "Nothing", "Here"), 0u);
}

// A fixture given as property-list text.
Environment environmentOf(std::string_view xml) {
    std::string error;
    auto env = parseEnvironment(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), &error);
    EXPECT_TRUE(env) << error;
    return env ? *env : Environment{};
}

// Every scan record a finished scan left, as the caller's buffers get them.
std::vector<Bytes> scanRecords(Sim& sim) {
    std::vector<Bytes> out;
    for (int k = 0; k < 100; ++k) {
        Bytes rec(152, 0);
        putU16(rec, 138, 1024);
        if (sim.call(kGetCommand, 11, rec, 0, {Bytes(1024, 0)})) break;
        out.push_back(sim.segments[0]);
    }
    return out;
}

// The join-attempt history as request 248 gives it: action, status, reason.
std::vector<std::tuple<std::string, int64_t, int64_t>> joinHistory(Sim& sim) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> out;
    EXPECT_EQ(sim.get(248, 8192), 0);
    std::string error;
    auto history = prim::cast<prim::Array>(
        deviceports::unserializeText(reinterpret_cast<const char*>(sim.segments[0].data()), &error));
    EXPECT_TRUE(history) << error;
    if (!history) return out;
    for (const auto& e : *history) {
        auto d = prim::cast<prim::Dictionary>(e);
        if (!d) continue;
        out.emplace_back(d->getString("JA_ACTION").value_or(""), d->getInt("JA_STATUS").value_or(-1),
                         d->getInt("JA_REASON").value_or(-1));
    }
    return out;
}

// Counts and lengths a scan request gives are held to the room its record
// has: at the limit it is taken, one past it answers 22 and nothing runs.
TEST(WiFiDriverScan, CountsPastTheRecordsRoomAreRefused) {
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int32_t status;
    } cases[] = {
        {"directed SSID of 32 bytes", 16, 32, 0},  {"directed SSID of 33 bytes", 16, 33, kErrInvalid},
        {"128 channels", 68, 128, 0},              {"129 channels", 68, 129, kErrInvalid},
        {"16 SSID list entries", 1616, 16, 0},     {"17 SSID list entries", 1616, 17, kErrInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim sim;
        Bytes request = sim.scanRequest();
        putU32(request, c.offset, c.value);
        EXPECT_EQ(sim.set(10, request), c.status);
        sim.run(0.2);
        EXPECT_EQ(sim.eventCodes().size(), c.status == 0 ? 1u : 0u);
    }
}

// "Edge" at -100 dBm, the weakest signal still in range; "Beyond" at -101;
// a hidden network whose name has the most bytes a name may have.
constexpr const char* kEdgeFixture = R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>AccessPoints</key><array>
 <dict><key>SSID</key><string>Edge</string><key>BSSID</key><string>02:00:00:00:01:01</string><key>RSSI</key><integer>-100</integer></dict>
 <dict><key>SSID</key><string>Beyond</string><key>BSSID</key><string>02:00:00:00:01:02</string><key>RSSI</key><integer>-101</integer></dict>
 <dict><key>SSID</key><string>HiddenHiddenHiddenHiddenHidden32</string><key>BSSID</key><string>02:00:00:00:01:03</string>
  <key>Channel</key><integer>6</integer><key>RSSI</key><integer>-60</integer><key>Hidden</key><true/></dict>
</array></dict></plist>)";

TEST(WiFiDriverScan, TheEdgeOfRangeAndANameFromTheSSIDList) {
    Sim sim(environmentOf(kEdgeFixture));
    const std::string longName = "HiddenHiddenHiddenHiddenHidden32";
    ASSERT_EQ(longName.size(), 32u);
    // Broadcast: the network at -100 is heard, the one at -101 is not; the
    // hidden one's beacon has no name. None of them answered a probe.
    ASSERT_EQ(sim.set(10, sim.scanRequest()), 0);
    sim.run(0.1);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventScanDone}));
    EXPECT_EQ(getU32(sim.last.back(), 40), 0u) << "scan done's status: success";
    auto records = scanRecords(sim);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][33], 0x01);
    EXPECT_EQ(std::string(records[0].begin() + 97, records[0].begin() + 97 + records[0][96]), "Edge");
    EXPECT_EQ(records[1][33], 0x03);
    EXPECT_EQ(records[1][96], 0) << "a hidden network's beacon";
    for (const Bytes& r : records) EXPECT_EQ(r[136], 0) << "a beacon, not a probe response";

    // An SSID-list entry of 32 bytes probes for the hidden network, which
    // answers with its whole name.
    Bytes listed = sim.scanRequest();
    putU32(listed, 1616, 1);
    putU32(listed, 1620 + 4, 32);
    putBytes(listed, 1620 + 8, longName.data(), 32);
    ASSERT_EQ(sim.set(10, listed), 0);
    sim.run(0.2);
    sim.eventCodes();
    records = scanRecords(sim);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::string(records[1].begin() + 97, records[1].begin() + 97 + records[1][96]), longName);
    EXPECT_EQ(records[1][136], 1) << "a probe response";
    EXPECT_EQ(records[0][136], 0) << "Edge was not probed for";

    // The same edge for a join, and a link at -100 stays up.
    ASSERT_EQ(sim.set(20, associationRecord("Beyond", 0, 0, {})), 0);
    sim.run(0.3);
    ASSERT_EQ(sim.get(21, 0), 0);
    EXPECT_EQ(sim.answer.value, kAssocTimeout);
    ASSERT_EQ(sim.set(20, associationRecord("Edge", 0, 0, {})), 0);
    sim.run(0.4);
    ASSERT_EQ(sim.get(21, 0), 0);
    EXPECT_EQ(sim.answer.value, kAssocSuccess);
    sim.eventCodes();
    sim.run(3.5);
    const auto codes = sim.eventCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventRSSIChanged), 3);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventLinkChanged), 0) << "no link loss at -100";
}

// A caller whose element buffer is smaller than the network's elements gets
// the elements that fit, and the length says how much that is.
TEST(WiFiDriverScan, ASmallElementBufferGetsTheElementsThatFit) {
    Sim sim;
    const Bytes firstEight = {0, 7, 'H', 'o', 'm', 'e', 'N', 'e'};
    ASSERT_EQ(sim.set(10, sim.scanRequest("HomeNet", {36}, 3)), 0);
    Bytes rec(152, 0);
    putU16(rec, 138, 8);
    ASSERT_EQ(sim.call(kGetCommand, 11, rec, 0, {Bytes(8, 0)}), 0);
    EXPECT_EQ(getU16(sim.segments[0], 138), 8);
    EXPECT_EQ(sim.segments[1], firstEight);

    ASSERT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"))), 0);
    sim.run(0.2);
    ASSERT_EQ(sim.call(kGetCommand, 103, rec, 0, {Bytes(8, 0)}), 0) << "the current network";
    EXPECT_EQ(getU16(sim.segments[0], 138), 8);
    EXPECT_EQ(sim.segments[1], firstEight);
}

// What a client reads off a join: the set-SSID result (status and reason,
// 8 bytes), then a link-up with the signal, SNR and noise. A join made
// while joined first leaves the old network as the host's own leave:
// voluntary, no reason of the driver's, no deauthentication; the history
// keeps reason 3 (leaving). A join to nowhere fails authentication too.
TEST(WiFiDriverAssociation, AJoinsEventsCarryTheSignalAndARejoinLeavesVoluntarily) {
    Sim sim;
    ASSERT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"))), 0);
    sim.run(0.2);
    ASSERT_EQ(sim.eventCodes(),
              (std::vector<uint32_t>{kEventAssocDone, kEventSSIDChanged, kEventBSSIDChanged, kEventLinkChanged}));
    const Bytes& ssidChanged = sim.last[1];
    ASSERT_EQ(ssidChanged.size(), 48u);
    EXPECT_EQ(Bytes(ssidChanged.begin() + 40, ssidChanged.end()), Bytes(8, 0));
    const Bytes& up = sim.last[3];
    ASSERT_EQ(up.size(), 68u);
    EXPECT_EQ(up[40], 0) << "link up";
    EXPECT_EQ(int32_t(getU32(up, 44)), -45) << "RSSI";
    EXPECT_EQ(int16_t(getU16(up, 48)), 47) << "SNR";
    EXPECT_EQ(int16_t(getU16(up, 50)), -92) << "noise";

    sim.last.clear();
    ASSERT_EQ(sim.set(20, associationRecord("CoffeeShop", 0, 0, {})), 0);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventLinkChanged}));
    const Bytes& down = sim.last[0];
    EXPECT_EQ(down[40], 1) << "link down";
    EXPECT_EQ(int32_t(getU32(down, 44)), -45) << "the signal it left at";
    EXPECT_EQ(down[56], 0) << "voluntary";
    EXPECT_EQ(getU32(down, 60), 0u) << "no reason of the driver's";
    ASSERT_EQ(sim.get(29, 14), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 0u) << "no deauthentication";
    auto history = joinHistory(sim);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back(), std::make_tuple(std::string("LINK CHANGED"), int64_t(0), int64_t(3)));

    sim.run(0.4);
    ASSERT_EQ(sim.set(20, associationRecord("Nowhere", 0, 0, {})), 0);
    sim.run(0.6);
    history = joinHistory(sim);
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], std::make_tuple(std::string("AUTH"), int64_t(kAssocTimeout), int64_t(0)));
    EXPECT_EQ(history.back(), std::make_tuple(std::string("ASSOC"), int64_t(kAssocTimeout), int64_t(0)));
}

// A link-down carries the signal of the moment it went down, not a later
// step of the access point's schedule.
TEST(WiFiDriverLink, ALinkDownCarriesTheSignalOfItsMoment) {
    Sim sim;
    ASSERT_EQ(sim.set(20, associationRecord("Fading", 0, 0, {})), 0);
    sim.run(1.0);
    sim.eventCodes();
    sim.last.clear();
    ASSERT_EQ(sim.set(22, Bytes(8, 0)), 0);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventLinkChanged}));
    EXPECT_EQ(int32_t(getU32(sim.last[0], 44)), -60) << "left at 1 s";

    ASSERT_EQ(sim.set(20, associationRecord("Fading", 0, 0, {})), 0);
    sim.run(2.5);
    sim.eventCodes();
    sim.last.clear();
    EXPECT_EQ(sim.driver.control("drop en0", 2.5), "ok");
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventLinkChanged}));
    EXPECT_EQ(int32_t(getU32(sim.last[0], 44)), -85) << "dropped at 2.5 s";

    // Out of range from 4 s: the beacons are lost (reason 4), as the last
    // deauthentication says too.
    ASSERT_EQ(sim.set(20, associationRecord("Fading", 0, 0, {})), 0);
    sim.run(3.6);
    sim.eventCodes();
    sim.last.clear();
    sim.run(4.6);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventLinkChanged}));
    EXPECT_EQ(int32_t(getU32(sim.last[0], 44)), -110);
    EXPECT_EQ(sim.last[0][56], 1) << "involuntary";
    EXPECT_EQ(getU32(sim.last[0], 60), 4u) << "reason";
    ASSERT_EQ(sim.get(29, 14), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 4u);
}

// Every field of a weak, lossy link's report as a client decodes it. "Hall"
// A at 3 s: -78 dBm, noise -85, 60% of frames lost, beacons every 100 TU;
// one roam scan (at 2 s) found B; the eager roam asked for at 0.5 s found
// nothing better, and the report keeps that last roam status.
TEST(WiFiDriverLink, EveryFieldOfAWeakLinksReport) {
    Sim sim(hallEnvironment());
    ASSERT_EQ(sim.set(20, associationRecord("Hall", 0, 0, {})), 0);
    sim.run(0.5);
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {0, true, true}, 0.5));
    const Bytes r = newestLinkReport(sim, 3.5);
    ASSERT_EQ(r.size(), 160u);
    struct Field {
        const char* name;
        size_t offset;
        int width; // 1, 2 or 4 bytes, signed
        int64_t value;
    } fields[] = {
        {"RSSI valid", 0, 1, 1},         {"RSSI", 4, 4, -78},
        {"per-chain valid", 8, 1, 1},    {"chain 0 RSSI", 9, 1, -78},
        {"chain 1 RSSI", 10, 1, -79},    {"SNR valid", 11, 1, 1},
        {"SNR", 12, 2, 7},               {"noise valid", 14, 1, 1},
        {"noise", 16, 2, -85},           {"CCA valid", 18, 1, 1},
        {"CCA", 19, 1, 20},              {"TXFAIL", 20, 4, 30},
        {"TXRETRANS", 24, 4, 210},       {"TXFRAMES", 28, 4, 50},
        {"RXRETRYFRMS", 32, 4, 252},     {"RXFRAMES", 36, 4, 24},
        {"RXBEACONFRMS", 40, 4, 4},      {"RXBEACONSCHED", 44, 4, 10},
        {"beacons valid", 48, 1, 1},     {"firmware counters valid", 49, 1, 1},
        {"TXFWFAIL", 52, 4, 30},         {"TXFWRETRANS", 56, 4, 210},
        {"TXFWFRAMES", 60, 4, 50},       {"TXRATE", 64, 4, 54},
        {"TXFBRATE", 68, 4, 48},         {"RXRATE", 72, 4, 54},
        {"roam scan RSSI", 96, 1, -78},  {"roam cache entries", 97, 1, 1},
        {"roam state valid", 98, 1, 1},  {"ROAM_SCAN_COUNT", 99, 1, 1},
        {"ROAM_SCAN_REASON", 100, 4, 1}, {"ROAM_LAST_STATUS", 104, 4, kRoamStatusNoCandidate},
        {"ROAM_SCAN_AGE", 108, 4, 1000}, {"cache BSSID", 117, 1, 0x0b},
        {"cache CHANNEL", 118, 1, 6},    {"cache RSSI", 119, 1, -62},
        {"cache AGE", 120, 4, 1000},     {"cache QBSS_CHAN_UTIL", 124, 4, 20},
    };
    for (const Field& f : fields) {
        const int64_t got = f.width == 1   ? int64_t(int8_t(r[f.offset]))
                            : f.width == 2 ? int64_t(int16_t(getU16(r, f.offset)))
                                           : int64_t(int32_t(getU32(r, f.offset)));
        EXPECT_EQ(got, f.value) << f.name;
    }
}

// The controller's counters move by one lossy interval's frames: "Hall" A
// from 2 s on loses 60% of 50 frames a second, and hears 10 beacons.
TEST(WiFiDriverStats, ALinkTickCountsTheIntervalsFramesAndLosses) {
    Sim sim(hallEnvironment());
    ASSERT_EQ(sim.set(20, associationRecord("Hall", 0, 0, {})), 0);
    sim.run(2.5);
    const uint64_t ids[] = {chip("Tx Counters", "Tx Data Frames"), chip("Tx Counters", "Tx Data Errors"),
                            chip("Tx Counters", "Tx Retransmissions"),
                            frames("Rx Management Frame Counters", "Rx Beacon")};
    uint64_t before[4];
    for (int k = 0; k < 4; ++k) before[k] = value(sim.driver, ids[k]);
    sim.run(3.5); // one tick, at 3.05 s
    const uint64_t expected[] = {20, 30, 210, 10};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(value(sim.driver, ids[k]) - before[k], expected[k]) << k;
}

// "Plaza": A (joined by BSSID) is at the roam trigger from 2 s on; the same
// network has four other access points in range, one out of range, and a
// stronger network of another name. "Duo": Y is exactly 5 dB better than
// X, and Z is out of range.
constexpr const char* kPlazaFixture = R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>AccessPoints</key><array>
 <dict><key>SSID</key><string>Plaza</string><key>BSSID</key><string>02:00:00:00:02:01</string><key>Channel</key><integer>1</integer>
  <key>RSSISchedule</key><array>
   <dict><key>Time</key><real>0</real><key>RSSI</key><integer>-60</integer></dict>
   <dict><key>Time</key><real>2</real><key>RSSI</key><integer>-70</integer></dict>
  </array></dict>
 <dict><key>SSID</key><string>Plaza</string><key>BSSID</key><string>02:00:00:00:02:02</string><key>Channel</key><integer>6</integer><key>RSSI</key><integer>-65</integer></dict>
 <dict><key>SSID</key><string>Plaza</string><key>BSSID</key><string>0a:0b:0c:00:02:03</string><key>Channel</key><integer>36</integer><key>RSSI</key><integer>-58</integer></dict>
 <dict><key>SSID</key><string>Plaza</string><key>BSSID</key><string>02:00:00:00:02:04</string><key>Channel</key><integer>11</integer><key>RSSI</key><integer>-62</integer></dict>
 <dict><key>SSID</key><string>Plaza</string><key>BSSID</key><string>02:00:00:00:02:05</string><key>Channel</key><integer>48</integer><key>RSSI</key><integer>-101</integer></dict>
 <dict><key>SSID</key><string>Plaza</string><key>BSSID</key><string>02:00:00:00:02:06</string><key>Channel</key><integer>44</integer><key>RSSI</key><integer>-67</integer></dict>
 <dict><key>SSID</key><string>Other</string><key>BSSID</key><string>02:00:00:00:02:07</string><key>Channel</key><integer>1</integer><key>RSSI</key><integer>-40</integer></dict>
 <dict><key>SSID</key><string>Duo</string><key>BSSID</key><string>02:00:00:00:03:01</string><key>Channel</key><integer>1</integer><key>RSSI</key><integer>-70</integer></dict>
 <dict><key>SSID</key><string>Duo</string><key>BSSID</key><string>02:00:00:00:03:02</string><key>Channel</key><integer>6</integer><key>RSSI</key><integer>-65</integer></dict>
 <dict><key>SSID</key><string>Duo</string><key>BSSID</key><string>02:00:00:00:03:03</string><key>Channel</key><integer>11</integer><key>RSSI</key><integer>-101</integer></dict>
</array></dict></plist>)";

// A join to one access point of a network, named by its BSSID.
Bytes forcedAssociation(std::string_view ssid, const MacAddress& bssid) {
    Bytes b = associationRecord(ssid, 0, 0, {});
    putBytes(b, 48, bssid.data(), 6);
    putU16(b, 463, 1u << 5);
    return b;
}

// At the trigger the firmware's roam scan keeps the three strongest of the
// network's other access points in range, strongest first; the eager roam
// takes the strongest and reports both ends. Once roamed, the roam state
// is forgotten until the next scan.
TEST(WiFiDriverRoam, TheRoamScanKeepsTheStrongestThreeAndTheRoamTakesTheBest) {
    Sim sim(environmentOf(kPlazaFixture));
    ASSERT_EQ(sim.set(20, forcedAssociation("Plaza", {2, 0, 0, 0, 2, 1})), 0);
    sim.run(0.1);
    ASSERT_NE(sim.driver.control("status en0", 0.1).find("associated 02:00:00:00:02:01"), std::string::npos);
    EXPECT_EQ(newestLinkReport(sim, 1.5)[98], 0) << "no roam scan at -60";

    const Bytes weak = newestLinkReport(sim, 2.5);
    ASSERT_EQ(weak.size(), 160u);
    ASSERT_EQ(weak[98], 1) << "a roam scan at -70";
    ASSERT_EQ(weak[97], 3);
    const uint8_t order[][3] = {{0x03, 36, uint8_t(-58)}, {0x04, 11, uint8_t(-62)}, {0x02, 6, uint8_t(-65)}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(weak[112 + 16 * k + 5], order[k][0]) << "BSSID";
        EXPECT_EQ(weak[112 + 16 * k + 6], order[k][1]) << "channel";
        EXPECT_EQ(weak[112 + 16 * k + 7], order[k][2]) << "RSSI";
    }

    sim.last.clear();
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {2, true, true}, 2.5));
    sim.run(2.6);
    sim.eventCodes();
    std::vector<Bytes> roamEvents;
    for (const Bytes& e : sim.last)
        if (getU32(e, 20) != kEventRSSIChanged) roamEvents.push_back(e);
    ASSERT_EQ(roamEvents.size(), 3u);
    EXPECT_EQ(getU32(roamEvents[1], 20), kEventRoamed);
    EXPECT_EQ(Bytes(roamEvents[2].begin() + 40, roamEvents[2].end()), (Bytes{0x0a, 0x0b, 0x0c, 0, 2, 3}));
    const Bytes status(roamEvents[0].begin() + 40, roamEvents[0].end());
    ASSERT_EQ(status.size(), 56u);
    EXPECT_EQ(getU32(status, 0), 0u) << "roamed";
    EXPECT_EQ(getU32(status, 4), 1u) << "reason: low signal";
    EXPECT_EQ(getU32(status, 28), 2u) << "profile";
    EXPECT_EQ(int32_t(getU32(status, 32)), -70) << "origin RSSI";
    EXPECT_EQ(int32_t(getU32(status, 36)), -58) << "target RSSI";
    EXPECT_EQ(getU32(status, 40), 1u) << "origin channel";
    EXPECT_EQ(getU32(status, 44), 36u) << "target channel";
    EXPECT_EQ(Bytes(status.begin() + 48, status.begin() + 51), (Bytes{0x02, 0, 0})) << "origin OUI";
    EXPECT_EQ(Bytes(status.begin() + 51, status.begin() + 54), (Bytes{0x0a, 0x0b, 0x0c})) << "target OUI";
    EXPECT_EQ(newestLinkReport(sim, 3.5)[98], 0) << "the roam state goes with the roam";

    // Only access points in range make the cache, and a candidate exactly
    // 5 dB better is taken.
    Sim duo(environmentOf(kPlazaFixture));
    ASSERT_EQ(duo.set(20, forcedAssociation("Duo", {2, 0, 0, 0, 3, 1})), 0);
    const Bytes low = newestLinkReport(duo, 1.5);
    ASSERT_EQ(low.size(), 160u);
    ASSERT_EQ(low[98], 1);
    EXPECT_EQ(low[97], 1);
    EXPECT_EQ(low[112 + 5], 0x02);
    ASSERT_TRUE(duo.driver.setRoamParams("en0", {0, false, true}, 1.5));
    duo.run(1.7);
    EXPECT_NE(duo.driver.control("status en0", 1.7).find("associated 02:00:00:00:03:02"), std::string::npos);
}

// A link that goes down takes its roam state with it: joined again to the
// same weak access point, the firmware scans afresh and no earlier roam's
// status is reported.
TEST(WiFiDriverRoam, ALinkDownForgetsTheRoamState) {
    Sim sim(hallEnvironment());
    ASSERT_EQ(sim.set(20, associationRecord("Hall", 0, 0, {})), 0);
    sim.run(0.5);
    ASSERT_TRUE(sim.driver.setRoamParams("en0", {0, true, true}, 0.5)); // nothing better: status 1
    const Bytes before = newestLinkReport(sim, 3.5);
    ASSERT_EQ(before.size(), 160u);
    ASSERT_EQ(getU32(before, 104), kRoamStatusNoCandidate);
    ASSERT_EQ(sim.set(22, Bytes(8, 0)), 0);
    ASSERT_EQ(sim.set(20, forcedAssociation("Hall", {2, 0, 0, 0, 0, 0x0a})), 0);
    const Bytes after = newestLinkReport(sim, 4.7);
    ASSERT_EQ(after.size(), 160u);
    ASSERT_EQ(after[98], 1) << "a roam scan at -78";
    EXPECT_EQ(after[99], 1) << "the first since the join";
    EXPECT_EQ(getU32(after, 108), 0u) << "a scan of this report's moment";
    EXPECT_EQ(getU32(after, 104), 0u) << "no roam since the join";
}

// A GAS query per network in its order: a network with ANQP elements
// answers them whole (4096 bytes at most), with its BSSID; one out of range
// answers nothing. A new query is read from its first network again.
TEST(WiFiDriverQueries, GasAnswersCarryTheWholeElementsAndTheBSSID) {
    Environment env = load("basic.plist");
    for (auto& ap : env.accessPoints) {
        if (ap.ssid == Bytes{'P', 'a', 's', 's', 'p', 'o', 'i', 'n', 't'}) {
            ap.anqp.assign(kMaxGasAnswer, 0x5a);
        } else if (ap.ssid == Bytes{'C', 'o', 'f', 'f', 'e', 'e', 'S', 'h', 'o', 'p'}) {
            ap.anqp = {1, 1, 0, 0};
            ap.rssi = {{0, -101, std::nullopt, std::nullopt}};
        }
    }
    Sim sim(env);
    const uint8_t passpoint[] = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x0b};
    const uint8_t coffee[] = {0x00, 0x1a, 0x2b, 0x00, 0x00, 0x01};
    Bytes gas(1300, 0);
    putU16(gas, 528, 2);
    putU16(gas, 536, 157);
    putBytes(gas, 538, passpoint, 6);
    putU16(gas, 548, 6);
    putBytes(gas, 550, coffee, 6);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sim.set(197, gas), 0);
        sim.run(sim.now + 0.1);
        ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventGasDone}));
        ASSERT_EQ(sim.get(200, 24, {Bytes()}), 0);
        EXPECT_EQ(getU16(sim.segments[0], 4), 0);
        EXPECT_EQ(getU16(sim.segments[0], 6), kMaxGasAnswer);
        EXPECT_EQ(sim.segments[1], Bytes(kMaxGasAnswer, 0x5a));
        EXPECT_EQ(Bytes(sim.segments[0].begin() + 8, sim.segments[0].begin() + 14), Bytes(passpoint, passpoint + 6));
        ASSERT_EQ(sim.get(200, 24, {Bytes()}), 0);
        EXPECT_EQ(getU16(sim.segments[0], 0), 6);
        EXPECT_EQ(getU16(sim.segments[0], 4), 1) << "out of range: no answer";
        EXPECT_EQ(getU16(sim.segments[0], 6), 0);
        EXPECT_EQ(Bytes(sim.segments[0].begin() + 8, sim.segments[0].begin() + 14), Bytes(coffee, coffee + 6));
        if (round == 0) EXPECT_EQ(sim.get(200, 24, {Bytes()}), kErrIO);
    }
    EXPECT_EQ(sim.get(200, 23, {Bytes()}), kErrInvalid) << "a record one byte short";
    putU16(gas, 528, 0);
    EXPECT_EQ(sim.set(197, gas), kErrInvalid) << "no network";
    putU16(gas, 528, 63);
    EXPECT_EQ(sim.set(197, gas), 0) << "63 networks";
}

// Each ranged peer's answer as a client decodes it, and the peers of the
// last request only.
TEST(WiFiDriverQueries, RangingAnswersEachPeerOfTheLastRequest) {
    Sim sim;
    const uint8_t peerA[] = {0x02, 0, 0, 0, 0x0a, 0x01}, peerB[] = {0x02, 0, 0, 0, 0x0a, 0x02};
    Bytes peers(2312, 0);
    putU32(peers, 0, 1);
    putU32(peers, 4, 2);
    putBytes(peers, 8 + 4, peerA, 6);
    putBytes(peers, 8 + 288 + 4, peerB, 6);
    ASSERT_EQ(sim.set(242, peers), 0);
    sim.run(0.1);
    ASSERT_EQ(sim.eventCodes(), (std::vector<uint32_t>{kEventRangingDone}));
    EXPECT_EQ(getU32(sim.last.back(), 48), 0u) << "status";
    EXPECT_EQ(sim.get(242, 2311), kErrInvalid) << "a record one byte short";
    ASSERT_EQ(sim.get(242, 2312), 0);
    const Bytes& r = sim.segments[0];
    ASSERT_EQ(getU32(r, 4), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const size_t e = 8 + 288 * k;
        EXPECT_EQ(Bytes(r.begin() + long(e) + 4, r.begin() + long(e) + 10), Bytes(k ? peerB : peerA, (k ? peerB : peerA) + 6));
        EXPECT_EQ(getU16(r, e + 272), 0x40) << "flags: valid";
        EXPECT_EQ(getU16(r, e + 274), 0) << "status";
        float distance;
        std::memcpy(&distance, r.data() + e + 276, 4);
        EXPECT_FLOAT_EQ(distance, 3000.0f + 500.0f * float(k)) << "millimetres";
        EXPECT_EQ(getU16(r, e + 280), 100) << "standard deviation";
        EXPECT_EQ(r[e + 282], 1) << "valid measurements";
        EXPECT_EQ(r[e + 283], 1) << "samples";
        EXPECT_EQ(getU32(r, e + 16 + 24), 20000u) << "RTT";
        EXPECT_EQ(int16_t(getU16(r, e + 16 + 6)), -50) << "sample RSSI";
        EXPECT_EQ(getU16(r, e + 16 + 28), 1) << "sample channel";
    }

    putU32(peers, 4, 1);
    ASSERT_EQ(sim.set(242, peers), 0);
    ASSERT_EQ(sim.get(242, 2312), 0);
    EXPECT_EQ(getU32(sim.segments[0], 4), 1u) << "the last request's peers only";
    putU32(peers, 4, 0);
    EXPECT_EQ(sim.set(242, peers), kErrInvalid) << "no peer";
}

// Each limit a fixture's values have: at the limit the fixture loads, one
// past it is refused with a reason naming the value.
TEST(WiFiDriverFixture, EveryLimitOfAFixtureIsHeld) {
    const auto withInterface = [](const std::string& extra) {
        return "<dict><key>Interfaces</key><array><dict>" + extra + "</dict></array></dict>";
    };
    const auto en0 = [&](const std::string& extra) { return withInterface("<key>Name</key><string>en0</string>" + extra); };
    const auto withAccessPoint = [](const std::string& ssid, const std::string& extra) {
        return "<dict><key>AccessPoints</key><array><dict><key>SSID</key><string>" + ssid +
               "</string><key>BSSID</key><string>02:00:00:00:00:01</string>" + extra + "</dict></array></dict>";
    };
    const auto ap = [&](const std::string& extra) { return withAccessPoint("A", extra); };
    const auto personal = [&](const std::string& passphrase) {
        return ap("<key>Security</key><string>wpa2-personal</string><key>Passphrase</key><string>" + passphrase +
                  "</string>");
    };
    const auto wep = [&](const std::string& key) {
        return ap("<key>Security</key><string>wep</string><key>WEPKey</key><string>" + key + "</string>");
    };
    std::string base64Of4096, base64Of4097;
    for (int k = 0; k < 1365; ++k) base64Of4096 += "AAAA";
    base64Of4097 = base64Of4096 + "AAA=";
    base64Of4096 += "AA==";
    struct Case {
        std::string body;
        const char* refusal; // null: it loads
    } cases[] = {
        {withInterface("<key>Name</key><string>fifteen-bytes-x</string>"), nullptr},
        {withInterface("<key>Name</key><string>sixteen-bytes-xx</string>"), "valid Name"},
        {en0("<key>MAC</key><string>02:00:00:00:00:zz</string>"), "bad MAC"},
        {en0("<key>Type</key><string>Token Ring</string>"), "unknown Type"},
        {en0("<key>Capabilities</key><array><integer>79</integer></array>"), nullptr},
        {en0("<key>Capabilities</key><array><integer>80</integer></array>"), "capabilities"},
        {en0("<key>Chains</key><integer>4</integer>"), nullptr},
        {en0("<key>Chains</key><integer>5</integer>"), "Chains"},
        {en0("<key>CountryCode</key><string>USA</string>"), "CountryCode"},
        {en0("<key>CountryCode</key><string>U</string>"), "CountryCode"},
        {withAccessPoint(std::string(32, 's'), ""), nullptr},
        {withAccessPoint(std::string(33, 's'), ""), "SSID of 1 to 32"},
        {ap("<key>BSSID</key><string>02:00:00:00:00:001</string>"), "BSSID"},
        {ap("<key>BSSID</key><string>02:00:00:00:00:01:</string>"), "BSSID"},
        {ap("<key>Channel</key><integer>196</integer>"), nullptr},
        {ap("<key>Channel</key><integer>197</integer>"), "bad Channel"},
        {ap("<key>Noise</key><integer>-128</integer>"), nullptr},
        {ap("<key>Noise</key><integer>-129</integer>"), "Noise"},
        {ap("<key>TxFail</key><real>0</real>"), nullptr},
        {ap("<key>TxFail</key><real>-0.1</real>"), "TxFail"},
        {ap("<key>RSSISchedule</key><array><dict><key>Time</key><real>2</real><key>RSSI</key><integer>-50</integer></dict>"
            "<dict><key>Time</key><real>1</real><key>RSSI</key><integer>-60</integer></dict></array>"),
         "ascending"},
        {personal(std::string(8, 'p')), nullptr},
        {personal(std::string(7, 'p')), "Passphrase"},
        {personal(std::string(63, 'p')), nullptr},
        {personal(std::string(64, 'p')), "Passphrase"},
        {wep("abcde"), nullptr},
        {wep("abcdefghijklm"), nullptr},
        {wep("0102030405"), nullptr},
        {wep(std::string(26, 'a')), nullptr},
        {wep("abcdefghijkl"), "WEPKey"},
        {wep(" 102030405"), "WEPKey"},
        {wep(std::string(24, 'a')), "WEPKey"},
        {ap("<key>ANQP</key><data>" + base64Of4096 + "</data>"), nullptr},
        {ap("<key>ANQP</key><data>" + base64Of4097 + "</data>"), "ANQP"},
        {"<dict><key>ScanDelay</key><real>60</real></dict>", nullptr},
        {"<dict><key>ScanDelay</key><real>61</real></dict>", "ScanDelay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 160));
        const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + c.body + "</plist>";
        std::string error;
        auto env = parseEnvironment(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), &error);
        EXPECT_EQ(env.has_value(), c.refusal == nullptr) << error;
        if (c.refusal) EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
}

// What a fixture leaves to defaults or holds to a range: interfaces
// without a MAC get one of their own each, channel 14 is on 2.4 GHz, a
// beacon interval is 1 to 65535, at most 15 rates are kept, a link-quality
// interval is at least 0.05 s.
TEST(WiFiDriverFixture, DefaultsAndClampsOfAFixture) {
    Environment env = environmentOf(R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>Interfaces</key><array><dict><key>Name</key><string>en0</string></dict><dict><key>Name</key><string>en2</string></dict></array>
<key>AccessPoints</key><array>
 <dict><key>SSID</key><string>Fourteen</string><key>BSSID</key><string>02:00:00:00:00:01</string><key>Channel</key><integer>14</integer>
  <key>BeaconInterval</key><integer>0</integer>
  <key>Rates</key><array><integer>1</integer><integer>2</integer><integer>5</integer><integer>11</integer><integer>6</integer>
   <integer>9</integer><integer>12</integer><integer>18</integer><integer>24</integer><integer>36</integer><integer>48</integer>
   <integer>54</integer><integer>1</integer><integer>2</integer><integer>5</integer><integer>11</integer></array></dict>
 <dict><key>SSID</key><string>Long</string><key>BSSID</key><string>02:00:00:00:00:02</string><key>BeaconInterval</key><integer>70000</integer></dict>
</array>
<key>LinkQualityInterval</key><real>0.02</real>
</dict></plist>)");
    ASSERT_EQ(env.interfaces.size(), 2u);
    EXPECT_EQ(env.interfaces[0].mac, (MacAddress{2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(env.interfaces[1].mac, (MacAddress{2, 0, 0, 0, 0, 2}));
    ASSERT_EQ(env.accessPoints.size(), 2u);
    EXPECT_EQ(env.accessPoints[0].channelFlags, 0x02u | 0x08u) << "2.4 GHz";
    EXPECT_EQ(env.accessPoints[0].beaconInterval, 1);
    EXPECT_EQ(env.accessPoints[0].rates.size(), 15u);
    EXPECT_EQ(env.accessPoints[1].beaconInterval, 65535);
    EXPECT_DOUBLE_EQ(env.linkQualityInterval, 0.05);

    // Interfaces named on the command line without a MAC: one each too.
    ServerOptions options;
    std::string error;
    ASSERT_TRUE(parseOptions({"--interface", "wl0", "--interface", "wl1"}, &options, &error)) << error;
    ASSERT_TRUE(buildEnvironment(options, &env, &error)) << error;
    ASSERT_EQ(env.interfaces.size(), 2u);
    EXPECT_EQ(env.interfaces[0].mac, (MacAddress{2, 0, 0, 0, 1, 1}));
    EXPECT_EQ(env.interfaces[1].mac, (MacAddress{2, 0, 0, 0, 1, 2}));
}

// The beacon elements of each kind of network: the rates (at most 8, in
// 500 kbit/s units, 1, 2, 5.5 and 11 basic), the security element the
// network's kind makes (RSN suites and capabilities, or the WPA vendor
// element), WPS's state, and a fixture's own elements instead of those.
TEST(WiFiDriverFixture, BeaconElementsFollowTheNetworksKind) {
    // The body of the first element `id` (of vendor type `oui3` for 221).
    const auto element = [](const Bytes& e, uint8_t id, uint8_t vendorType = 0) {
        for (size_t p = 0; p + 2 <= e.size() && p + 2 + e[p + 1] <= e.size(); p += 2 + e[p + 1]) {
            if (e[p] != id) continue;
            Bytes body(e.begin() + long(p) + 2, e.begin() + long(p) + 2 + e[p + 1]);
            if (id == 221 && (body.size() < 4 || body[3] != vendorType)) continue;
            return body;
        }
        return Bytes{};
    };
    AccessPoint base;
    base.ssid = {'S'};
    base.channel = 6;
    base.rates = {1, 2, 5, 11, 6, 9, 12, 18, 24};
    EXPECT_EQ(element(beaconElements(base, true), 1), (Bytes{0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24}));
    EXPECT_EQ(element(beaconElements(base, true), 3), (Bytes{6}));
    EXPECT_EQ(base.capabilityInfo(), 0x0001) << "open: ESS only";

    struct Case {
        Security security;
        Bytes rsnSuites; // AKM suite types, in order (RSN)
        uint16_t rsnCapabilities;
        uint8_t wpaSuite; // WPA vendor element's AKM, 0 for none
    } cases[] = {
        {Security::Open, {}, 0, 0},
        {Security::WEP, {}, 0, 0},
        {Security::WPAPersonal, {}, 0, 2},
        {Security::WPAEnterprise, {}, 0, 1},
        {Security::WPA2Personal, {2}, 0, 0},
        {Security::WPA2Enterprise, {1}, 0, 0},
        {Security::WPA3Personal, {8, 6}, 0xC0, 0},
        {Security::WPA3Enterprise, {5}, 0xC0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.security));
        AccessPoint ap = base;
        ap.security = c.security;
        const Bytes e = beaconElements(ap, true);
        const Bytes rsn = element(e, 48);
        if (c.rsnSuites.empty()) {
            EXPECT_TRUE(rsn.empty());
        } else {
            ASSERT_EQ(rsn.size(), 14 + 4 * c.rsnSuites.size() + 2);
            ASSERT_EQ(rsn[12], c.rsnSuites.size());
            for (size_t k = 0; k < c.rsnSuites.size(); ++k) EXPECT_EQ(rsn[14 + 4 * k + 3], c.rsnSuites[k]) << k;
            EXPECT_EQ(getU16(rsn, rsn.size() - 2), c.rsnCapabilities);
        }
        const Bytes wpa = element(e, 221, 1);
        if (c.wpaSuite) {
            ASSERT_EQ(wpa.size(), 22u);
            EXPECT_EQ(wpa[21], c.wpaSuite);
        } else {
            EXPECT_TRUE(wpa.empty());
        }
        EXPECT_EQ(ap.capabilityInfo(), c.security == Security::Open ? 0x0001 : 0x0011) << "privacy";
    }

    AccessPoint wps = base;
    wps.wps = true;
    const Bytes wpsBody = element(beaconElements(wps, true), 221, 4);
    ASSERT_FALSE(wpsBody.empty());
    EXPECT_EQ(wpsBody.back(), 2) << "state: configured";

    AccessPoint own = base;
    own.security = Security::WPA2Personal;
    own.elements = {221, 4, 0x00, 0x11, 0x22, 9};
    const Bytes e = beaconElements(own, true);
    EXPECT_TRUE(element(e, 48).empty()) << "the fixture's elements instead of the RSN element";
    ASSERT_GE(e.size(), 6u);
    EXPECT_EQ(Bytes(e.end() - 6, e.end()), own.elements);
}

const char kGetsUnjoined[] = R"(
0: 102 102 eae4db687e158ee4
1: 0 0 97b77ab79c596f8a
2: 22 0 9263d8a710db7151
3: 102 102 eae4db687e158ee4
4: 22 0 fc72b0f795ad88d3
5: 0 0 fc0dd30004da5c6c
6: 22 0 6357178fae3223d5
7: 22 0 3c2947cb3713e698
8: 0 0 fc0dd30004da5c6c
9: 22 0 90cc3f3940850ca3
10: 102 102 eae4db687e158ee4
11: 22 5 eae4db687e158ee4
12: 22 0 a6c65d98712ab4c8
13: 0 0 fc0dd30004da5c6c
14: 22 0 94d4d9c579fbdd72
15: 0 0 6886266c82df56b4
16: 22 102 eae4db687e158ee4
17: 22 102 eae4db687e158ee4
18: 0 0 fc0dd30004da5c6c
19: 22 0 3aee0af69e44d307
20: 102 102 eae4db687e158ee4
21: 0 0 fc0dd30004da5c6c
22: 102 102 eae4db687e158ee4
23: 102 102 eae4db687e158ee4
24: 102 102 eae4db687e158ee4
25: 102 102 eae4db687e158ee4
26: 0 0 fc0dd30004da5c6c
27: 22 0 cfa0e69ba70f0031
28: 0 0 fc0dd30004da5c6c
29: 22 0 dfbc7be5f7527175
30: 102 102 eae4db687e158ee4
31: 0 0 fc0dd30004da5c6c
32: 22 0 8839618aad067d45
33: 0 0 fc0dd30004da5c6c
34: 0 0 fc0dd30004da5c6c
35: 0 0 fc0dd30004da5c6c
36: 0 0 fc0dd30004da5c6c
37: 22 0 7c804b99eaa5c2bf
38: 22 0 7c804b99eaa5c2bf
39: 22 0 7c804b99eaa5c2bf
40: 0 0 97b77ab79c596f8a
41: 0 0 fc0dd30004da5c6c
42: 22 0 8e6f53df656a5fd5
43: 22 0 1b0b16cac4832f58
44: 22 0 44f75c8d15fce858
45: 0 0 fc0dd30004da5c6c
46: 102 102 eae4db687e158ee4
47: 102 102 eae4db687e158ee4
48: 0 0 97b77ab79c596f8a
49: 22 0 fce0919a4d12a594
50: 0 0 fc0dd30004da5c6c
51: 22 0 b4ed8e2d19c2d6ff
52: 0 0 fc0dd30004da5c6c
53: 0 0 eae4db687e158ee4
54: 22 0 0e870f20bc269c99
55: 0 0 fc0dd30004da5c6c
56: 102 102 eae4db687e158ee4
57: 0 0 fc0dd30004da5c6c
58: 0 0 fc0dd30004da5c6c
59: 0 0 fc0dd30004da5c6c
60: 0 0 fc0dd30004da5c6c
61: 0 0 eae4db687e158ee4
62: 0 0 eae4db687e158ee4
63: 0 0 fc0dd30004da5c6c
64: 0 0 fc0dd30004da5c6c
65: 0 0 eae4db687e158ee4
66: 22 0 7742ed2f7942e52f
67: 0 0 fc0dd30004da5c6c
68: 0 0 fc0dd30004da5c6c
69: 0 0 eae4db687e158ee4
70: 0 0 fc0dd30004da5c6c
71: 0 0 fc0dd30004da5c6c
72: 0 0 fc0dd30004da5c6c
73: 0 0 eae4db687e158ee4
74: 102 102 eae4db687e158ee4
75: 102 102 eae4db687e158ee4
76: 102 102 eae4db687e158ee4
77: 102 102 eae4db687e158ee4
78: 102 102 eae4db687e158ee4
79: 102 102 eae4db687e158ee4
80: 0 0 eae4db687e158ee4
81: 0 0 eae4db687e158ee4
82: 0 0 fc0dd30004da5c6c
83: 0 0 eae4db687e158ee4
84: 0 0 eae4db687e158ee4
85: 0 0 eae4db687e158ee4
86: 102 102 eae4db687e158ee4
87: 102 102 eae4db687e158ee4
88: 102 102 eae4db687e158ee4
89: 102 102 eae4db687e158ee4
90: 102 102 eae4db687e158ee4
91: 0 0 fc0dd30004da5c6c
92: 102 102 eae4db687e158ee4
93: 102 102 eae4db687e158ee4
94: 102 102 eae4db687e158ee4
95: 102 102 eae4db687e158ee4
96: 102 102 eae4db687e158ee4
97: 102 102 eae4db687e158ee4
98: 102 102 eae4db687e158ee4
99: 102 102 eae4db687e158ee4
100: 102 102 eae4db687e158ee4
101: 102 102 eae4db687e158ee4
102: 0 0 fc0dd30004da5c6c
103: 6 6 eae4db687e158ee4
104: 0 0 fc0dd30004da5c6c
105: 102 102 eae4db687e158ee4
106: 22 0 bc9b762f143befd4
107: 102 102 eae4db687e158ee4
108: 102 102 eae4db687e158ee4
109: 102 102 eae4db687e158ee4
110: 102 102 eae4db687e158ee4
111: 102 102 eae4db687e158ee4
112: 102 102 eae4db687e158ee4
113: 102 102 eae4db687e158ee4
114: 102 102 eae4db687e158ee4
115: 22 0 a5c53669ffb2b2b4
116: 102 102 eae4db687e158ee4
117: 22 0 ff90e5d1f393bcc8
118: 102 102 eae4db687e158ee4
119: 102 102 eae4db687e158ee4
120: 0 0 c011bbd598595a39
121: 102 102 eae4db687e158ee4
122: 102 102 eae4db687e158ee4
123: 102 102 eae4db687e158ee4
124: 102 102 eae4db687e158ee4
125: 102 102 eae4db687e158ee4
126: 102 102 eae4db687e158ee4
127: 102 102 eae4db687e158ee4
128: 102 102 eae4db687e158ee4
129: 102 102 eae4db687e158ee4
130: 102 102 eae4db687e158ee4
131: 102 102 eae4db687e158ee4
132: 102 102 eae4db687e158ee4
133: 102 102 eae4db687e158ee4
134: 0 0 eae4db687e158ee4
135: 102 102 eae4db687e158ee4
136: 102 102 eae4db687e158ee4
137: 102 102 eae4db687e158ee4
138: 102 102 eae4db687e158ee4
139: 102 102 eae4db687e158ee4
140: 102 102 eae4db687e158ee4
141: 102 102 eae4db687e158ee4
142: 102 102 eae4db687e158ee4
143: 102 102 eae4db687e158ee4
144: 102 102 eae4db687e158ee4
145: 102 102 eae4db687e158ee4
146: 102 102 eae4db687e158ee4
147: 102 102 eae4db687e158ee4
148: 22 0 ff90e5d1f393bcc8
149: 102 102 eae4db687e158ee4
150: 102 102 eae4db687e158ee4
151: 102 102 eae4db687e158ee4
152: 102 102 eae4db687e158ee4
153: 102 102 eae4db687e158ee4
154: 102 102 eae4db687e158ee4
155: 0 0 eae4db687e158ee4
156: 102 102 eae4db687e158ee4
157: 102 102 eae4db687e158ee4
158: 102 102 eae4db687e158ee4
159: 102 102 eae4db687e158ee4
160: 102 102 eae4db687e158ee4
161: 102 102 eae4db687e158ee4
162: 0 0 eae4db687e158ee4
163: 102 102 eae4db687e158ee4
164: 0 0 eae4db687e158ee4
165: 102 102 eae4db687e158ee4
166: 102 102 eae4db687e158ee4
167: 102 102 eae4db687e158ee4
168: 102 102 eae4db687e158ee4
169: 102 102 eae4db687e158ee4
170: 102 102 eae4db687e158ee4
171: 102 102 eae4db687e158ee4
172: 102 102 eae4db687e158ee4
173: 102 102 eae4db687e158ee4
174: 102 102 eae4db687e158ee4
175: 102 102 eae4db687e158ee4
176: 102 102 eae4db687e158ee4
177: 102 102 eae4db687e158ee4
178: 102 102 eae4db687e158ee4
179: 102 102 eae4db687e158ee4
180: 102 102 eae4db687e158ee4
181: 102 102 eae4db687e158ee4
182: 102 102 eae4db687e158ee4
183: 102 102 eae4db687e158ee4
184: 102 102 eae4db687e158ee4
185: 102 102 eae4db687e158ee4
186: 102 102 eae4db687e158ee4
187: 102 102 eae4db687e158ee4
188: 102 102 eae4db687e158ee4
189: 102 102 eae4db687e158ee4
190: 102 102 eae4db687e158ee4
191: 102 102 eae4db687e158ee4
192: 102 102 eae4db687e158ee4
193: 102 102 eae4db687e158ee4
194: 102 102 eae4db687e158ee4
195: 102 102 eae4db687e158ee4
196: 102 102 eae4db687e158ee4
197: 102 102 eae4db687e158ee4
198: 102 102 eae4db687e158ee4
199: 102 102 eae4db687e158ee4
200: 22 5 eae4db687e158ee4
201: 102 102 eae4db687e158ee4
202: 102 102 eae4db687e158ee4
203: 0 0 eae4db687e158ee4
204: 102 102 eae4db687e158ee4
205: 0 0 eae4db687e158ee4
206: 102 102 eae4db687e158ee4
207: 102 102 eae4db687e158ee4
208: 102 102 eae4db687e158ee4
209: 22 0 c6a44cc9fc8ecaeb
210: 102 102 eae4db687e158ee4
211: 102 102 eae4db687e158ee4
212: 102 102 eae4db687e158ee4
213: 102 102 eae4db687e158ee4
214: 102 102 eae4db687e158ee4
215: 102 102 eae4db687e158ee4
216: 102 102 eae4db687e158ee4
217: 0 0 eae4db687e158ee4
218: 102 102 eae4db687e158ee4
219: 102 102 eae4db687e158ee4
220: 102 102 eae4db687e158ee4
221: 102 102 eae4db687e158ee4
222: 102 102 eae4db687e158ee4
223: 0 0 eae4db687e158ee4
224: 102 102 eae4db687e158ee4
225: 102 102 eae4db687e158ee4
226: 102 102 eae4db687e158ee4
227: 102 102 eae4db687e158ee4
228: 102 102 eae4db687e158ee4
229: 102 102 eae4db687e158ee4
230: 102 102 eae4db687e158ee4
231: 102 102 eae4db687e158ee4
232: 102 102 eae4db687e158ee4
233: 102 102 eae4db687e158ee4
234: 102 102 eae4db687e158ee4
235: 102 102 eae4db687e158ee4
236: 102 102 eae4db687e158ee4
237: 102 102 eae4db687e158ee4
238: 102 102 eae4db687e158ee4
239: 102 102 eae4db687e158ee4
240: 102 102 eae4db687e158ee4
241: 102 102 eae4db687e158ee4
242: 22 0 82eccb98acf713f0
243: 102 102 eae4db687e158ee4
244: 102 102 eae4db687e158ee4
245: 102 102 eae4db687e158ee4
246: 102 102 eae4db687e158ee4
247: 102 102 eae4db687e158ee4
248: 22 0 dbc426d9ae510410
249: 0 0 eae4db687e158ee4
250: 102 102 eae4db687e158ee4
251: 102 102 eae4db687e158ee4
252: 102 102 eae4db687e158ee4
253: 102 102 eae4db687e158ee4
254: 22 0 cfa0e69ba70f0031
255: 0 0 eae4db687e158ee4
256: 0 0 fc0dd30004da5c6c
257: 0 0 eae4db687e158ee4
258: 0 0 fc0dd30004da5c6c
259: 0 0 fc0dd30004da5c6c
260: 0 0 eae4db687e158ee4
261: 0 0 fc0dd30004da5c6c
262: 22 0 82eccb98acf713f0
263: 102 102 eae4db687e158ee4
264: 102 102 eae4db687e158ee4
265: 0 0 fc0dd30004da5c6c
266: 102 102 eae4db687e158ee4
267: 0 0 eae4db687e158ee4
268: 102 102 eae4db687e158ee4
269: 102 102 eae4db687e158ee4
270: 102 102 eae4db687e158ee4
271: 102 102 eae4db687e158ee4
272: 102 102 eae4db687e158ee4
273: 102 102 eae4db687e158ee4
274: 102 102 eae4db687e158ee4
275: 102 102 eae4db687e158ee4
276: 102 102 eae4db687e158ee4
277: 102 102 eae4db687e158ee4
278: 102 102 eae4db687e158ee4
279: 102 102 eae4db687e158ee4
280: 102 102 eae4db687e158ee4
281: 102 102 eae4db687e158ee4
282: 102 102 eae4db687e158ee4
283: 102 102 eae4db687e158ee4
284: 102 102 eae4db687e158ee4
285: 102 102 eae4db687e158ee4
286: 102 102 eae4db687e158ee4
287: 102 102 eae4db687e158ee4
288: 102 102 eae4db687e158ee4
289: 102 102 eae4db687e158ee4
290: 102 102 eae4db687e158ee4
291: 102 102 eae4db687e158ee4
292: 102 102 eae4db687e158ee4
293: 102 102 eae4db687e158ee4
294: 102 102 eae4db687e158ee4
295: 102 102 eae4db687e158ee4
296: 102 102 eae4db687e158ee4
297: 102 102 eae4db687e158ee4
298: 102 102 eae4db687e158ee4
299: 102 102 eae4db687e158ee4
300: 102 102 eae4db687e158ee4
)";

const char kGetsJoined[] = R"(
0: 102 102 eae4db687e158ee4
1: 0 0 07d54eeef139062e
2: 22 0 9263d8a710db7151
3: 102 102 eae4db687e158ee4
4: 22 0 dfc701dc219fb8ee
5: 0 0 fc0dd30004da5c6c
6: 22 0 6357178fae3223d5
7: 22 0 3c2947cb3713e698
8: 0 0 969855eade014270
9: 22 0 4c89ad62ad4aa5ce
10: 102 102 eae4db687e158ee4
11: 22 5 eae4db687e158ee4
12: 22 0 a6c65d98712ab4c8
13: 0 0 661db9c3b424df5c
14: 22 0 8a616d0675cd77c2
15: 0 0 6886266c82df56b4
16: 22 0 04e49b6a6ccbc5e7
17: 22 0 9a20bc91b1647f57
18: 0 0 fc0dd30004da5c6c
19: 22 0 3aee0af69e44d307
20: 102 102 eae4db687e158ee4
21: 0 0 6886266c82df56b4
22: 102 102 eae4db687e158ee4
23: 102 102 eae4db687e158ee4
24: 102 102 eae4db687e158ee4
25: 102 102 eae4db687e158ee4
26: 0 0 fc0dd30004da5c6c
27: 22 0 cfa0e69ba70f0031
28: 0 0 fc0dd30004da5c6c
29: 22 0 dfbc7be5f7527175
30: 102 102 eae4db687e158ee4
31: 0 0 fc0dd30004da5c6c
32: 22 0 ece5fd67af3844ba
33: 0 0 fc0dd30004da5c6c
34: 0 0 fc0dd30004da5c6c
35: 0 0 fc0dd30004da5c6c
36: 0 0 fc0dd30004da5c6c
37: 22 0 7c804b99eaa5c2bf
38: 22 0 7c804b99eaa5c2bf
39: 22 0 7c804b99eaa5c2bf
40: 0 0 97b77ab79c596f8a
41: 0 0 fc0dd30004da5c6c
42: 22 0 8e6f53df656a5fd5
43: 22 0 1b0b16cac4832f58
44: 22 0 44f75c8d15fce858
45: 0 0 fc0dd30004da5c6c
46: 102 102 eae4db687e158ee4
47: 102 102 eae4db687e158ee4
48: 0 0 f6806af9c03a42bc
49: 22 0 43cc9000ceb23237
50: 0 0 fc0dd30004da5c6c
51: 22 0 b4ed8e2d19c2d6ff
52: 0 0 fc0dd30004da5c6c
53: 0 0 eae4db687e158ee4
54: 22 0 0e870f20bc269c99
55: 0 0 fc0dd30004da5c6c
56: 102 102 eae4db687e158ee4
57: 0 0 bfb7c5fb9a595478
58: 0 0 fc0dd30004da5c6c
59: 0 0 fc0dd30004da5c6c
60: 0 0 fc0dd30004da5c6c
61: 0 0 eae4db687e158ee4
62: 0 0 eae4db687e158ee4
63: 0 0 fc0dd30004da5c6c
64: 0 0 fc0dd30004da5c6c
65: 0 0 eae4db687e158ee4
66: 22 0 7742ed2f7942e52f
67: 0 0 fc0dd30004da5c6c
68: 0 0 fc0dd30004da5c6c
69: 0 0 eae4db687e158ee4
70: 0 0 fc0dd30004da5c6c
71: 0 0 fc0dd30004da5c6c
72: 0 0 fc0dd30004da5c6c
73: 0 0 eae4db687e158ee4
74: 102 102 eae4db687e158ee4
75: 102 102 eae4db687e158ee4
76: 102 102 eae4db687e158ee4
77: 102 102 eae4db687e158ee4
78: 102 102 eae4db687e158ee4
79: 102 102 eae4db687e158ee4
80: 0 0 eae4db687e158ee4
81: 0 0 eae4db687e158ee4
82: 0 0 fc0dd30004da5c6c
83: 0 0 eae4db687e158ee4
84: 0 0 eae4db687e158ee4
85: 0 0 eae4db687e158ee4
86: 102 102 eae4db687e158ee4
87: 102 102 eae4db687e158ee4
88: 102 102 eae4db687e158ee4
89: 102 102 eae4db687e158ee4
90: 102 102 eae4db687e158ee4
91: 0 0 fc0dd30004da5c6c
92: 102 102 eae4db687e158ee4
93: 102 102 eae4db687e158ee4
94: 102 102 eae4db687e158ee4
95: 102 102 eae4db687e158ee4
96: 102 102 eae4db687e158ee4
97: 102 102 eae4db687e158ee4
98: 102 102 eae4db687e158ee4
99: 102 102 eae4db687e158ee4
100: 102 102 eae4db687e158ee4
101: 102 102 eae4db687e158ee4
102: 0 0 fc0dd30004da5c6c
103: 22 0 fb5b2e6fb0c83129
104: 0 0 fc0dd30004da5c6c
105: 102 102 eae4db687e158ee4
106: 22 0 bc9b762f143befd4
107: 102 102 eae4db687e158ee4
108: 102 102 eae4db687e158ee4
109: 102 102 eae4db687e158ee4
110: 102 102 eae4db687e158ee4
111: 102 102 eae4db687e158ee4
112: 102 102 eae4db687e158ee4
113: 102 102 eae4db687e158ee4
114: 102 102 eae4db687e158ee4
115: 22 0 fc9f192a5f8e6aa4
116: 102 102 eae4db687e158ee4
117: 22 0 ff90e5d1f393bcc8
118: 102 102 eae4db687e158ee4
119: 102 102 eae4db687e158ee4
120: 0 0 c011bbd598595a39
121: 102 102 eae4db687e158ee4
122: 102 102 eae4db687e158ee4
123: 102 102 eae4db687e158ee4
124: 102 102 eae4db687e158ee4
125: 102 102 eae4db687e158ee4
126: 102 102 eae4db687e158ee4
127: 102 102 eae4db687e158ee4
128: 102 102 eae4db687e158ee4
129: 102 102 eae4db687e158ee4
130: 102 102 eae4db687e158ee4
131: 102 102 eae4db687e158ee4
132: 102 102 eae4db687e158ee4
133: 102 102 eae4db687e158ee4
134: 0 0 eae4db687e158ee4
135: 102 102 eae4db687e158ee4
136: 102 102 eae4db687e158ee4
137: 102 102 eae4db687e158ee4
138: 102 102 eae4db687e158ee4
139: 102 102 eae4db687e158ee4
140: 102 102 eae4db687e158ee4
141: 102 102 eae4db687e158ee4
142: 102 102 eae4db687e158ee4
143: 102 102 eae4db687e158ee4
144: 102 102 eae4db687e158ee4
145: 102 102 eae4db687e158ee4
146: 102 102 eae4db687e158ee4
147: 102 102 eae4db687e158ee4
148: 22 0 ff90e5d1f393bcc8
149: 102 102 eae4db687e158ee4
150: 102 102 eae4db687e158ee4
151: 102 102 eae4db687e158ee4
152: 102 102 eae4db687e158ee4
153: 102 102 eae4db687e158ee4
154: 102 102 eae4db687e158ee4
155: 0 0 eae4db687e158ee4
156: 102 102 eae4db687e158ee4
157: 102 102 eae4db687e158ee4
158: 102 102 eae4db687e158ee4
159: 102 102 eae4db687e158ee4
160: 102 102 eae4db687e158ee4
161: 102 102 eae4db687e158ee4
162: 0 0 eae4db687e158ee4
163: 102 102 eae4db687e158ee4
164: 0 0 eae4db687e158ee4
165: 102 102 eae4db687e158ee4
166: 102 102 eae4db687e158ee4
167: 102 102 eae4db687e158ee4
168: 102 102 eae4db687e158ee4
169: 102 102 eae4db687e158ee4
170: 102 102 eae4db687e158ee4
171: 102 102 eae4db687e158ee4
172: 102 102 eae4db687e158ee4
173: 102 102 eae4db687e158ee4
174: 102 102 eae4db687e158ee4
175: 102 102 eae4db687e158ee4
176: 102 102 eae4db687e158ee4
177: 102 102 eae4db687e158ee4
178: 102 102 eae4db687e158ee4
179: 102 102 eae4db687e158ee4
180: 102 102 eae4db687e158ee4
181: 102 102 eae4db687e158ee4
182: 102 102 eae4db687e158ee4
183: 102 102 eae4db687e158ee4
184: 102 102 eae4db687e158ee4
185: 102 102 eae4db687e158ee4
186: 102 102 eae4db687e158ee4
187: 102 102 eae4db687e158ee4
188: 102 102 eae4db687e158ee4
189: 102 102 eae4db687e158ee4
190: 102 102 eae4db687e158ee4
191: 102 102 eae4db687e158ee4
192: 102 102 eae4db687e158ee4
193: 102 102 eae4db687e158ee4
194: 102 102 eae4db687e158ee4
195: 102 102 eae4db687e158ee4
196: 102 102 eae4db687e158ee4
197: 102 102 eae4db687e158ee4
198: 102 102 eae4db687e158ee4
199: 102 102 eae4db687e158ee4
200: 22 5 eae4db687e158ee4
201: 102 102 eae4db687e158ee4
202: 102 102 eae4db687e158ee4
203: 0 0 eae4db687e158ee4
204: 102 102 eae4db687e158ee4
205: 0 0 eae4db687e158ee4
206: 102 102 eae4db687e158ee4
207: 102 102 eae4db687e158ee4
208: 102 102 eae4db687e158ee4
209: 22 0 c6a44cc9fc8ecaeb
210: 102 102 eae4db687e158ee4
211: 102 102 eae4db687e158ee4
212: 102 102 eae4db687e158ee4
213: 102 102 eae4db687e158ee4
214: 102 102 eae4db687e158ee4
215: 102 102 eae4db687e158ee4
216: 102 102 eae4db687e158ee4
217: 0 0 eae4db687e158ee4
218: 102 102 eae4db687e158ee4
219: 102 102 eae4db687e158ee4
220: 102 102 eae4db687e158ee4
221: 102 102 eae4db687e158ee4
222: 102 102 eae4db687e158ee4
223: 0 0 eae4db687e158ee4
224: 102 102 eae4db687e158ee4
225: 102 102 eae4db687e158ee4
226: 102 102 eae4db687e158ee4
227: 102 102 eae4db687e158ee4
228: 102 102 eae4db687e158ee4
229: 102 102 eae4db687e158ee4
230: 102 102 eae4db687e158ee4
231: 102 102 eae4db687e158ee4
232: 102 102 eae4db687e158ee4
233: 102 102 eae4db687e158ee4
234: 102 102 eae4db687e158ee4
235: 102 102 eae4db687e158ee4
236: 102 102 eae4db687e158ee4
237: 102 102 eae4db687e158ee4
238: 102 102 eae4db687e158ee4
239: 102 102 eae4db687e158ee4
240: 102 102 eae4db687e158ee4
241: 102 102 eae4db687e158ee4
242: 22 0 82eccb98acf713f0
243: 102 102 eae4db687e158ee4
244: 102 102 eae4db687e158ee4
245: 102 102 eae4db687e158ee4
246: 102 102 eae4db687e158ee4
247: 102 102 eae4db687e158ee4
248: 22 0 6b6903373a3c23da
249: 0 0 eae4db687e158ee4
250: 102 102 eae4db687e158ee4
251: 102 102 eae4db687e158ee4
252: 102 102 eae4db687e158ee4
253: 102 102 eae4db687e158ee4
254: 22 0 cfa0e69ba70f0031
255: 0 0 eae4db687e158ee4
256: 0 0 fc0dd30004da5c6c
257: 0 0 eae4db687e158ee4
258: 0 0 fc0dd30004da5c6c
259: 0 0 fc0dd30004da5c6c
260: 0 0 eae4db687e158ee4
261: 0 0 fc0dd30004da5c6c
262: 22 0 82eccb98acf713f0
263: 102 102 eae4db687e158ee4
264: 102 102 eae4db687e158ee4
265: 0 0 fc0dd30004da5c6c
266: 102 102 eae4db687e158ee4
267: 0 0 eae4db687e158ee4
268: 102 102 eae4db687e158ee4
269: 102 102 eae4db687e158ee4
270: 102 102 eae4db687e158ee4
271: 102 102 eae4db687e158ee4
272: 102 102 eae4db687e158ee4
273: 102 102 eae4db687e158ee4
274: 102 102 eae4db687e158ee4
275: 102 102 eae4db687e158ee4
276: 102 102 eae4db687e158ee4
277: 102 102 eae4db687e158ee4
278: 102 102 eae4db687e158ee4
279: 102 102 eae4db687e158ee4
280: 102 102 eae4db687e158ee4
281: 102 102 eae4db687e158ee4
282: 102 102 eae4db687e158ee4
283: 102 102 eae4db687e158ee4
284: 102 102 eae4db687e158ee4
285: 102 102 eae4db687e158ee4
286: 102 102 eae4db687e158ee4
287: 102 102 eae4db687e158ee4
288: 102 102 eae4db687e158ee4
289: 102 102 eae4db687e158ee4
290: 102 102 eae4db687e158ee4
291: 102 102 eae4db687e158ee4
292: 102 102 eae4db687e158ee4
293: 102 102 eae4db687e158ee4
294: 102 102 eae4db687e158ee4
295: 102 102 eae4db687e158ee4
296: 102 102 eae4db687e158ee4
297: 102 102 eae4db687e158ee4
298: 102 102 eae4db687e158ee4
299: 102 102 eae4db687e158ee4
300: 102 102 eae4db687e158ee4
)";

// Every get number, too short and of room enough, before and after a
// join: each answers the status, record, value and length it always has,
// so an answer handed to the wrong group shows up as a changed fingerprint.
std::string getFingerprints(Sim& sim) {
    std::string out;
    for (uint32_t type = 0; type <= 300; ++type) {
        uint64_t h = 1469598103934665603ull;
        auto add = [&](const void* p, size_t n) {
            auto b = static_cast<const uint8_t*>(p);
            for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 1099511628211ull;
        };
        std::string codes;
        for (size_t size : {size_t(2), size_t(4096)}) {
            Bytes data(size, 0);
            for (size_t k = 0; k < size; ++k) data[k] = uint8_t(k * 7);
            int32_t status = sim.call(kGetCommand, type, data, 5, {Bytes(1024, 0)});
            codes += std::to_string(status) + " ";
            add(&sim.answer.value, 4);
            add(&sim.answer.length, 4);
            for (const auto& seg : sim.segments) add(seg.data(), seg.size());
        }
        char line[32];
        std::snprintf(line, sizeof line, "%016llx", static_cast<unsigned long long>(h));
        out += std::to_string(type) + ": " + codes + line + "\n";
    }
    return out;
}

TEST(WiFiDriverGets, EveryGetAnswersAsBefore) {
    Sim sim;
    sim.run(1.5);
    std::string before = getFingerprints(sim);
    ASSERT_EQ(sim.set(20, associationRecord("HomeNet", 8, 6, pmk("correct horse battery", "HomeNet"))), 0);
    sim.run(2.5);
    EXPECT_EQ("\n" + before, kGetsUnjoined);
    EXPECT_EQ("\n" + getFingerprints(sim), kGetsJoined);
}

} // namespace
} // namespace tessel::wifidriver
