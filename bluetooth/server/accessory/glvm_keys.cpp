// The accessory control profile's keys and easy pairing: the Weave keys
// sent at each connection, the keys the accessory sends back, the
// companion link, the easy pairing agents' delegate and the easy unpair.
// Key bytes are never logged: log lines carry key types and lengths.
#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_key_neighbours.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/accessory/glvm_keys.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

// The accessory feature that takes the cloud identity.
constexpr int kGlvmFeatureCloudIdentity = 19;
// From this companion version the link key request carries services and
// class of device.
constexpr uint8_t kCompanionExtendedLinkKeyVersion = 5;

template <typename T>
void wipe(T& bytes) {
    std::fill(std::begin(bytes), std::end(bytes), uint8_t(0));
}

bool isZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// The six address bytes of a typed LE address, first written first.
BdAddr addressBytes(uint64_t typedLeAddress) {
    BdAddr out{};
    LeAddressToBytes(typedLeAddress, out.data());
    return out;
}

std::string nameOf(const BdAddr& address) {
    Device* d = DeviceManager::instance()->getDevice(address, false);
    return d ? d->getName() : std::string();
}

} // namespace

// ---- The key copy

GlvmKeyBytes::~GlvmKeyBytes() { std::fill(begin(), end(), uint8_t(0)); }

GlvmKeyBytes GlvmCopyKeys(uint8_t count, const GLVM_KEY* keys) {
    GlvmKeyBytes copy;
    for (uint8_t i = 0; keys && i < count; ++i) {
        const GLVM_KEY& k = keys[i];
        const uint16_t length = k.bytes ? k.length : 0;
        copy.insert(copy.end(), {uint8_t(k.type), uint8_t(k.type >> 8), uint8_t(length), uint8_t(length >> 8)});
        if (length) copy.insert(copy.end(), k.bytes, k.bytes + length);
    }
    return copy;
}

bool GlvmReadKeys(const uint8_t* copy, size_t length, uint8_t count, std::vector<GlvmReceivedKey>* out) {
    out->clear();
    size_t at = 0;
    for (uint8_t i = 0; i < count; ++i) {
        if (!copy || length - at < 4) {
            out->clear();
            return false;
        }
        GlvmReceivedKey key;
        key.type = uint16_t(copy[at] | copy[at + 1] << 8);
        const size_t n = size_t(copy[at + 2] | copy[at + 3] << 8);
        at += 4;
        if (length - at < n) {
            out->clear();
            return false;
        }
        key.bytes.assign(copy + at, copy + at + n);
        at += n;
        out->push_back(std::move(key));
    }
    if (at != length) {
        out->clear();
        return false;
    }
    return true;
}

GlvmKeyVerdict GlvmClassifyKey(const GlvmReceivedKey& key) {
    switch (key.type) {
    case kGlvmKeyIrk:
    case kGlvmKeyEncryption:
        if (key.bytes.size() != kGlvmKeySize) return GlvmKeyVerdict::kWrongLength;
        if (isZero(key.bytes.data(), kGlvmKeySize)) return GlvmKeyVerdict::kInvalid;
        return key.type == kGlvmKeyIrk ? GlvmKeyVerdict::kIrk : GlvmKeyVerdict::kEncryptionKey;
    case kGlvmKeyRatchet:
        return key.bytes.size() == kGlvmRatchetSize ? GlvmKeyVerdict::kRatchet : GlvmKeyVerdict::kWrongLength;
    default: return GlvmKeyVerdict::kIgnored;
    }
}

uint32_t GlvmRatchetValue(const GlvmReceivedKey& key) {
    if (key.bytes.size() < kGlvmRatchetSize) return 0;
    return uint32_t(key.bytes[0]) | uint32_t(key.bytes[1]) << 8 | uint32_t(key.bytes[2]) << 16 |
           uint32_t(key.bytes[3]) << 24;
}

// ---- Weave keys to the accessory

void GLVMClient::sendWeaveKeys(Device* device) {
    if (!device) return;
    StackLockGuard stack;
    WeavePairingManager* weave = WeavePairingManager::instance();
    const uint8_t* address = device->getAddress().data();
    AccessoryKey accessoryKey{}, hint{}, cloudIrk{};
    BdAddr cloudAddress{};
    if (weave->getAccessoryKeys(device, &accessoryKey, &hint) == 0) {
        const bool paired = device->isPaired();
        kLog.debug("Updating weave keys to  %s, paired %d", device->description(), paired ? 1 : 0);
        GLVM_KEY keys[4] = {
            {kGlvmKeyAccessoryKey, uint16_t(kGlvmKeySize), accessoryKey.data()},
            {kGlvmKeyAccessoryHint, uint16_t(kGlvmKeySize), hint.data()},
            {kGlvmKeyCloudIrk, uint16_t(kGlvmKeySize), cloudIrk.data()},
            {kGlvmKeyCloudAddress, uint16_t(kGlvmCloudAddressSize), cloudAddress.data()},
        };
        uint8_t count = 2;
        if (paired && device->isFeatureSupported(kGlvmFeatureCloudIdentity) &&
            weave->getCloudIdentity(&cloudIrk, &cloudAddress) == 0) {
            std::reverse(cloudIrk.begin(), cloudIrk.end());
            count = 4;
        }
        if (const ZB_STATUS s = GLVM_CLIENT_SendKeyUpdate(address, count, keys); s != ZB_OK)
            kLog.error("Sending %d weave keys to %{private}s failed with status %d", count, device->description(), s);
    }
    (void)GLVM_CLIENT_SendKeyStatus(address, kGlvmKeyStatusSent);
    wipe(accessoryKey);
    wipe(hint);
    wipe(cloudIrk);
    wipe(cloudAddress);
}

// ---- Keys from the accessory

void GLVMClient::keyUpdateEvent(const BdAddr& address, uint8_t count, const std::vector<uint8_t>& copy) {
    MutexGuard guard(connectionsLock_);
    Device* device = DeviceManager::instance()->getDevice(address, false);
    if (!device || !connectionOf(device) || count == 0) return;
    std::vector<GlvmReceivedKey> keys;
    if (!GlvmReadKeys(copy.data(), copy.size(), count, &keys)) {
        // Only the sizes: the bytes are keys.
        kLog.error("Key update from %{private}s dropped: %d keys do not fit its %d bytes", device->description(),
                   count, int(copy.size()));
        return;
    }
    AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
    WeavePairingManager* weave = WeavePairingManager::instance();
    const AccessoryLeAddress le = PublicLeAddress(address);
    AccessoryKey peerKey = n.getPeerKey(le);
    AccessoryKey irk = n.getIrkCacheEntry(le);
    const std::string name = device->getName();
    for (const GlvmReceivedKey& k : keys) {
        kLog.debug("received Key update with keyType = %x, keyLength = %d  from device\"%s\" ", k.type,
                   int(k.bytes.size()), name);
        AccessoryKey key{};
        switch (GlvmClassifyKey(k)) {
        case GlvmKeyVerdict::kIrk: {
            std::memcpy(key.data(), k.bytes.data(), kGlvmKeySize);
            (void)weave->updateAccessoryIrk(device, key);
            if (key != irk) {
                n.updateIrkCacheEntry(le, key);
                const int32_t s = KeyStore::instance()->writeWeaveKey(address.data(), KeyStore::kWeaveIrk, key.data());
                if (s != 0)
                    kLog.error("Failed to store IRK to storage for device %{private}s with error %d",
                               device->description(), s);
                else
                    kLog.debug("Successfully stored IRK to storage for device %{private}s ", device->description());
                irk = key;
            }
            break;
        }
        case GlvmKeyVerdict::kEncryptionKey: {
            std::memcpy(key.data(), k.bytes.data(), kGlvmKeySize);
            (void)weave->updateEncryptionKey(device, key);
            if (key != peerKey) {
                n.setPeerKey(le, key);
                const int32_t s =
                    KeyStore::instance()->writeWeaveKey(address.data(), KeyStore::kWeaveEncKey, key.data());
                if (s != 0)
                    kLog.error("Failed to store encryption key to storage for device %{private}s with error %d",
                               device->description(), s);
                else
                    kLog.debug("Successfully stored encryption key to storage for device %{private}s ",
                               device->description());
                peerKey = key;
            }
            break;
        }
        case GlvmKeyVerdict::kRatchet: (void)weave->updateDeviceRachet(device, GlvmRatchetValue(k)); break;
        case GlvmKeyVerdict::kInvalid:
            if (k.type == kGlvmKeyIrk)
                kLog.error(" Received invalid IRK from %s", name);
            else
                kLog.error(" Received invalid Enc key from %s", name);
            break;
        case GlvmKeyVerdict::kWrongLength:
            kLog.error("Key of type %x with length %d from %s ignored", k.type, int(k.bytes.size()), name);
            break;
        case GlvmKeyVerdict::kIgnored: break;
        }
        wipe(key);
    }
    wipe(peerKey);
    wipe(irk);
}

// ---- The companion link

void GLVMClient::companionLinkConnected(const std::array<uint8_t, 16>& peer) {
    const uint64_t typed = GetAccessoryKeyNeighbours().leAddressOfPeer(peer);
    const BdAddr address = addressBytes(typed);
    uint8_t version = 0;
    {
        MutexGuard guard(connectionsLock_);
        companionAddress_ = address;
        companionLinkUp_ = true;
        int32_t status;
        {
            StackLockGuard stack;
            status = GetAccessoryHooks().companionPeerVersion(typed, &version);
        }
        if (status != 0) {
            kLog.error("CL get version failed with status %d", status);
            version = 0;
        }
        companionVersion_ = version;
    }
    kLog.notice("Brindle link connected with device \"%s\" with version %d ", BDAddrToString(address), version);
    startEasyPairAgents();
}

void GLVMClient::companionLinkDisconnected(const std::array<uint8_t, 16>& peer) {
    const uint64_t typed = GetAccessoryKeyNeighbours().leAddressOfPeer(peer);
    const BdAddr address = addressBytes(typed);
    const std::string text = LeAddressToString(typed);
    kLog.notice("brindle link disconnected with device \"%@\"", text.c_str());
    MutexGuard guard(connectionsLock_);
    if (address != companionAddress_) {
        kLog.error("Brindle link disconnect from \"%{public}@\" does not match connected brindle \"%s\"",
                   text.c_str(), BDAddrToString(companionAddress_));
        return;
    }
    companionLinkUp_ = false;
    companionVersion_ = 0;
    for (auto& c : connections_) {
        c->easyPairAgent.reset();
        StackLockGuard stack;
        GLVM_CLIENT_SendPairStatus(c->address().data(), companionAddress_.data(), kEasyPairPaired);
    }
}

void GLVMClient::startEasyPairAgent(GLVMConnection* connection) {
    if (!connection) return;
    MutexGuard guard(connectionsLock_);
    if (!connection->easyPairAgent)
        connection->easyPairAgent = std::make_unique<EasyPairAgent>(companionAddress_, connection->address(), this);
    kLog.notice("Starting easy pair agent for device \"%s\"", connection->device()->getName());
    connection->easyPairAgent->start();
}

void GLVMClient::startEasyPairAgents() {
    MutexGuard guard(connectionsLock_);
    for (auto& c : connections_) startEasyPairAgent(c.get());
}

// ---- The agents' delegate

void GLVMClient::sendPairStatusRequest(const BdAddr& target, const BdAddr& device) {
    MutexGuard guard(connectionsLock_);
    if (target != companionAddress_) {
        kLog.debug("sending pair status request to GLVM device \"%s\"", EasyPairAgent::displayName(target));
        StackLockGuard stack;
        GLVM_CLIENT_SendPairStatusRequest(target.data(), device.data());
        return;
    }
    kLog.debug("sending pair status request to brindle for device \"%s\"", EasyPairAgent::displayName(device));
    GetAccessoryKeyNeighbours().sendClassicPairStateRequest(device);
}

void GLVMClient::sendStoreLinkKeyRequest(const BdAddr& target, const BdAddr& device, const uint8_t* key,
                                         uint8_t length) {
    MutexGuard guard(connectionsLock_);
    if (target != companionAddress_) {
        kLog.debug("sending store link key request to GLVM device \"%s\"", EasyPairAgent::displayName(target));
        StackLockGuard stack;
        GLVM_CLIENT_SendLinkKeyRequest(target.data(), device.data(), length, key);
        return;
    }
    kLog.debug("sending store link key request to brindle link for device \"%s\" with version %d",
               BDAddrToString(device), companionVersion_);
    AccessoryKey k{};
    std::memcpy(k.data(), key, std::min<size_t>(length, k.size()));
    AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
    Device* d = DeviceManager::instance()->getDevice(device, false);
    const std::string name = d ? d->getName() : std::string();
    if (companionVersion_ < kCompanionExtendedLinkKeyVersion) {
        n.sendStoreClassicLinkKeyRequest(device, name, k);
    } else {
        uint32_t cod = 0;
        if (!d || !d->getCachedClassOfDevice(&cod)) cod = 0;
        n.sendStoreClassicLinkKeyRequestExtended(device, name, k, d ? n.supportedServices(d) : 0, cod);
    }
    wipe(k);
}

void GLVMClient::easyPairResult(const BdAddr& first, const BdAddr& second, uint8_t result) {
    if (result == kEasyPairResultFailed) {
        kLog.error("easy pair failed between devices \"%s\" and \"%s\"", BDAddrToString(first), BDAddrToString(second));
        return;
    }
    AccessoryHooks& hooks = GetAccessoryHooks();
    MutexGuard guard(connectionsLock_);
    const BdAddr accessory = first != companionAddress_ ? first : second;
    GLVMConnection* c = findConnectionByAddress(accessory.data());
    if (!c) return;
    Device* device = c->device();
    if (hooks.isPhonePlatform()) {
        sendCompanionSettingsLocked(device);
        hooks.sendNotifyPrimaryBudSide(accessory, c->primaryBudSide);
    }
    BdAddr local{};
    if (!GetAccessoryKeyNeighbours().localAddress(&local)) {
        kLog.error("easy pair with \"%s\": the local address is not known", BDAddrToString(accessory));
        return;
    }
    uint8_t hosts[2][6];
    const BdAddr& firstHost = hooks.isPhonePlatform() ? local : companionAddress_;
    const BdAddr& secondHost = hooks.isPhonePlatform() ? companionAddress_ : local;
    std::memcpy(hosts[0], firstHost.data(), 6);
    std::memcpy(hosts[1], secondHost.data(), 6);
    {
        StackLockGuard stack;
        GLVM_CLIENT_SendEasyPairDevices(accessory.data(), 2, hosts);
    }
    if (companionLinkUp_) {
        kLog.notice("Sending message to Phone/Watch to connect to %s", BDAddrToString(accessory));
        hooks.sendConnectClassicDevice(accessory, false);
    }
}

// ---- Answers

void GLVMClient::pairStatusEvent(const BdAddr& address, const BdAddr& other, uint8_t status) {
    kLog.notice("received triangle status response \"%{public}s\" from device \"%s\", for address \"%s\" ",
                status ? "paired" : "not paired", nameOf(address), BDAddrToString(other));
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = findConnectionByAddress(address.data());
    if (!c) return;
    c->pairStatus = status;
    if (c->unpairPending) {
        c->unpairPending = false;
        GetAccessoryKeyNeighbours().finishUnpair(c->device());
    } else if (c->easyPairAgent) {
        c->easyPairAgent->pairStatusResponse(address, other, status ? kEasyPairPaired : kEasyPairNotPaired);
    }
}

void GLVMClient::easyPairResponseEvent(const BdAddr& address, const BdAddr& other, uint8_t result) {
    kLog.notice("received easy pair response \"%{public}s\" from device \"%s\", for address \"%s\" ",
                result == 1 ? "Pair success" : "Pair failed", nameOf(address), BDAddrToString(other));
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = findConnectionByAddress(address.data());
    if (c && c->easyPairAgent) c->easyPairAgent->linkKeyStoreResult(address, other, result != 1);
}

void GLVMClient::companionPairStatusResponse(const BdAddr& device, uint8_t status) {
    MutexGuard guard(connectionsLock_);
    if (!companionLinkUp_) return;
    GLVMConnection* c = findConnectionByAddress(device.data());
    if (c && c->easyPairAgent) c->easyPairAgent->pairStatusResponse(companionAddress_, device, status);
}

void GLVMClient::companionLinkKeyStoreResult(const BdAddr& device, uint8_t result) {
    MutexGuard guard(connectionsLock_);
    if (!companionLinkUp_) return;
    GLVMConnection* c = findConnectionByAddress(device.data());
    if (c && c->easyPairAgent) c->easyPairAgent->linkKeyStoreResult(companionAddress_, device, result != 0);
}

// ---- Easy unpair

void GLVMClient::setUnpairByCompanion(bool byCompanion) {
    MutexGuard guard(connectionsLock_);
    unpairByCompanion_ = byCompanion;
}

int32_t GLVMClient::easyUnpair(Device* device) {
    if (!device) return 0;
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    kLog.notice("Easy unpair request for device %{private}s. Unpair request intiated %{public}s", device->description(),
                unpairByCompanion_ ? "by brindle device" : " locally");
    AccessoryKeyNeighbours& n = GetAccessoryKeyNeighbours();
    const AccessoryLeAddress le = PublicLeAddress(device->getAddress());
    n.removePeerKey(le);
    n.removeIrkCacheEntry(le);

    int32_t result = 0;
    bool companionStep = true;
    if (c) {
        BdAddr local{};
        if (n.localAddress(&local)) {
            StackLockGuard stack;
            const uint8_t* address = device->getAddress().data();
            // A link key request without a key: forget this host.
            GLVM_CLIENT_SendLinkKeyRequest(address, local.data(), 0, nullptr);
            if (!isZero(companionAddress_.data(), companionAddress_.size()))
                GLVM_CLIENT_SendLinkKeyRequest(address, companionAddress_.data(), 0, nullptr);
            c->unpairPending = true;
            GLVM_CLIENT_SendPairStatusRequest(address, local.data());
            result = 1;
        } else {
            // Without our own address the accessory cannot be asked; the
            // unpair does not wait for an answer that cannot come.
            kLog.error("Easy unpair of %{private}s: the local address is not known", device->description());
        }
    } else {
        companionStep = device->getServiceSupport(kServiceMaskGLVMService) == kServiceSupportSupported;
    }
    if (companionStep && companionLinkUp_ && !unpairByCompanion_) {
        kLog.notice("Sending Easy Unpair request to device %{private}s for device %{private}s with version %d",
                    BDAddrToString(companionAddress_), device->description(), companionVersion_);
        const AccessoryKey zero{};
        if (companionVersion_ < kCompanionExtendedLinkKeyVersion)
            n.sendStoreClassicLinkKeyRequest(device->getAddress(), device->getName(), zero);
        else
            n.sendStoreClassicLinkKeyRequestExtended(device->getAddress(), device->getName(), zero, 0, 0);
    }
    unpairByCompanion_ = false;
    return result;
}

bool GLVMClient::isSupportedOverCompanionLink(Device* device) {
    if (!device) return false;
    MutexGuard guard(connectionsLock_);
    return device->getServiceSupport(kServiceMaskGLVMService) == kServiceSupportSupported && companionLinkUp_;
}

int32_t GLVMClient::notifyCompanionToReconnect(Device* device) {
    if (!device) return 3;
    {
        MutexGuard guard(connectionsLock_);
        if (!companionLinkUp_) return 7;
    }
    GetAccessoryHooks().sendConnectClassicDevice(device->getAddress(), false);
    return 0;
}

} // namespace kelp
