// A process over the network-history store for the crash test: it opens
// the store of its TESSEL_ROOT (the model installed by the test), prints
// "ready <root networks>" (or "closed" when the store does not open), then
// saves without end from save number <first> on. Each save records a geotag
// for the network "Crash-<n>" and a switch from "Away" to "Home", and once
// both are in the file it prints "saved <n>". The test kills it (SIGKILL)
// at a point of its choosing.
//   network_store_crash_helper <first>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_controller.h"
#include "wifi/daemon/wifi_network_store_model.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

Ref<WiFiNetwork> record(const std::string& ssid, int channel) {
    auto properties = prim::dict({{"SSID_STR", ssid}, {"CHANNEL", channel}, {"BSSID", "2:0:0:0:0:1"}});
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: network_store_crash_helper <first>\n");
        return 2;
    }
    const long first = std::strtol(argv[1], nullptr, 10);
    auto store = prim::make<WiFiNetworkStoreController>();
    store->loadNetworksFromObjectGraphStore();
    // The store opens on a queue of its own; a file it refuses never opens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!store->isReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!store->isReady()) {
        std::printf("closed\n");
        std::fflush(stdout);
        return 1;
    }
    std::printf("ready %llu\n", static_cast<unsigned long long>(RootNetwork::getAllRootNetworksCountFromMOC(store->childMOC.get())));
    std::fflush(stdout);
    auto home = record("Home", 36), away = record("Away", 6);
    for (long n = first;; ++n) {
        const double latitude = -60.0 + static_cast<double>(n % 12000) * 0.01;
        auto place = Ref<WiFiLocation>::adopt(WiFiLocationCreate(latitude, 11.0, 10, prim::Date::now().get()));
        auto network = record("Crash-" + std::to_string(n), n % 2 ? 6 : 36);
        store->setGeoTagForNetwork(place.get(), network.get());
        store->userSwitchedToNetworkLeavingNetwork(home.get(), away.get());
        // Each work item saves the child and then posts the file write to
        // the root's queue: after these two waits both are in the file.
        store->childMOC->performAndWait([] {});
        store->rootMOC->performAndWait([] {});
        std::printf("saved %ld\n", n);
        std::fflush(stdout);
    }
}
