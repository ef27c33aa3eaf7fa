// The vendor-specific events (code 0xFF) of both families, sent when the
// control socket asks ("vendor-event NAME ARG...") or when a command makes
// the chip report (the first family's core dump, the second family's data
// event requests); and the traffic the statistics count.
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "platform/btcontroller/commands_vendor.h"
#include "platform/btcontroller/link_cipher.h"

namespace tessel::btc::vendor {

namespace {

constexpr uint8_t kVendorEvent = 0xFF;

std::optional<uint32_t> number(const std::string& s, uint32_t max) {
    if (s.empty() || s[0] == '-') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (errno || *end || v > max) return std::nullopt;
    return uint32_t(v);
}

std::optional<Bytes> hexBytes(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < s.size(); i += 2) {
        auto b = number("0x" + s.substr(i, 2), 0xFF);
        if (!b || s[i] == '+' || s[i + 1] == '+') return std::nullopt;
        out.push_back(uint8_t(*b));
    }
    return out;
}

// The traffic counters as the records carry them, in the order of the
// first family's enhanced profiling counters.
Writer trafficWords(const TrafficCounters& t, size_t words) {
    const uint32_t v[] = {t.aclSent[0], t.aclBytesSent[0], t.aclReceived[0], t.aclBytesReceived[0],
                          t.aclSent[1], t.aclBytesSent[1], t.aclReceived[1], t.aclBytesReceived[1],
                          t.scoSent,    t.scoReceived,     t.advertisingEvents, t.advertisementsHeard};
    Writer w;
    for (size_t i = 0; i < words && i < std::size(v); ++i) w.u32(v[i]);
    return w;
}

// The pipe statistics record (39 bytes): pipe 0, then nine traffic words
// and two zero bytes.
Writer pipeStatistics(const TrafficCounters& t) {
    Writer w;
    w.u8(0).bytes(trafficWords(t, 9).data()).zeros(2);
    return w;
}

// The second family's fixed-size reports by sub-event code, with the
// length of their record.
struct Report {
    uint16_t code;
    uint8_t length;
};
constexpr Report kReports[] = {
    {0xFF06, 172}, {0xFF07, 110}, {0xFF09, 251}, {0xFF0A, 220},
    {0xFF11, 64},  {0xFF12, 224}, {0xFF13, 218}, {0xFF14, 240},
};

// The n numbers after the name, each at most max.
std::optional<std::vector<uint32_t>> argsOf(const std::vector<std::string>& w, size_t n, uint32_t max) {
    if (w.size() != n + 1) return std::nullopt;
    std::vector<uint32_t> out;
    for (size_t i = 1; i <= n; ++i) {
        auto v = number(w[i], max);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::string need(const char* usage) { return std::string("error: vendor-event ") + usage; }

// A handle and a state word per entry: "HANDLE asleep|awake".
std::optional<std::vector<std::pair<uint16_t, uint8_t>>> sleepEntries(const std::vector<std::string>& w) {
    if (w.size() < 3 || (w.size() - 1) % 2) return std::nullopt;
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (size_t i = 1; i + 1 < w.size(); i += 2) {
        auto h = number(w[i], 0x0EFF);
        if (!h || (w[i + 1] != "asleep" && w[i + 1] != "awake")) return std::nullopt;
        out.push_back({uint16_t(*h), w[i + 1] == "asleep" ? 1 : 0});
    }
    return out;
}

std::string both(Core::Impl& c, int fam, const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name == "sleep") {
        auto entries = sleepEntries(w);
        if (!entries || entries->size() > 60) return need("sleep HANDLE asleep|awake [HANDLE asleep|awake]...");
        if (fam == 1) {
            Writer e;
            e.u8(0x5A).u8(uint8_t(entries->size()));
            for (auto [h, s] : *entries) e.u16(h).u8(s).u8(0);
            sendEvent(c, e);
        } else {
            for (auto [h, s] : *entries) sendEvent(c, Writer().u16(0x0800).u16(h).u8(s).u8(0));
        }
        return "ok";
    }
    if (name == "lost-devices") {
        auto first = w.size() == 3 ? hexBytes(w[1]) : std::nullopt;
        auto second = w.size() == 3 ? hexBytes(w[2]) : std::nullopt;
        if (!first || !second || first->size() != second->size() || first->size() > 100)
            return need("lost-devices HEX HEX (two lists of one length)");
        Writer e;
        if (fam == 1) e.u8(0xE9).u8(0x07);
        else e.u16(0x1600).u8(1);
        sendEvent(c, e.bytes(*first).bytes(*second));
        return "ok";
    }
    if (name == "transport-switch") {
        auto h = w.size() == 3 ? number(w[1], 0x0EFF) : std::nullopt;
        auto err = w.size() == 3 ? number(w[2], 0xFF) : std::nullopt;
        if (!h || !err) return need("transport-switch HANDLE ERROR");
        countTransportSwitch(c, uint8_t(*err));
        Writer e;
        if (fam == 1) e.u8(0xE9).u8(0x0C);
        else e.u16(0xE90C);
        sendEvent(c, e.u16(uint16_t(*h)).u8(uint8_t(*err)));
        return "ok";
    }
    if (name == "hdr-packet-types" || name == "hdr-preference") {
        // The packet types are 32 bits, the preference 8.
        const bool types = name == "hdr-packet-types";
        auto h = w.size() == 3 ? number(w[1], 0x0EFF) : std::nullopt;
        auto v = w.size() == 3 ? number(w[2], types ? 0xFFFFFFFF : 0xFF) : std::nullopt;
        if (!h || !v) return need(types ? "hdr-packet-types HANDLE VALUE" : "hdr-preference HANDLE VALUE");
        Writer e;
        if (fam == 1) e.u8(types ? 0xFD : 0xFE);
        else e.u16(types ? 0x2300 : 0x2400);
        e.u16(uint16_t(*h));
        if (types) e.u32(*v);
        else e.u8(uint8_t(*v));
        sendEvent(c, e);
        return "ok";
    }
    if (name == "pipe-stats") {
        if (w.size() != 1) return need("pipe-stats");
        Writer e;
        if (fam == 1) e.u8(0x8E);
        else e.u16(0xFF8E);
        sendEvent(c, e.bytes(pipeStatistics(c.vendor.traffic).data()));
        return "ok";
    }
    return "";
}

std::string first(Core::Impl& c, const std::vector<std::string>& w) {
    const std::string& name = w[0];
    auto args = [&](size_t n, uint32_t max) { return argsOf(w, n, max); };
    if (name == "core-dump") {
        auto n = w.size() == 1 ? std::optional<uint32_t>(3) : w.size() == 2 ? number(w[1], 1000) : std::nullopt;
        if (!n || *n == 0) return need("core-dump [CHUNKS]");
        sendCoreDump(c, *n);
        return "ok";
    }
    if (name == "core-dump-legacy") {
        if (w.size() != 1) return need("core-dump-legacy");
        sendEvent(c, Writer().u8(0xF7).u8(0).u8(0x92).u8(3).u16(0).zeros(16));
        return "ok";
    }
    if (name == "link-bytes") {
        auto a = args(3, 0xFFFF);
        if (!a || (*a)[1] > 0xFF || (*a)[2] > 0xFF) return need("link-bytes HANDLE BYTE BYTE");
        sendEvent(c, Writer().u8(0x80).u16(uint16_t((*a)[0])).u8(uint8_t((*a)[1])).u8(uint8_t((*a)[2])));
        return "ok";
    }
    if (name == "audio-tx-lag") {
        auto ms = w.size() == 2 ? number(w[1], 1000) : std::nullopt;
        if (!ms) return need("audio-tx-lag MS (0 to 1000)");
        setAudioTxLag(c, *ms);
        return "ok";
    }
    if (name == "link-record") {
        if (w.size() != 1) return need("link-record");
        Writer e;
        e.u8(0x88);
        for (int i = 0; i < 175; ++i) e.u8(uint8_t(i));
        sendEvent(c, e);
        return "ok";
    }
    if (name == "quad") {
        auto a = args(4, 0xFFFF);
        if (!a) return need("quad A B C D");
        Writer e;
        e.u8(0xA2).u8(0).u16(0);
        for (uint32_t v : *a) e.u16(uint16_t(v));
        sendEvent(c, e);
        return "ok";
    }
    if (name == "link-status") {
        auto a = args(2, 0xFFFF);
        if (!a || (*a)[1] > 0xFF) return need("link-status HANDLE BYTE");
        sendEvent(c, Writer().u8(0xA3).u16(uint16_t((*a)[0])).u8(uint8_t((*a)[1])));
        return "ok";
    }
    if (name == "triple") {
        auto data = w.size() == 5 ? hexBytes(w[4]) : std::optional<Bytes>(Bytes{});
        auto a = w.size() == 5 ? std::vector<std::string>(w.begin(), w.end() - 1) : w;
        auto x = data ? argsOf(a, 3, 0xFF) : std::nullopt;
        if (!x || data->size() > 200) return need("triple A B C [HEX]");
        sendEvent(c, Writer().u8(0xB5).u8(uint8_t((*x)[0])).u8(uint8_t((*x)[1])).u8(uint8_t((*x)[2])).bytes(*data));
        return "ok";
    }
    if (name == "raw-report") {
        auto data = w.size() == 2 ? hexBytes(w[1]) : std::nullopt;
        if (!data || data->size() > 200) return need("raw-report HEX");
        sendEvent(c, Writer().u8(0xB8).bytes(*data));
        return "ok";
    }
    if (name == "rssi-alert") {
        if (w.size() != 4) return need("rssi-alert HANDLE BYTE RSSI");
        auto h = number(w[1], 0x0EFF);
        auto v = number(w[2], 0xFF);
        char* end = nullptr;
        const long rssi = std::strtol(w[3].c_str(), &end, 0);
        if (!h || !v || *end || rssi < -128 || rssi > 127) return need("rssi-alert HANDLE BYTE RSSI");
        sendEvent(c, Writer().u8(0xE9).u8(0x02).u16(uint16_t(*h)).u8(uint8_t(*v)).s8(int8_t(rssi)));
        return "ok";
    }
    if (name == "piconet-clock") {
        auto a = args(2, 0xFFFFFFFF);
        if (!a) return need("piconet-clock PICONET PHASE");
        sendEvent(c, Writer().u8(0xE9).u8(0x0B).u32((*a)[0]).u32((*a)[1]));
        return "ok";
    }
    if (name == "power-consumption") {
        auto v = w.size() == 1 ? std::optional(c.vendor.powerConsumption) : w.size() == 2 ? number(w[1], 0xFFFFFFFF)
                                                                                          : std::nullopt;
        if (!v) return need("power-consumption [VALUE]");
        sendEvent(c, Writer().u8(0xF0).u16(0x0300).u32(*v));
        return "ok";
    }
    return "";
}

std::string second(Core::Impl& c, const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name == "problem-report") {
        if (w.size() < 2) return need("problem-report TEXT");
        std::string text = w[1];
        for (size_t i = 2; i < w.size(); ++i) text += " " + w[i];
        sendEvent(c, Writer().u16(0x1900).u16(0).text(text, 30));
        return "ok";
    }
    if (name == "stats-long" || name == "stats-short") {
        if (w.size() != 1) return need(name == "stats-long" ? "stats-long" : "stats-short");
        sendReport(c, name == "stats-long" ? 0xFF06 : 0xFF07);
        return "ok";
    }
    if (name == "metrics") {
        auto kind = w.size() == 2 ? number(w[1], 5) : std::nullopt;
        if (!kind) return need("metrics KIND (0 to 5)");
        sendReport(c, kReports[2 + *kind].code);
        return "ok";
    }
    return "";
}

} // namespace

void sendEvent(Core::Impl& c, const Writer& params) { c.host.event(kVendorEvent, params); }

// Chunk: 1B 03, the chunk's number, FF on the last chunk (00 before it),
// then 32 bytes of the dump.
void sendCoreDump(Core::Impl& c, unsigned chunks) {
    for (unsigned i = 0; i < chunks; ++i) {
        Writer e;
        e.u8(0x1B).u8(3).u16(uint16_t(i)).u8(i + 1 == chunks ? 0xFF : 0x00);
        for (uint8_t b = 0; b < 32; ++b) e.u8(uint8_t(i * 32 + b));
        sendEvent(c, e);
    }
}

// A record starts with the traffic counters, as many as fit in its first
// half; the rest is zeros.
bool sendReport(Core::Impl& c, uint16_t code) {
    for (const Report& r : kReports) {
        if (r.code != code) continue;
        const size_t words = r.length / 8;
        Writer record = trafficWords(c.vendor.traffic, words);
        Writer e;
        e.u16(code).bytes(record.data()).zeros(r.length - record.data().size());
        sendEvent(c, e);
        return true;
    }
    return false;
}

void countTransportSwitch(Core::Impl& c, uint8_t error) {
    TransportSwitchCounters& s = c.vendor.transportSwitches;
    ++s.total;
    if (error == 0) ++s.successful;
    else ++s.downgraded;
}

void countHeard(Core::Impl& c, const AirFrame& f) {
    // Only a chipset reports statistics; a generic controller spares the lookup.
    if (family(c.cfg) == 0) return;
    switch (f.type) {
    case AirType::AclData: {
        const uint8_t transport = f.payload.empty() ? 0xFF : uint8_t(f.payload[0] & ~link_cipher::kSealed);
        if (f.payload.size() < 2 || transport > 1) return;
        const Transport t = Transport(transport);
        if (c.links.to(f.src, t)) c.vendor.traffic.received(t, f.payload.size() - 2);
        return;
    }
    case AirType::SyncData:
        if (c.links.to(f.src, Transport::Sco)) c.vendor.traffic.received(Transport::Sco, f.payload.size());
        return;
    case AirType::Advertise:
        if (c.le.scan.enabled) ++c.vendor.traffic.advertisementsHeard;
        return;
    default: return;
    }
}

std::string control(Core::Impl& c, const std::vector<std::string>& w) {
    const int fam = family(c.cfg);
    if (fam == 0) return "error: not a vendor chipset (--chipset)";
    if (w.empty()) return "error: vendor-event NAME [ARG]...";
    if (w[0] == "bytes") {
        auto data = w.size() == 2 ? hexBytes(w[1]) : std::nullopt;
        if (!data || data->empty() || data->size() > 255) return need("bytes HEX");
        sendEvent(c, Writer().bytes(*data));
        return "ok";
    }
    std::string reply = both(c, fam, w);
    if (reply.empty()) reply = fam == 1 ? first(c, w) : second(c, w);
    if (reply.empty()) return "error: no vendor event " + w[0] + " on this chipset's family";
    return reply;
}

} // namespace tessel::btc::vendor
