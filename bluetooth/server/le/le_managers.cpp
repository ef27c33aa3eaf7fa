// Least LE managers: nothing advertises, connects or pairs, and no
// LE peer is held.
#include "bluetooth/server/le/le_managers.h"

#include "bluetooth/server/le/le_device.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"

#include <algorithm>
#include <random>
#include <cstdio>
#include <cstring>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLeLog("com.corvex.bluetooth", "Server.LE");
} // namespace

LeBroadcaster* LeBroadcaster::instance() {
    static LeBroadcaster* broadcaster = new LeBroadcaster();
    return broadcaster;
}

bool LeBroadcaster::isAdvertising() { return false; }

void LeBroadcaster::addListener(LeAdvertisingListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listeners_.push_back(listener);
    listeners_.shrink_to_fit();
}

void LeBroadcaster::removeListener(LeAdvertisingListener* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    listeners_.shrink_to_fit();
}

void LeBroadcaster::overrideLocalAddress(const LeAddress&) {}

bool LeBroadcaster::supportsMultipleAdvertising() {
    std::function<bool()> source;
    {
        std::lock_guard<std::mutex> guard(lock_);
        source = multipleAdvertising_;
    }
    return source ? source() : false;
}

void LeBroadcaster::setMultipleAdvertisingSource(std::function<bool()> source) {
    std::lock_guard<std::mutex> guard(lock_);
    multipleAdvertising_ = std::move(source);
}

LeSecurityManager* LeSecurityManager::instance() {
    static LeSecurityManager* manager = new LeSecurityManager();
    return manager;
}

bool LeSecurityManager::hasPendingPairing() { return false; }

void LeSecurityManager::reloadSyncedDevices() {}

bool LeSecurityManager::resolveAddress(const uint8_t*, uint8_t, LePeerId*) { return false; }

bool LeSecurityManager::isDevicePaired(const LePeerId&) { return false; }

void LeSecurityManager::ensureLeRootKeys() {
    std::lock_guard<std::mutex> lock(mu_);
    if (rootKeysHandedOver_) return;
    uint8_t identityRoot[16], encryptionRoot[16];
    if (ZB_RandomBytes(identityRoot, sizeof identityRoot) != 0 ||
        ZB_RandomBytes(encryptionRoot, sizeof encryptionRoot) != 0) {
        kLeLog.error("No random LE root keys: device UUIDs stay derived under the stack's default keys");
        return;
    }
    ZB_OS_SetIdentifierKeys(identityRoot, encryptionRoot);
    std::memset(identityRoot, 0, sizeof identityRoot);
    std::memset(encryptionRoot, 0, sizeof encryptionRoot);
    rootKeysHandedOver_ = true;
}

std::vector<LePeerId> LeSecurityManager::getPairedDevices() { return {}; }

bool LeSecurityManager::pairDevice(const LePeerId&, bool, bool) {
    if (!pairingNotReadyLogged_.exchange(true))
        kLeLog.error("LE pairing is not available yet: no LE link is held to pair on");
    return false;
}

void LeSecurityManager::unpairDevice(const LePeerId&) {}

void LeSecurityManager::respondToPairing(const LePeerId& device, bool accept, uint32_t passkey) {
    std::lock_guard<std::mutex> lock(mu_);
    responses_.push_back({device, accept, passkey, std::nullopt});
}

void LeSecurityManager::respondToOobPairing(const LePeerId& device, bool accept, const LeOobData& data) {
    std::lock_guard<std::mutex> lock(mu_);
    responses_.push_back({device, accept, 0, data});
}

std::vector<LePairingResponse> LeSecurityManager::pendingResponses() {
    std::lock_guard<std::mutex> lock(mu_);
    return responses_;
}

void LeSecurityManager::setOobEnabled(const std::optional<LePeerId>& device, bool enabled) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!device) {
        oobForAll_ = enabled;
        if (!enabled) oobDevices_.clear();
    } else if (enabled) {
        oobDevices_.insert(*device);
    } else {
        oobDevices_.erase(*device);
    }
}

bool LeSecurityManager::isOobEnabled(const LePeerId& device) {
    std::lock_guard<std::mutex> lock(mu_);
    return oobForAll_ || oobDevices_.count(device) != 0;
}

bool LeSecurityManager::generateOobData(const LePeerId&, LeOobData*) { return false; }

void LeSecurityManager::renewPrivateMode(uint16_t seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    privateModeTimeout_ = seconds;
}

uint16_t LeSecurityManager::privateModeTimeout() {
    std::lock_guard<std::mutex> lock(mu_);
    return privateModeTimeout_;
}

std::vector<uint8_t> LeOobData::serialize() const {
    std::vector<uint8_t> out;
    out.reserve(kSerializedSize);
    out.push_back('r');
    out.insert(out.end(), random.begin(), random.end());
    out.push_back('c');
    out.insert(out.end(), confirm.begin(), confirm.end());
    return out;
}

bool LeOobData::parse(const uint8_t* bytes, size_t length) {
    random = {};
    confirm = {};
    if (bytes == nullptr || length != kSerializedSize) {
        kLeLog.error("Ignoring serialized OOB data of invalid length %u", unsigned(length));
        return false;
    }
    bool haveRandom = false, haveConfirm = false;
    for (size_t block = 0; block < 2; ++block) {
        const uint8_t* b = bytes + block * 17;
        std::array<uint8_t, 16>* value = nullptr;
        if (b[0] == 'r' && !haveRandom) {
            value = &random;
            haveRandom = true;
        } else if (b[0] == 'c' && !haveConfirm) {
            value = &confirm;
            haveConfirm = true;
        }
        if (value == nullptr) {
            kLeLog.error("Ignoring serialized OOB data with unexpected tag 0x%02x", unsigned(b[0]));
            random = {};
            confirm = {};
            return false;
        }
        std::memcpy(value->data(), b + 1, 16);
    }
    return true;
}

bool LeAddressFromString(const std::string& text, LeAddress* address) {
    uint64_t packed = 0;
    if (!ParseLeAddressText(text, &packed)) return false;
    LeAddress out;
    for (size_t i = 0; i < 6; ++i) out.bytes[i] = uint8_t(packed >> (8 * (5 - i)));
    out.type = LeAddressType(packed);
    if (address) *address = out;
    return true;
}

} // namespace kelp
