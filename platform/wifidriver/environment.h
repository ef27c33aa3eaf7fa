// The radio environment of the simulated driver, read from a fixture file
// (format in README.md): its interfaces and the access points in range.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessel::wifidriver {

enum class Security {
    Open,
    WEP,
    WPAPersonal,
    WPA2Personal,
    WPA3Personal,
    WPAEnterprise,
    WPA2Enterprise,
    WPA3Enterprise,
};
std::optional<Security> securityFromName(std::string_view name);
bool isPersonal(Security s);
bool isEnterprise(Security s);

using MacAddress = std::array<uint8_t, 6>;
std::optional<MacAddress> parseMac(std::string_view text);
std::string macText(const MacAddress& mac); // "02:11:22:33:44:55"

// One step of an access point's link conditions. Noise and the share of
// transmitted frames that fail default to the access point's own.
struct RssiPoint {
    double time = 0; // seconds since the driver started
    int rssi = 0;
    std::optional<int> noise;
    std::optional<double> txFail; // 0 to 1
};

struct AccessPoint {
    std::vector<uint8_t> ssid;
    MacAddress bssid{};
    uint32_t channel = 1;
    uint32_t channelFlags = 10; // bit 3: 2.4 GHz, bit 4: 5 GHz, bit 1: 20 MHz
    std::vector<RssiPoint> rssi{{0, -50, std::nullopt, std::nullopt}}; // a step function over time
    int noise = -92;
    double txFail = 0; // share of transmitted frames that fail, 0 to 1
    Security security = Security::Open;
    std::string passphrase;        // personal networks
    std::vector<uint8_t> wepKey;   // 5 or 13 key bytes
    bool eapSucceeds = true;       // for the supplicant stand-in, reported in status
    bool hidden = false;
    bool wps = false;
    uint16_t beaconInterval = 100;
    std::vector<uint32_t> rates;   // Mbit/s
    std::vector<uint8_t> elements; // beacon elements after the SSID, rates and DS ones
    std::vector<uint8_t> anqp;     // ANQP elements a GAS query gets back

    // RSSI at `now`; below -100 the network is out of range.
    int rssiAt(double now) const;
    int noiseAt(double now) const;
    double txFailAt(double now) const;
    uint16_t capabilityInfo() const;
};
inline constexpr int kOutOfRange = -100;

enum class InterfaceType { IEEE80211, Ethernet, Loopback };

struct InterfaceConfig {
    std::string name;
    MacAddress mac{};
    InterfaceType type = InterfaceType::IEEE80211;
    std::vector<uint32_t> capabilities{0, 1, 3, 13, 14};
    uint32_t chains = 2;
    bool powered = true;
    std::string countryCode = "US";
    // The Bluetooth coexistence mode the radio reports (request 262; 7 is
    // hybrid, coexistence active) and the Pairlane strategy its peer-link
    // interfaces report (request 148; 9 is real-time mode).
    uint32_t coexMode = 0;
    uint32_t pairlaneStrategy = 0;
};

struct Environment {
    std::vector<InterfaceConfig> interfaces;
    std::vector<AccessPoint> accessPoints;
    double scanDelay = 0.05;        // seconds from scan request to scan done
    double associationDelay = 0.05; // seconds from association request to its result
    double linkQualityInterval = 1.0;
};

// Reads a fixture; on failure nothing and a message in `error`.
std::optional<Environment> loadEnvironment(const std::filesystem::path& path, std::string* error);
std::optional<Environment> parseEnvironment(std::span<const uint8_t> plist, std::string* error);
// One en0 and no access points.
Environment defaultEnvironment();

// The elements a beacon of this network carries (SSID, rates, DS parameter,
// then the security elements its kind implies unless the fixture gives its
// own, then the fixture's). `ssidInBeacon` false gives an empty SSID element.
std::vector<uint8_t> beaconElements(const AccessPoint& ap, bool ssidInBeacon);

// PMK of a passphrase: PBKDF2-HMAC-SHA1, 4096 rounds, 32 bytes.
std::array<uint8_t, 32> passphraseKey(std::string_view passphrase, std::span<const uint8_t> ssid);

} // namespace tessel::wifidriver
