// Least bodies: one process-wide object each, a paired list and a
// connectable wish that the pairing subsystem will drive.
#include "bluetooth/server/pairing/pairing.h"

#include <algorithm>

namespace kelp {

namespace {

void noHandler(void) {}

// Until the pairing subsystem answers security requests, every slot is a
// no-op so that the stack's registration (which requires them) succeeds.
const ZB_SECMGR_ESE_HANDLERS kHandlers = {{noHandler, noHandler, noHandler, noHandler, noHandler,
                                           noHandler, noHandler, noHandler, noHandler, noHandler,
                                           noHandler, noHandler, noHandler, noHandler, noHandler}};

// Security levels: 2 (authenticated link) for everything until the device
// store gives per-device answers.
uint8_t deviceQuery(const uint8_t*) { return 2; }
uint8_t serviceQuery(const uint8_t*, uint32_t) { return 2; }
const ZB_SECMGR_SECURITY_DB kDatabase = {deviceQuery, serviceQuery};

} // namespace

PairingManager* PairingManager::instance() {
    static PairingManager* object = new PairingManager();
    return object;
}

void PairingManager::addListener(PairingListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void PairingManager::removeListener(PairingListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void PairingManager::getPairedDevices(std::vector<Device*>& out) {
    std::lock_guard<std::mutex> guard(lock_);
    out = paired_;
}

void PairingManager::setPairedDevices(std::vector<Device*> devices) {
    std::lock_guard<std::mutex> guard(lock_);
    paired_ = std::move(devices);
}

void PairingManager::notifyPairingCompleted(Device* device, uint32_t status) {
    std::vector<PairingListener*> copy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        copy = listeners_;
    }
    for (PairingListener* listener : copy) listener->pairingCompleted(device, status);
}

void PairingManager::notifyDeviceUnpaired(Device* device, uint32_t reason) {
    std::vector<PairingListener*> copy;
    {
        std::lock_guard<std::mutex> guard(lock_);
        copy = listeners_;
    }
    for (PairingListener* listener : copy) listener->deviceUnpaired(device, reason);
}

SecurityManager* SecurityManager::instance() {
    static SecurityManager* object = new SecurityManager();
    return object;
}

bool SecurityManager::wantsConnectable() {
    std::lock_guard<std::mutex> guard(lock_);
    return wantsConnectable_;
}

void SecurityManager::setWantsConnectable(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    wantsConnectable_ = on;
}

const ZB_SECMGR_ESE_HANDLERS* SecurityManager::getExternalSecurityHandlers() { return &kHandlers; }
const ZB_SECMGR_SECURITY_DB* SecurityManager::getSecurityDatabase() { return &kDatabase; }

KeyStore* KeyStore::instance() {
    static KeyStore* object = new KeyStore();
    return object;
}

bool KeyStore::consumeSandboxExtension(const std::string& path, const std::string& token) {
    if (token.empty() || path.empty()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return extensions_.emplace(token, path).second;
}

bool KeyStore::releaseSandboxExtension(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    return extensions_.erase(token) != 0;
}

bool KeyStore::hasSandboxExtension(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    return extensions_.count(token) != 0;
}

DeviceDatabase* DeviceDatabase::instance() {
    static DeviceDatabase* object = new DeviceDatabase();
    return object;
}

DeviceSettings* DeviceSettings::instance() {
    static DeviceSettings* object = new DeviceSettings();
    return object;
}

CloudPairingManager* CloudPairingManager::instance() {
    static CloudPairingManager* object = new CloudPairingManager();
    return object;
}

} // namespace kelp
