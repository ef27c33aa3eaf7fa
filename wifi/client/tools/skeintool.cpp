// skeintool: a small client of skeind for trying the Wi-Fi routines by hand.
//   skeintool devices                 the interfaces skeind has
//   skeintool scan [IF]               scan IF (default en0) and list the networks
//   skeintool join SSID [PASSWORD]    scan, then join SSID on en0
//   skeintool current                 the current network of en0
//   skeintool leave                   leave the current network of en0
// Needs the "com.corvex.wifi.manager-access" entitlement for its path in the
// root's entitlement policy (./run.sh writes one). Exit status 0 on success.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "wifi/client/skein_client.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kScanResult = 96961;
constexpr int32_t kAssociationResult = 96962;

int usage() {
    std::fprintf(stderr, "usage: skeintool devices | scan [IF] | join SSID [PASSWORD] | current | leave\n");
    return 2;
}

// The callbacks of the session, in order of arrival; delivered on this
// thread's run loop while awaitCallback runs it.
std::vector<skein::Callback> g_received;

// Waits for the next callback of `id` not seen yet.
std::optional<skein::Callback> awaitCallback(skein::Client&, int32_t id) {
    static size_t seen = 0;
    std::optional<skein::Callback> got;
    tessel::runloop::RunLoop::current().runUntil(
        [&] {
            for (; seen < g_received.size(); ++seen)
                if (g_received[seen].id == id) {
                    got = g_received[seen++];
                    return true;
                }
            return false;
        },
        30s);
    return got;
}

prim::Ref<prim::Array> scan(skein::Client& client, const std::string& ifName) {
    auto reply = client.deviceScanAsync(ifName, *prim::dict({{"SCAN_MAXAGE", 0}}));
    if (!reply.ok() || reply.result() != 0) {
        std::fprintf(stderr, "scan refused: %d\n", reply.ok() ? reply.result() : int(reply.kr));
        return nullptr;
    }
    auto cb = awaitCallback(client, kScanResult);
    if (!cb || cb->integers.empty() || cb->integers.back() != 0) {
        std::fprintf(stderr, "scan failed: %d\n", cb && !cb->integers.empty() ? cb->integers.back() : -1);
        return nullptr;
    }
    return cb->objects.size() > 1 ? prim::cast<prim::Array>(cb->objects[1]) : prim::Array::make();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    skein::OpenStatus status;
    auto client = skein::Client::open(0, &status);
    if (!client) {
        std::fprintf(stderr, "skeind refused the session (kr %d, result %d)\n", int(status.kr), int(status.result));
        return 1;
    }
    client->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                              [](const skein::Callback& cb) { g_received.push_back(cb); });
    // The device routines resolve names through the session's interface map.
    auto devices = client->copyDevices().as<prim::Array>();
    if (command == "devices") {
        for (const auto& d : devices ? *devices : *prim::Array::make())
            if (auto entry = prim::cast<prim::Dictionary>(d))
                std::printf("%s role %lld\n", entry->getString("VIRT_IF_NAME").value_or("?").c_str(),
                            static_cast<long long>(entry->getInt("VIRT_IF_ROLE").value_or(0)));
        return 0;
    }
    if (command == "scan") {
        auto networks = scan(*client, argc > 2 ? argv[2] : "en0");
        if (!networks) return 1;
        for (const auto& n : *networks)
            if (auto d = prim::cast<prim::Dictionary>(n))
                std::printf("%-32s %s rssi %lld channel %lld\n", d->getString("SSID_STR").value_or("").c_str(),
                            d->getString("BSSID").value_or("").c_str(),
                            static_cast<long long>(d->getInt("RSSI").value_or(0)),
                            static_cast<long long>(d->getInt("CHANNEL").value_or(0)));
        return 0;
    }
    if (command == "join" && argc >= 3) {
        auto networks = scan(*client, "en0");
        if (!networks) return 1;
        prim::Ref<prim::Dictionary> target;
        for (const auto& n : *networks)
            if (auto d = prim::cast<prim::Dictionary>(n); d && d->getString("SSID_STR") == std::string(argv[2]))
                target = prim::cast<prim::Dictionary>(prim::deepCopy(d));
        if (!target) {
            std::fprintf(stderr, "%s is not in range\n", argv[2]);
            return 1;
        }
        if (argc > 3) target->set("WiFiNetworkPasswordString", std::string(argv[3]));
        auto reply = client->deviceAssocAsync("en0", *target);
        if (!reply.ok()) return 1;
        auto cb = awaitCallback(*client, kAssociationResult);
        const int32_t code = cb && !cb->integers.empty() ? cb->integers.back() : -1;
        std::printf("join %s: %s (%d)\n", argv[2], code == 0 ? "joined" : "failed", code);
        return code == 0 ? 0 : 1;
    }
    if (command == "current") {
        auto current = client->deviceCopyCurrentNetwork("en0").as<prim::Dictionary>();
        if (!current) {
            std::printf("not associated\n");
            return 1;
        }
        std::printf("%s ShareableStatus %lld\n", current->getString("SSID_STR").value_or("").c_str(),
                    static_cast<long long>(current->getInt("ShareableStatus").value_or(0)));
        return 0;
    }
    if (command == "leave") return client->deviceDisassociate("en0").ok() ? 0 : 1;
    return usage();
}
