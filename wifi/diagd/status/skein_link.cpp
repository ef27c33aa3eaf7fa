/*
 * Asks the Wi-Fi daemon for one interface's network, a disassociation or a scan, and for the known
 * networks, with a new client for each call. The calls about one interface go through a lookup
 * that returns a client only if the daemon lists that interface. A scan turns the calling thread's
 * run loop until the results arrive or the time is up.
 */
#include "wifi/diagd/status/skein_link.h"

#include <memory>

#include "platform/runloop/runloop.h"
#include "wifi/client/skein_client.h"

namespace brisance::status {

namespace {

namespace prim = tessel::prim;

// A client whose interface map knows `interfaceName`: the device of that
// interface, or null.
std::unique_ptr<skein::Client> clientForDevice(const std::string& interfaceName) {
    auto client = skein::Client::open(0, nullptr, 5000);
    if (!client) return nullptr;
    auto devices = client->copyDevices();
    if (!devices.ok()) return nullptr;
    // The daemon lists its devices as records of the interface name and role.
    auto list = devices.as<prim::Array>();
    if (!list) return nullptr;
    // Entries that are not dictionaries are passed over. The client that answered the lookup is
    // the one handed on, so the caller needs no second session.
    for (const auto& item : *list)
        if (auto device = prim::cast<prim::Dictionary>(item); device && device->getString("VIRT_IF_NAME") == interfaceName)
            return client;
    return nullptr;
}

} // namespace

prim::Ref<prim::Dictionary> SkeinLink::copyCurrentNetwork(const std::string& interfaceName) const {
    auto client = clientForDevice(interfaceName);
    if (!client) return nullptr;
    auto reply = client->deviceCopyCurrentNetwork(interfaceName);
    if (!reply.ok()) return nullptr;
    auto record = reply.as<prim::Dictionary>();
    // An empty record counts as no network.
    return record && !record->empty() ? record : nullptr;
}

prim::Ref<prim::Array> SkeinLink::copyKnownNetworks() const {
    auto client = skein::Client::open(0, nullptr, 5000);
    return client ? client->copyNetworks(false) : nullptr;
}

bool SkeinLink::disassociate(const std::string& interfaceName) const {
    auto client = clientForDevice(interfaceName);
    if (!client) return false;
    client->deviceDisassociate(interfaceName);
    return true;
}

prim::Ref<prim::Array> SkeinLink::scan(const std::string& interfaceName, const prim::Dictionary& parameters,
                                       std::chrono::milliseconds limit) const {
    static const tessel::runloop::Mode kScanMode = "brisanced";
    // The scan-result callback: interface, networks, status.
    constexpr int32_t kScanResultCallback = 96961;
    auto client = clientForDevice(interfaceName);
    if (!client) return nullptr;
    auto& loop = tessel::runloop::RunLoop::current();
    auto networks = prim::Array::make();
    bool finished = false;
    // Scheduled before the scan is started, so that its result finds the callback in place.
    client->scheduleCallbacks(
        loop,
        [&](const skein::Callback& cb) {
            if (cb.id != kScanResultCallback || cb.objects.size() < 2) return;
            auto name = prim::cast<prim::String>(cb.objects[0]);
            // Only a different name is turned away; a callback without a name string is accepted.
            if (name && name->value() != interfaceName) return;
            if (auto list = prim::cast<prim::Array>(cb.objects[1]))
                for (const auto& item : *list)
                    if (auto record = prim::cast<prim::Dictionary>(item)) networks->append(record);
            finished = true;
            loop.stop();
        },
        kScanMode);
    auto started = client->deviceScanAsync(interfaceName, parameters);
    if (!started.ok() || started.result() != 0) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The loop may return before the results are in, so the time left is worked out anew on each
    // turn: with a limit of 10 s, a return after 3 s leaves 7 s. A limit of zero still starts the
    // scan but returns an empty list at once.
    while (!finished) {
        auto left = std::chrono::duration_cast<tessel::runloop::Duration>(deadline - std::chrono::steady_clock::now());
        if (left <= tessel::runloop::Duration::zero()) break;
        loop.runInMode(kScanMode, left);
    }
    return networks;
}

} // namespace brisance::status
