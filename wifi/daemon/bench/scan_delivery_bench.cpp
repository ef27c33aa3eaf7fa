// A scan of 500 networks delivered to 20 clients: each client's scan
// completion turns the device's network records into dictionaries and
// sends the scan-result callback (96961) to the client's callback port,
// where the client receives it. Beside one binary property-list
// serialization of the same 500 records into an out-of-line region.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/mach/port.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace mach = tessel::mach;
using prim::Ref;

namespace {

constexpr size_t kNetworks = 500;
constexpr size_t kClients = 20;

// A WPA2 scan record as the driver answers it.
Ref<prim::Array> scanResults() {
    auto networks = prim::Array::make();
    for (size_t i = 0; i < kNetworks; ++i) {
        const std::string ssid = "Scanned-" + std::to_string(i);
        auto record = prim::dict({
            {"SSID_STR", ssid},
            {"SSID", prim::bytes(std::string_view(ssid))},
            {"BSSID", "2:11:" + std::to_string(i / 256) + ":" + std::to_string(i % 256) + ":0:1"},
            {"CHANNEL", int32_t(i % 2 ? 36 : 6)},
            {"CHANNEL_FLAGS", int32_t(i % 2 ? 16 : 8)},
            {"RSSI", -40 - int32_t(i % 50)},
            {"NOISE", -92},
            {"AP_MODE", 2},
            {"CAPABILITIES", 1041},
            {"BEACON_INT", 100},
            {"RATES", prim::array({6, 9, 12, 18, 24, 36, 48, 54})},
            {"RSN_IE", prim::dict({{"IE_KEY_RSN_VERSION", 1},
                                   {"IE_KEY_RSN_MCIPHER", 4},
                                   {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                                   {"IE_KEY_RSN_AUTHSELS", prim::array({2})}})},
        });
        networks->append(Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get())));
    }
    return networks;
}

void receiveAll(mach::PortName port) {
    alignas(8) uint8_t buffer[4096];
    auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
    while (mach::msg(h, mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof buffer, port, 0) == mach::kSuccess)
        mach::msgDestroy(h);
}

void ScanDeliveredToClients(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    auto networks = scanResults();
    auto ifName = prim::str("en0");
    std::vector<Ref<WiFiClient>> clients;
    std::vector<mach::PortName> receivers;
    for (size_t i = 0; i < kClients; ++i) {
        mach::PortName port = 0;
        mach::portAllocateWithSend(&port);
        auto client = prim::make<WiFiClient>();
        // The record owns one send right; the receive right stays here.
        mach::portInsertRight(port, port, mach::kMakeSend);
        client->callbackPort = port;
        clients.push_back(client);
        receivers.push_back(port);
    }
    for (auto _ : state) {
        for (const auto& c : clients) WiFiClientDispatchScanResult(c.get(), nullptr, ifName, networks.get(), 0);
        for (mach::PortName p : receivers) receiveAll(p);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kClients * kNetworks));
    clients.clear();
    for (mach::PortName p : receivers) mach::portDestroy(p);
}

void ScanDeliveredToClients_Baseline(benchmark::State& state) {
    auto networks = scanResults();
    for (auto _ : state) {
        auto records = Ref<prim::Array>::adopt(WiFiNetworkCopyRecordArray(networks.get()));
        uint64_t address = 0;
        uint32_t length = 0;
        WiFiCopyToOutOfLineMemory(records.get(), &address, &length);
        benchmark::DoNotOptimize(length);
        WiFiDeallocateOutOfLineMemory(address, length);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kNetworks));
}

} // namespace

BENCHMARK(ScanDeliveredToClients)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanDeliveredToClients_Baseline)->Unit(benchmark::kMillisecond);
