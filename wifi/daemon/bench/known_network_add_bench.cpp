// Adding a known network as a user's join does (WiFiManagerAddNetwork, the
// add acknowledged once it is on disk: in the preference file or the
// journal beside it), at two list sizes:
//   BM_AddKnownNetworkFirst: the first network of a new device, the file's
//     list empty before each add;
//   BM_AddKnownNetwork5000: the 5,000th, the file holding 4,999 networks
//     before the first add (each later add makes the list one longer; the
//     journal's folds into the file fall among the timed adds).
// An add should cost about the same whatever the list holds.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using tessel::netstate::Preferences;

namespace {

constexpr const char* kFile = "com.corvex.wifi.plist";
constexpr const char* kListKey = "List of known networks";

prim::Ref<prim::Dictionary> record(const std::string& ssid) {
    return prim::dict({
        {"SSID_STR", ssid},
        {"SSID", prim::bytes(std::string_view(ssid))},
        {"AP_MODE", 2},
        {"CHANNEL", 36},
        {"RSN_IE", prim::dict({{"IE_KEY_RSN_VERSION", 1},
                               {"IE_KEY_RSN_MCIPHER", 4},
                               {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                               {"IE_KEY_RSN_AUTHSELS", prim::array({2})}})},
        {"NetworkOriginator", "User"},
    });
}

// The file's list: `count` networks, written as another writer would.
bool seed(size_t count) {
    auto session = Preferences::create("known_network_add_bench", kFile);
    auto list = prim::Array::make();
    for (size_t i = 0; i < count; ++i) list->append(record("Known-" + std::to_string(i)));
    return session && session->lock(true) && session->setValue(kListKey, list) && session->commitChanges() &&
           session->unlock();
}

prim::Ref<WiFiManager> makeManager() {
    auto manager = prim::Ref<WiFiManager>::adopt(new WiFiManager);
    manager->wifiPreferences = Preferences::create("com.corvex.wifi.manager", kFile);
    manager->networkPreferences = Preferences::create("com.corvex.wifi.manager");
    manager->expiredNetworks = prim::Array::make();
    // As the daemon's start does: settings the file lacks are written once
    // here, not by the first add; a journal an earlier run left joins the file.
    __WiFiManagerPreferencesCallback(manager->wifiPreferences.get(), tessel::netstate::kPreferencesNotificationApply,
                                     manager.get());
    (void)manager->wifiPreferences->foldJournal();
    return manager;
}

bool add(WiFiManager* manager, const std::string& ssid) {
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record(ssid).get()));
    return network && WiFiManagerAddNetwork(manager, network.get(), 1) == 1;
}

void BM_AddKnownNetworkFirst(benchmark::State& state) {
    auto manager = makeManager();
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool seeded = seed(0);
        manager->knownNetworks = nullptr;
        state.ResumeTiming();
        if (!seeded || !add(manager.get(), "Added-" + std::to_string(n++))) {
            state.SkipWithError("the network was not added");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AddKnownNetworkFirst)->Unit(benchmark::kMillisecond);

void BM_AddKnownNetwork5000(benchmark::State& state) {
    state.SetLabel("vs BM_AddKnownNetworkFirst; goal <= 1.5x");
    if (!seed(4999)) {
        state.SkipWithError("cannot write the preference file");
        return;
    }
    auto manager = makeManager();
    size_t n = 0;
    for (auto _ : state) {
        if (!add(manager.get(), "Added-" + std::to_string(n++))) {
            state.SkipWithError("the network was not added");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AddKnownNetwork5000)->Unit(benchmark::kMillisecond);

} // namespace
