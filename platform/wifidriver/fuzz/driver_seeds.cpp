// Writes seeds for the Wi-Fi fuzz targets from what the simulated driver
// answers over its fixture files: a scan's records and their beacon
// elements, the ANQP answer of a GAS query, a ranging result, and the
// kernel event messages of a scan, an association, a roam and a drop; the
// join-attempt history of those; and the controller's statistics legend and
// an element buffer of its coexistence channels.
//   wifidriver_seeds <source tree>
// Files are named "driver_*" in each target's corpus.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/environment.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/primlib/plist.h"
#include "platform/wifidriver/protocol.h"
#include "platform/wifidriver/report_hub.h"
#include "platform/wifidriver/tests/driver_records.h"

namespace {

using namespace tessel::wifidriver;
namespace fs = std::filesystem;
using proto::getU16;
using proto::getU32;
using proto::putBytes;
using proto::putU16;
using proto::putU32;

fs::path g_tree;
int g_written = 0;

void put(const std::string& corpus, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_tree / corpus;
    fs::create_directories(dir);
    std::ofstream out(dir / ("driver_" + name), std::fstream::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ++g_written;
}

// The driver over one fixture, called as the library calls it.
struct Sim {
    explicit Sim(Environment env) : driver(std::move(env)) {}

    int32_t call(uint32_t command, uint32_t type, Bytes data, std::vector<Bytes> nested = {}) {
        Request r{};
        std::strncpy(r.interfaceName, "en0", 15);
        r.type = type;
        r.length = uint32_t(data.size());
        segments = {std::move(data)};
        for (auto& n : nested) segments.push_back(std::move(n));
        return driver.interfaceControl(command, r, segments, now);
    }
    void run(double until) {
        now = until;
        driver.advance(now);
    }

    Driver driver;
    double now = 0;
    std::vector<Bytes> segments;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <source tree>\n", argv[0]);
        return 2;
    }
    g_tree = argv[1];
    std::string error;
    auto env = loadEnvironment(fixtureDirectory() / "basic.plist", &error);
    if (!env) {
        std::fprintf(stderr, "basic.plist: %s\n", error.c_str());
        return 1;
    }
    Sim sim(*env);
    std::vector<Bytes> events;
    auto takeEvents = [&] {
        for (Bytes& e : sim.driver.takeEvents()) events.push_back(std::move(e));
    };

    // A scan: each record with its element bytes.
    if (sim.call(kSetCommand, 10, scanRequestRecord()) != 0) return 1;
    sim.run(1);
    takeEvents();
    std::vector<std::pair<Bytes, Bytes>> records;
    for (int k = 0; k < 100; ++k) {
        Bytes rec(152, 0);
        putU16(rec, 138, 1024);
        if (sim.call(kGetCommand, 11, rec, {Bytes(1024, 0)}) != 0) break;
        const uint16_t length = getU16(sim.segments[0], 138);
        records.push_back({sim.segments[0], Bytes(sim.segments[1].begin(), sim.segments[1].begin() + length)});
    }

    // Element blocks: one seed per kind of network (distinct element ids).
    std::set<std::vector<uint8_t>> kinds;
    int n = 0;
    for (const auto& [record, elements] : records) {
        std::vector<uint8_t> ids;
        for (size_t p = 0; p + 2 <= elements.size(); p += 2 + elements[p + 1]) ids.push_back(elements[p]);
        if (!kinds.insert(ids).second) continue;
        const std::string name = "elements_" + std::to_string(n++);
        put("wifi/driverapi/fuzz/corpus/information_elements", name, elements);
        put("wifi/daemon/fuzz/corpus/wifi_network", name, elements);
    }
    // Scan results: [decoding flags, record, elements]..., one record and
    // runs of them that merge.
    for (size_t k = 0; k < records.size() && k < 12; k += 3) {
        Bytes seed{uint8_t(k % 16)};
        for (size_t j = k; j < k + 3 && j < records.size(); ++j) {
            seed.insert(seed.end(), records[j].first.begin(), records[j].first.end());
            seed.insert(seed.end(), records[j].second.begin(), records[j].second.end());
        }
        put("wifi/driverapi/fuzz/corpus/scan_result", "records_" + std::to_string(k / 3), seed);
    }

    // A GAS query to every access point: the ANQP answers.
    Bytes gas(1300, 0);
    putU16(gas, 528, uint16_t(std::min<size_t>(records.size(), 16)));
    for (size_t k = 0; k < records.size() && k < 16; ++k) {
        putU16(gas, 536 + 12 * k, uint16_t(getU32(records[k].first, 8)));
        putBytes(gas, 538 + 12 * k, records[k].first.data() + 28, 6);
    }
    if (sim.call(kSetCommand, 197, gas) == 0) {
        sim.run(2);
        takeEvents();
        std::set<Bytes> answers;
        for (int k = 0; k < 16; ++k) {
            if (sim.call(kGetCommand, 200, Bytes(24, 0), {Bytes()}) != 0) break;
            if (!sim.segments[1].empty() && answers.insert(sim.segments[1]).second)
                put("wifi/driverapi/fuzz/corpus/anqp", "answer_" + std::to_string(answers.size()), sim.segments[1]);
        }
    }

    // Ranging to one and to two access points; the records the driver
    // filled, with each event status the library tells apart.
    for (uint32_t count = 1; count <= 2 && count <= records.size(); ++count) {
        Bytes peers(2312, 0);
        putU32(peers, 0, 1);
        putU32(peers, 4, count);
        for (uint32_t k = 0; k < count; ++k) putBytes(peers, 8 + 288 * k + 4, records[k].first.data() + 28, 6);
        if (sim.call(kSetCommand, 242, peers) != 0) continue;
        sim.run(sim.now + 1);
        takeEvents();
        if (sim.call(kGetCommand, 242, Bytes(2312, 0)) != 0) continue;
        const Bytes filled(sim.segments[0].begin(), sim.segments[0].begin() + long(8 + 288 * getU32(sim.segments[0], 4)));
        for (uint8_t status : {0, 1, 2}) {
            if (count == 1 && status != 0) continue;
            Bytes seed{status};
            seed.insert(seed.end(), filled.begin(), filled.end());
            put("wifi/driverapi/fuzz/corpus/ranging_result",
                "peers_" + std::to_string(count) + "_status_" + std::to_string(status), seed);
        }
    }

    // An association, a change of signal, a roam and a drop: the events.
    const std::string home = "HomeNet";
    auto key = passphraseKey("correct horse battery",
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(home.data()), home.size()));
    if (sim.call(kSetCommand, 20, associationRecord(home, 8, 6, Bytes(key.begin(), key.end()))) == 0) {
        sim.run(sim.now + 1);
        sim.driver.control("rssi 00:1a:2b:00:00:04 -80", sim.now);
        sim.run(sim.now + 2);
        sim.driver.control("roam en0 00:1a:2b:00:00:05", sim.now);
        sim.run(sim.now + 1);
        sim.driver.control("drop en0 4", sim.now);
        sim.run(sim.now + 1);
        takeEvents();
    }
    // The join-attempt history the association and the drop left, and one
    // of a refused association (a wrong key).
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    put("wifi/daemon/fuzz/corpus/assoc_history", "join_and_drop.txt", text(sim.driver.associationHistory("en0")));
    if (sim.call(kSetCommand, 20, associationRecord(home, 8, 6, Bytes(32, 0x5a))) == 0) {
        sim.run(sim.now + 1);
        takeEvents();
        put("wifi/daemon/fuzz/corpus/assoc_history", "refused_key.txt", text(sim.driver.associationHistory("en0")));
    }

    // The controller's statistics legend (filed by group, as the daemon asks)
    // and a buffer of its Bluetooth and LTE coexistence channels.
    {
        const ControllerStats& stats = sim.driver.stats();
        std::vector<ReportChannel> channels;
        Bytes buffer;
        for (const auto& c : stats.channels()) {
            // The chip-wide and coexistence tables and one slice of each
            // per-slice table: the others repeat them.
            if (c.group.find("Slice 1") != std::string::npos || c.group.find("slice  1") != std::string::npos ||
                c.group == "Slice 0" || c.group == "Slice Frames: slice  0")
                continue;
            channels.push_back({.id = c.id, .type = c.type, .name = c.name, .group = c.group, .subgroup = c.subgroup,
                                .unit = c.unit});
            if (c.group != "BT Coex" && c.group != "LTE Coex") continue;
            for (uint32_t e = 0; e < uint32_t(c.type >> 32); ++e) {
                Bytes el(64, 0);
                proto::putU64(el, 0, 0x1000);
                proto::putU64(el, 8, c.id);
                proto::putU64(el, 16, c.type);
                const auto slots = stats.elementValues(c.id, e);
                for (size_t s = 0; s < 4; ++s) proto::putU64(el, 32 + 8 * s, slots[s]);
                buffer.insert(buffer.end(), el.begin(), el.end());
            }
        }
        ReportHub hub("CorvexWLANStatistics", std::move(channels));
        auto bin = tessel::prim::writePlist(*hub.legend(), tessel::prim::PlistFormat::Binary);
        if (bin) {
            Bytes seed{2};
            seed.insert(seed.end(), bin.value().begin(), bin.value().end());
            put("wifi/driverapi/ioreport/fuzz/corpus/ioreport_legend", "controller_legend.bin", seed);
        }
        put("wifi/driverapi/ioreport/fuzz/corpus/ioreport_samples", "controller_coex.bin", buffer);
    }

    std::set<uint32_t> numbers;
    for (const Bytes& e : events) {
        const uint32_t number = getU32(e, 20);
        if (!numbers.insert(number).second) continue;
        put("wifi/driverapi/fuzz/corpus/events", "event_" + std::to_string(number), e);
    }

    std::printf("%d seeds\n", g_written);
    return 0;
}
