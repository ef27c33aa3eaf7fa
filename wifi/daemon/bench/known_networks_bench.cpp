// Loading 5,000 known networks: the manager reads "List of known networks"
// from the Wi-Fi preference file (the file changed since the last load, as
// at start-up, so it is read and parsed again) and builds the restricted,
// adjusted and priority lists the device managers are given; beside a
// plain libplist parse of the same file, read from disk the same way. And
// what the daemon holds resident for those 5,000 networks once loaded,
// beside the size of their preference file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <string>
#include <vector>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "platform/testing/bench_memory.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"

namespace prim = tessel::prim;
using tessel::netstate::Preferences;

namespace {

constexpr size_t kKnownNetworks = 5000;
constexpr const char* kFile = "com.corvex.wifi.plist";

// A record as a joined WPA2 network leaves it: identity, security, join
// history and the access points seen.
prim::Ref<prim::Dictionary> knownNetwork(size_t i) {
    const std::string ssid = "Network-" + std::to_string(i);
    const double joined = 7.0e8 + static_cast<double>(i) * 60;
    auto bss = prim::Array::make();
    for (int k = 0; k < 2; ++k)
        bss->append(prim::dict({{"BSSID", "2:11:22:" + std::to_string(i % 256) + ":" + std::to_string(k) + ":1"},
                                {"CHANNEL", k ? 36 : 6},
                                {"CHANNEL_FLAGS", k ? 16 : 8},
                                {"lastRoamed", prim::date(joined - k * 3600)}}));
    return prim::dict({
        {"SSID_STR", ssid},
        {"SSID", prim::bytes(std::string_view(ssid))},
        {"AP_MODE", 2},
        {"CHANNEL", 36},
        {"BSSID", "2:11:22:" + std::to_string(i % 256) + ":0:1"},
        {"RSN_IE", prim::dict({{"IE_KEY_RSN_VERSION", 1},
                               {"IE_KEY_RSN_MCIPHER", 4},
                               {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                               {"IE_KEY_RSN_AUTHSELS", prim::array({2})}})},
        {"enabled", true},
        {"lastJoined", prim::date(joined)},
        {"lastAutoJoined", prim::date(joined + 30)},
        {"addedAt", prim::date(joined - 86400)},
        {"networkUsage", 12.5},
        {"NetworkOriginator", "User"},
        {"WiFiNetworkAttributeIsPersonalHotspot", false},
        {"networkKnownBSSListKey", bss},
    });
}

// The preference file, written once through a preferences session as the
// daemon writes it.
const std::string& preferenceFile() {
    static const std::string path = [] {
        auto session = Preferences::create("known_networks_bench", kFile);
        auto list = prim::Array::make();
        for (size_t i = 0; i < kKnownNetworks; ++i) list->append(knownNetwork(i));
        if (!session || !session->lock(true) || !session->setValue("List of known networks", list) ||
            !session->commitChanges() || !session->unlock())
            return std::string();
        return session->path().string();
    }();
    return path;
}

// Gives the file a new modification time: every reader finds it changed.
void touch(const std::string& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

std::vector<char> readAll(const std::string& path) {
    std::vector<char> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

void BM_LoadKnownNetworks5000(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    const std::string& path = preferenceFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the preference file");
        return;
    }
    auto manager = prim::Ref<WiFiManager>::adopt(new WiFiManager);
    manager->wifiPreferences = Preferences::create("com.corvex.wifi.manager", kFile);
    manager->expiredNetworks = prim::Array::make();
    for (auto _ : state) {
        state.PauseTiming();
        touch(path);
        state.ResumeTiming();
        manager->knownNetworks = nullptr; // the cache is dropped, as a flush does
        prim::Array* networks = WiFiManagerGetKnownNetworksCache(manager.get());
        if (!networks || networks->size() != kKnownNetworks || !manager->adjustedKnownNetworks ||
            manager->adjustedKnownNetworks->size() != kKnownNetworks) {
            state.SkipWithError("the known networks were not loaded");
            return;
        }
        benchmark::DoNotOptimize(manager->priorityNetworks.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kKnownNetworks));
}
BENCHMARK(BM_LoadKnownNetworks5000)->Unit(benchmark::kMillisecond);

void BM_LoadKnownNetworks5000_Baseline(benchmark::State& state) {
    const std::string& path = preferenceFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the preference file");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        touch(path);
        state.ResumeTiming();
        const std::vector<char> bytes = readAll(path);
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        plist_t list = root ? plist_dict_get_item(root, "List of known networks") : nullptr;
        if (!list || plist_array_get_size(list) != kKnownNetworks) {
            if (root) plist_free(root);
            state.SkipWithError("the file was not parsed");
            return;
        }
        benchmark::DoNotOptimize(list);
        plist_free(root);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kKnownNetworks));
}
BENCHMARK(BM_LoadKnownNetworks5000_Baseline)->Unit(benchmark::kMillisecond);

// The manager's lists of 5,000 networks, as skeind keeps them after start-up:
// the growth of the resident set from before the load to after it (with
// the file's bytes and the parse's temporaries freed), beside the file.
void BM_KnownNetworks5000Resident(benchmark::State& state) {
    const std::string& path = preferenceFile();
    if (path.empty()) {
        state.SkipWithError("cannot write the preference file");
        return;
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    double growth = 0;
    for (auto _ : state) {
        touch(path);
        const double before = tessel::bench::residentBytes();
        auto manager = prim::Ref<WiFiManager>::adopt(new WiFiManager);
        manager->wifiPreferences = Preferences::create("com.corvex.wifi.manager", kFile);
        manager->expiredNetworks = prim::Array::make();
        prim::Array* networks = WiFiManagerGetKnownNetworksCache(manager.get());
        if (!networks || networks->size() != kKnownNetworks) {
            state.SkipWithError("the known networks were not loaded");
            return;
        }
        growth = tessel::bench::residentBytes() - before;
        benchmark::DoNotOptimize(manager->priorityNetworks.get());
    }
    tessel::bench::reportResident(state, growth, double(st.st_size), "goal <= 3x");
}
BENCHMARK(BM_KnownNetworks5000Resident)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
