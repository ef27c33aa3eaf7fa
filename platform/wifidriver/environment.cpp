#include "platform/wifidriver/environment.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::wifidriver {

std::optional<Security> securityFromName(std::string_view n) {
    static const std::pair<std::string_view, Security> table[] = {
        {"open", Security::Open},
        {"wep", Security::WEP},
        {"wpa-personal", Security::WPAPersonal},
        {"wpa2-personal", Security::WPA2Personal},
        {"wpa3-personal", Security::WPA3Personal},
        {"wpa-enterprise", Security::WPAEnterprise},
        {"wpa2-enterprise", Security::WPA2Enterprise},
        {"wpa3-enterprise", Security::WPA3Enterprise},
    };
    for (const auto& [name, s] : table)
        if (name == n) return s;
    return std::nullopt;
}

bool isPersonal(Security s) {
    return s == Security::WPAPersonal || s == Security::WPA2Personal || s == Security::WPA3Personal;
}
bool isEnterprise(Security s) {
    return s == Security::WPAEnterprise || s == Security::WPA2Enterprise || s == Security::WPA3Enterprise;
}

std::optional<MacAddress> parseMac(std::string_view text) {
    MacAddress mac{};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        unsigned v = 0;
        int digits = 0;
        while (pos < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
            char c = text[pos++];
            v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        mac[i] = uint8_t(v);
        if (i < 5) {
            if (pos >= text.size() || text[pos] != ':') return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    return mac;
}

std::string macText(const MacAddress& m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

// The schedule's step in force at `now`; none before the first.
static const RssiPoint* stepAt(const std::vector<RssiPoint>& steps, double now) {
    const RssiPoint* at = nullptr;
    for (const auto& p : steps) {
        if (p.time > now) break;
        at = &p;
    }
    return at;
}

int AccessPoint::rssiAt(double now) const {
    const RssiPoint* p = stepAt(rssi, now);
    return p ? p->rssi : kOutOfRange - 1;
}

int AccessPoint::noiseAt(double now) const {
    const RssiPoint* p = stepAt(rssi, now);
    return p && p->noise ? *p->noise : noise;
}

double AccessPoint::txFailAt(double now) const {
    const RssiPoint* p = stepAt(rssi, now);
    return p && p->txFail ? *p->txFail : txFail;
}

uint16_t AccessPoint::capabilityInfo() const {
    uint16_t caps = 0x0001; // ESS
    if (security != Security::Open) caps |= 0x0010;
    return caps;
}

namespace {

using prim::Dictionary;
using prim::Ref;

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::vector<uint8_t> dataOrHex(const Dictionary& d, std::string_view key) {
    if (auto data = d.getData(key)) return {data->bytes().begin(), data->bytes().end()};
    return {};
}

// WEP key text: 10 or 26 hex digits, or 5 or 13 characters.
std::optional<std::vector<uint8_t>> wepKeyFromText(const std::string& t) {
    if (t.size() == 5 || t.size() == 13) return std::vector<uint8_t>(t.begin(), t.end());
    if (t.size() != 10 && t.size() != 26) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < t.size(); i += 2) {
        unsigned v;
        if (!std::isxdigit(static_cast<unsigned char>(t[i])) || !std::isxdigit(static_cast<unsigned char>(t[i + 1])) ||
            std::sscanf(t.substr(i, 2).c_str(), "%x", &v) != 1)
            return std::nullopt;
        out.push_back(uint8_t(v));
    }
    return out;
}

bool readInterface(const Dictionary& d, InterfaceConfig* out, std::string* error) {
    auto name = d.getString("Name");
    if (!name || name->empty() || name->size() > 15) return fail(error, "interface without a valid Name");
    out->name = *name;
    if (auto mac = d.getString("MAC")) {
        auto m = parseMac(*mac);
        if (!m) return fail(error, "interface " + *name + ": bad MAC");
        out->mac = *m;
    }
    if (auto type = d.getString("Type")) {
        if (*type == "802.11") out->type = InterfaceType::IEEE80211;
        else if (*type == "Ethernet") out->type = InterfaceType::Ethernet;
        else if (*type == "Loopback") out->type = InterfaceType::Loopback;
        else return fail(error, "interface " + *name + ": unknown Type");
    }
    if (auto caps = d.getArray("Capabilities")) {
        out->capabilities.clear();
        for (size_t i = 0; i < caps->size(); ++i) {
            auto n = caps->get<prim::Number>(i);
            if (!n || !n->exactInt64() || *n->exactInt64() < 0 || *n->exactInt64() >= 80)
                return fail(error, "interface " + *name + ": capabilities are numbers 0 to 79");
            out->capabilities.push_back(uint32_t(*n->exactInt64()));
        }
    }
    if (auto chains = d.getInt("Chains")) {
        if (*chains < 1 || *chains > 4) return fail(error, "interface " + *name + ": Chains is 1 to 4");
        out->chains = uint32_t(*chains);
    }
    if (auto p = d.getBool("Powered")) out->powered = *p;
    for (auto [key, field] : {std::pair{"CoexMode", &InterfaceConfig::coexMode},
                              std::pair{"PairlaneStrategy", &InterfaceConfig::pairlaneStrategy}}) {
        auto v = d.getInt(key);
        if (!v) continue;
        if (*v < 0 || *v > INT32_MAX) return fail(error, "interface " + *name + ": " + key + " is a number 0 to 2^31-1");
        (*out).*field = uint32_t(*v);
    }
    if (auto cc = d.getString("CountryCode")) {
        if (cc->size() != 2) return fail(error, "interface " + *name + ": CountryCode is two letters");
        out->countryCode = *cc;
    }
    return true;
}

bool readAccessPoint(const Dictionary& d, AccessPoint* ap, std::string* error) {
    if (auto s = d.getString("SSID")) ap->ssid.assign(s->begin(), s->end());
    else ap->ssid = dataOrHex(d, "SSIDData");
    if (ap->ssid.empty() || ap->ssid.size() > 32) return fail(error, "access point without an SSID of 1 to 32 bytes");
    std::string label(ap->ssid.begin(), ap->ssid.end());
    auto bssid = d.getString("BSSID");
    auto mac = bssid ? parseMac(*bssid) : std::nullopt;
    if (!mac) return fail(error, "access point " + label + ": BSSID missing or bad");
    ap->bssid = *mac;
    if (auto ch = d.getInt("Channel")) {
        if (*ch < 1 || *ch > 196) return fail(error, "access point " + label + ": bad Channel");
        ap->channel = uint32_t(*ch);
    }
    std::string band = d.getString("Band").value_or(ap->channel < 15 ? "2.4" : "5");
    if (band == "2.4") ap->channelFlags = 0x02 | 0x08;
    else if (band == "5") ap->channelFlags = 0x02 | 0x10;
    else return fail(error, "access point " + label + ": Band is \"2.4\" or \"5\"");
    // Noise in dBm; transmit failures as the share of frames, 0 to 1.
    auto noiseOk = [](int64_t n) { return n >= -128 && n <= 0; };
    auto failOk = [](double f) { return f >= 0 && f <= 1; };
    if (auto n = d.getInt("Noise")) {
        if (!noiseOk(*n)) return fail(error, "access point " + label + ": Noise is -128 to 0 dBm");
        ap->noise = int(*n);
    }
    if (auto f = d.getDouble("TxFail")) {
        if (!failOk(*f)) return fail(error, "access point " + label + ": TxFail is 0 to 1");
        ap->txFail = *f;
    }
    if (auto sched = d.getArray("RSSISchedule")) {
        ap->rssi.clear();
        for (size_t i = 0; i < sched->size(); ++i) {
            auto p = sched->get<Dictionary>(i);
            auto t = p ? p->getDouble("Time") : std::nullopt;
            auto r = p ? p->getInt("RSSI") : std::nullopt;
            if (!t || !r || (!ap->rssi.empty() && *t < ap->rssi.back().time))
                return fail(error, "access point " + label + ": RSSISchedule entries need Time (ascending) and RSSI");
            RssiPoint point{*t, int(*r), std::nullopt, std::nullopt};
            if (auto n = p->getInt("Noise")) {
                if (!noiseOk(*n)) return fail(error, "access point " + label + ": Noise is -128 to 0 dBm");
                point.noise = int(*n);
            }
            if (auto f = p->getDouble("TxFail")) {
                if (!failOk(*f)) return fail(error, "access point " + label + ": TxFail is 0 to 1");
                point.txFail = *f;
            }
            ap->rssi.push_back(point);
        }
    } else if (auto r = d.getInt("RSSI")) {
        ap->rssi = {{0, int(*r), std::nullopt, std::nullopt}};
    }
    if (auto sec = d.getString("Security")) {
        auto s = securityFromName(*sec);
        if (!s) return fail(error, "access point " + label + ": unknown Security " + *sec);
        ap->security = *s;
    }
    if (auto p = d.getString("Passphrase")) ap->passphrase = *p;
    if (isPersonal(ap->security) && (ap->passphrase.size() < 8 || ap->passphrase.size() > 63))
        return fail(error, "access point " + label + ": personal networks need a Passphrase of 8 to 63 characters");
    if (ap->security == Security::WEP) {
        auto k = d.getString("WEPKey");
        auto bytes = k ? wepKeyFromText(*k) : std::nullopt;
        if (!bytes) return fail(error, "access point " + label + ": WEPKey is 5 or 13 characters or 10 or 26 hex digits");
        ap->wepKey = *bytes;
    }
    if (auto e = d.getString("EAPResult")) {
        if (*e != "success" && *e != "failure") return fail(error, "access point " + label + ": EAPResult is success or failure");
        ap->eapSucceeds = *e == "success";
    }
    if (auto h = d.getBool("Hidden")) ap->hidden = *h;
    if (auto w = d.getBool("WPS")) ap->wps = *w;
    if (auto b = d.getInt("BeaconInterval")) ap->beaconInterval = uint16_t(std::clamp<int64_t>(*b, 1, 65535));
    if (auto rates = d.getArray("Rates")) {
        for (size_t i = 0; i < rates->size() && ap->rates.size() < 15; ++i)
            if (auto n = rates->get<prim::Number>(i)) ap->rates.push_back(uint32_t(n->int64Value()));
    }
    if (ap->rates.empty()) {
        if (ap->channelFlags & 0x10) ap->rates = {6, 9, 12, 18, 24, 36, 48, 54};
        else ap->rates = {1, 2, 5, 11, 6, 9, 12, 18, 24, 36, 48, 54};
    }
    ap->elements = dataOrHex(d, "InformationElements");
    ap->anqp = dataOrHex(d, "ANQP");
    if (ap->anqp.size() > 4096) return fail(error, "access point " + label + ": ANQP holds at most 4096 bytes");
    return true;
}

} // namespace

std::optional<Environment> parseEnvironment(std::span<const uint8_t> bytes, std::string* error) {
    auto r = prim::readPlist(bytes);
    if (!r) {
        fail(error, "not a property list: " + r.error()->message());
        return std::nullopt;
    }
    auto root = prim::cast<Dictionary>(*r);
    if (!root) {
        fail(error, "the fixture is not a dictionary");
        return std::nullopt;
    }
    Environment env;
    if (auto ifs = root->getArray("Interfaces")) {
        for (size_t i = 0; i < ifs->size(); ++i) {
            auto d = ifs->get<Dictionary>(i);
            InterfaceConfig c;
            if (!d || !readInterface(*d, &c, error)) return std::nullopt;
            for (const auto& other : env.interfaces)
                if (other.name == c.name) {
                    fail(error, "interface " + c.name + " twice");
                    return std::nullopt;
                }
            if (c.mac == MacAddress{}) c.mac = {0x02, 0x00, 0x00, 0x00, 0x00, uint8_t(i + 1)};
            env.interfaces.push_back(std::move(c));
        }
    } else {
        env.interfaces = defaultEnvironment().interfaces;
    }
    if (auto aps = root->getArray("AccessPoints")) {
        for (size_t i = 0; i < aps->size(); ++i) {
            auto d = aps->get<Dictionary>(i);
            AccessPoint ap;
            if (!d || !readAccessPoint(*d, &ap, error)) return std::nullopt;
            env.accessPoints.push_back(std::move(ap));
        }
    }
    auto delay = [&](std::string_view key, double* out) {
        if (auto v = root->getDouble(key)) {
            if (*v < 0 || *v > 60) return fail(error, std::string(key) + " is 0 to 60 seconds");
            *out = *v;
        }
        return true;
    };
    if (!delay("ScanDelay", &env.scanDelay) || !delay("AssociationDelay", &env.associationDelay) ||
        !delay("LinkQualityInterval", &env.linkQualityInterval))
        return std::nullopt;
    if (env.linkQualityInterval < 0.05) env.linkQualityInterval = 0.05;
    return env;
}

std::optional<Environment> loadEnvironment(const std::filesystem::path& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        fail(error, "cannot open " + path.string());
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
        if (bytes.size() > (16u << 20)) break;
    }
    std::fclose(f);
    return parseEnvironment(bytes, error);
}

Environment defaultEnvironment() {
    Environment env;
    InterfaceConfig en0;
    en0.name = "en0";
    en0.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    env.interfaces.push_back(en0);
    return env;
}

std::vector<uint8_t> beaconElements(const AccessPoint& ap, bool ssidInBeacon) {
    std::vector<uint8_t> e;
    e.push_back(0);
    if (ssidInBeacon) {
        e.push_back(uint8_t(ap.ssid.size()));
        e.insert(e.end(), ap.ssid.begin(), ap.ssid.end());
    } else {
        e.push_back(0);
    }
    e.push_back(1);
    size_t n = std::min<size_t>(ap.rates.size(), 8);
    e.push_back(uint8_t(n));
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = ap.rates[i];
        uint8_t code = uint8_t(r == 5 ? 11 : r * 2); // 500 kbit/s units; 5 stands for 5.5
        if (r == 1 || r == 2 || r == 5 || r == 11) code |= 0x80;
        e.push_back(code);
    }
    e.push_back(3);
    e.push_back(1);
    e.push_back(uint8_t(ap.channel));

    bool own = !ap.elements.empty();
    auto rsn = [&](std::initializer_list<uint8_t> akms, uint16_t caps) {
        std::vector<uint8_t> body = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4};
        body.push_back(uint8_t(akms.size()));
        body.push_back(0);
        for (uint8_t a : akms) body.insert(body.end(), {0x00, 0x0F, 0xAC, a});
        body.push_back(uint8_t(caps));
        body.push_back(uint8_t(caps >> 8));
        e.push_back(48);
        e.push_back(uint8_t(body.size()));
        e.insert(e.end(), body.begin(), body.end());
    };
    auto wpa = [&](uint8_t akm) {
        const uint8_t body[] = {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2,
                                1, 0, 0x00, 0x50, 0xF2, akm};
        e.push_back(221);
        e.push_back(sizeof body);
        e.insert(e.end(), body, body + sizeof body);
    };
    if (!own) {
        switch (ap.security) {
        case Security::WPAPersonal: wpa(2); break;
        case Security::WPAEnterprise: wpa(1); break;
        case Security::WPA2Personal: rsn({2}, 0); break;
        case Security::WPA2Enterprise: rsn({1}, 0); break;
        // SAE (8) beside PSK-SHA256 (6), management frames protected.
        case Security::WPA3Personal: rsn({8, 6}, 0xC0); break;
        case Security::WPA3Enterprise: rsn({5}, 0xC0); break;
        case Security::Open:
        case Security::WEP: break;
        }
        if (ap.wps) {
            // Version 1.0 (0x104A), state configured (0x1044).
            const uint8_t body[] = {0x00, 0x50, 0xF2, 4, 0x10, 0x4A, 0, 1, 0x10, 0x10, 0x44, 0, 1, 2};
            e.push_back(221);
            e.push_back(sizeof body);
            e.insert(e.end(), body, body + sizeof body);
        }
    }
    e.insert(e.end(), ap.elements.begin(), ap.elements.end());
    return e;
}

std::array<uint8_t, 32> passphraseKey(std::string_view passphrase, std::span<const uint8_t> ssid) {
    std::array<uint8_t, 32> out{};
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), int(passphrase.size()), ssid.data(), int(ssid.size()), 4096,
                           int(out.size()), out.data());
    return out;
}

} // namespace tessel::wifidriver
