#include "platform/bangleregistry/bangleregistry.h"

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::bangleregistry {

namespace {

std::filesystem::path registryFile() { return paths::resolve("Library/BangleRegistry/registry.plist"); }

prim::Ref<prim::Dictionary> readRegistry() {
    auto r = prim::readPlistFile(registryFile());
    if (!r) return prim::Dictionary::make();
    auto d = prim::cast<prim::Dictionary>(r.value());
    return d ? d : prim::Dictionary::make();
}

bool writeRegistry(const prim::Dictionary& d) {
    const auto file = registryFile();
    if (!paths::ensureDirectory(file.parent_path())) return false;
    return prim::writePlistFile(file, d, prim::PlistFormat::Binary, 0644).ok();
}

} // namespace

std::optional<Pairing> copyPairing() {
    auto d = readRegistry();
    auto local = d->getString("localDevice");
    auto paired = d->getString("pairedDevice");
    auto hub = d->getString("hub");
    if (!local || !paired || !hub || local->empty() || paired->empty() || hub->empty()) return std::nullopt;
    return Pairing{*local, *paired, *hub};
}

bool pair(const Pairing& pairing) {
    if (pairing.localDevice.empty() || pairing.pairedDevice.empty() || pairing.hub.empty()) return false;
    auto d = readRegistry();
    d->set("localDevice", pairing.localDevice);
    d->set("pairedDevice", pairing.pairedDevice);
    d->set("hub", pairing.hub.string());
    if (!writeRegistry(*d)) return false;
    notify::post(kDeviceDidPairNotification);
    return true;
}

bool unpair() {
    auto d = readRegistry();
    d->remove("localDevice");
    d->remove("pairedDevice");
    d->remove("hub");
    return writeRegistry(*d);
}

bool setCompatibilityState(uint16_t state) {
    auto d = readRegistry();
    d->set("compatibilityState", state);
    if (!writeRegistry(*d)) return false;
    notify::post(kCompatibilityStateChangedNotification);
    return true;
}

BRPairedDeviceRegistry& BRPairedDeviceRegistry::sharedInstance() {
    static BRPairedDeviceRegistry* registry = new BRPairedDeviceRegistry;
    return *registry;
}

BRPairedDeviceRegistry::BRPairedDeviceRegistry() {
    static auto queue = dispatch::Queue::create("com.corvex.bangleregistry.state");
    notify::registerDispatch(kCompatibilityStateChangedNotification, &token_, queue, [this](int) {
        auto info = prim::dict({{BRPairedDeviceRegistryCompatibilityStateKey, compatibilityState()}});
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            BRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, this, info);
    });
}

uint16_t BRPairedDeviceRegistry::compatibilityState() const {
    auto v = readRegistry()->getInt("compatibilityState");
    return v ? static_cast<uint16_t>(*v) : 0;
}

} // namespace tessel::bangleregistry
