#include "wifi/diagd/status/skein_link.h"

#include <memory>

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
    auto names = devices.as<prim::Array>();
    if (!names || !names->contains(*prim::str(interfaceName))) return nullptr;
    return client;
}

} // namespace

prim::Ref<prim::Dictionary> SkeinLink::copyCurrentNetwork(const std::string& interfaceName) const {
    auto client = clientForDevice(interfaceName);
    if (!client) return nullptr;
    auto reply = client->deviceCopyCurrentNetwork(interfaceName);
    if (!reply.ok()) return nullptr;
    auto record = reply.as<prim::Dictionary>();
    return record && !record->empty() ? record : nullptr;
}

bool SkeinLink::disassociate(const std::string& interfaceName) const {
    auto client = clientForDevice(interfaceName);
    if (!client) return false;
    client->deviceDisassociate(interfaceName);
    return true;
}

} // namespace brisance::status
