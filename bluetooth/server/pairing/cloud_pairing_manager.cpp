/*
 * Passes the daemon's calls on to one shared cloud pairing object, which does its work on its own
 * queue. Calls that need an answer or a finished dump wait for that queue; pushes and host name
 * changes are posted and return at once. Registration of paired devices runs on the calling thread
 * instead. Without a cloud pairing object each operation returns early and changes nothing.
 */
#include "bluetooth/server/pairing/cloud_pairing_manager.h"

#include "bluetooth/server/core/system_settings.h"
#include "platform/log/log.h"

namespace kelp {

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "CloudPairing");
} // namespace

CloudPairingManager* CloudPairingManager::instance() {
    static CloudPairingManager* manager = [] {
        auto* m = new CloudPairingManager(CloudPairingEnvironment::system());
        // The local name the exchanges carry follows the host name.
        if (m->cloudPairing_) SystemSettings::instance()->hostnameListeners.add(m);
        return m;
    }();
    return manager;
}

CloudPairingManager::CloudPairingManager(CloudPairingEnvironment environment)
    : cloudPairing_(CloudPairing::init(std::move(environment))) {}

CloudPairingManager::~CloudPairingManager() = default;

void CloudPairingManager::onQueue(const std::function<void()>& work) {
    if (!cloudPairing_) return;
    const auto& queue = cloudPairing_->queue();
    // A wait for the queue from work already on it would never end, so such work runs directly.
    if (queue->isCurrent())
        work();
    else
        queue->sync(work);
}

void CloudPairingManager::registerPairedDevices(const std::vector<std::pair<std::string, std::string>>& paired) {
    if (!cloudPairing_) return;
    const CloudPairingEnvironment& env = cloudPairing_->environment();
    if (env.isMultiUser && env.isMultiUser()) {
        kLog.notice("Disabling cloud pairing for multi-user mode");
        return;
    }
    std::vector<std::string> uuids, identifiers;
    for (const auto& [uuid, identifier] : paired) {
        uuids.push_back(uuid);
        identifiers.push_back(identifier);
    }
    cloudPairing_->registerWithCloudPairedDevicesIdentifiers(uuids, identifiers);
}

void CloudPairingManager::statedump() {
    onQueue([this] { (void)cloudPairing_->printDebug(); });
}

void CloudPairingManager::sendArkletPush() {
    if (!cloudPairing_) return;
    // The posted work holds its own reference to the pairing object, so it stays valid if the
    // manager goes first.
    cloudPairing_->queue()->async([pairing = cloudPairing_] { pairing->sendArkletPush(); });
}

bool CloudPairingManager::getAccountStatus() {
    // Stays false without cloud pairing, since onQueue then drops the work.
    bool status = false;
    onQueue([&] { status = cloudPairing_->getAccountStatus(); });
    return status;
}

void CloudPairingManager::hostnameChanged(std::string name) {
    if (!cloudPairing_) return;
    cloudPairing_->queue()->async([pairing = cloudPairing_, name] { pairing->hostnameChanged(name); });
}

} // namespace kelp
