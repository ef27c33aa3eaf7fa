// What the key and Weave pairing tests share: neighbours that record what
// the profile and the key manager hand the LE managers, the companion, the
// pairing manager and the stack's Weave pairing module (key bytes as hex,
// so that a case can compare them), and the hex of key bytes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_key_neighbours.h"
#include "bluetooth/server/devices/device.h"

namespace kelp::accessory_testing {

inline std::string keyHex(const uint8_t* bytes, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}
template <typename T>
std::string keyHex(const T& bytes) {
    return keyHex(bytes.data(), bytes.size());
}

class TestNeighbours : public AccessoryKeyNeighbours {
public:
    AccessoryKey getPeerKey(const AccessoryLeAddress& a) override { return lookup(peerKeys, a); }
    void setPeerKey(const AccessoryLeAddress& a, const AccessoryKey& key) override {
        std::lock_guard<std::mutex> g(mu);
        peerKeys[a] = key;
        events.push_back("peer key " + keyHex(key));
    }
    void removePeerKey(const AccessoryLeAddress& a) override {
        std::lock_guard<std::mutex> g(mu);
        peerKeys.erase(a);
        events.push_back("remove peer key");
    }
    AccessoryKey getIrkCacheEntry(const AccessoryLeAddress& a) override { return lookup(irks, a); }
    void updateIrkCacheEntry(const AccessoryLeAddress& a, const AccessoryKey& irk) override {
        std::lock_guard<std::mutex> g(mu);
        irks[a] = irk;
        events.push_back("irk " + keyHex(irk));
    }
    void removeIrkCacheEntry(const AccessoryLeAddress& a) override {
        std::lock_guard<std::mutex> g(mu);
        irks.erase(a);
        events.push_back("remove irk");
    }
    // The peer's first six bytes as a public address.
    uint64_t leAddressOfPeer(const std::array<uint8_t, 16>& peer) override {
        uint64_t out = 0;
        for (size_t i = 0; i < 6; ++i) out = out << 8 | peer[i];
        return out;
    }
    void sendClassicPairStateRequest(const BdAddr& device) override { record("pair state request " + keyHex(device)); }
    void sendStoreClassicLinkKeyRequest(const BdAddr& device, const std::string& name,
                                        const AccessoryKey& key) override {
        record("store link key " + keyHex(device) + " " + name + " " + keyHex(key));
    }
    void sendStoreClassicLinkKeyRequestExtended(const BdAddr& device, const std::string& name, const AccessoryKey& key,
                                                uint32_t services, uint32_t cod) override {
        record("store link key extended " + keyHex(device) + " " + name + " " + keyHex(key) + " " +
               std::to_string(services) + " " + std::to_string(cod));
    }
    bool localAddress(BdAddr* address) override {
        *address = local;
        return haveLocal;
    }
    uint32_t supportedServices(Device*) override { return services; }
    bool isAccessoryServiceAllowed() override { return allowed; }
    void addPairedDevice(Device*) override { record("add paired"); }
    bool isDevicePaired(Device*) override { return paired; }
    int32_t storeLinkKey(Device*, const AccessoryKey& key, uint32_t type, bool notify) override {
        record("link key " + keyHex(key) + " type " + std::to_string(type) + " notify " + std::to_string(notify));
        return 0;
    }
    void finishUnpair(Device*) override { record("finish unpair"); }
    void unpairDevice(Device* d) override { record("unpair " + keyHex(d->getAddress())); }
    void startIncomingPairing(Device* d) override { record("incoming pairing " + keyHex(d->getAddress())); }
    ZB_STATUS weaveInit() override {
        record("wp init");
        return ZB_OK;
    }
    ZB_STATUS weaveRegisterCallbacks(const ZB_WP_CALLBACKS* callbacks) override {
        record(std::string("wp callbacks ") + (callbacks && callbacks->pairingComplete ? "set" : "none"));
        return ZB_OK;
    }
    ZB_STATUS weaveSetHintTable(ZB_WP_HINT_ENTRY* entries, uint8_t count) override {
        std::lock_guard<std::mutex> g(mu);
        table.assign(entries, entries + count);
        events.push_back("wp table " + std::to_string(count));
        return ZB_OK;
    }
    ZB_STATUS weaveTerminate() override {
        record("wp terminate");
        return ZB_OK;
    }
    ZB_STATUS forceDisconnect(const BdAddr& address) override {
        record("disconnect " + keyHex(address));
        return ZB_OK;
    }
    int32_t randomBytes(uint8_t* bytes, size_t n) override {
        if (randomFails) return -1;
        for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(0xA0 + i);
        return 0;
    }

    void record(const std::string& e) {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(e);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // The key the random source gives, as the accessory and companion get it.
    static std::string randomKeyHex() {
        uint8_t k[16];
        for (size_t i = 0; i < 16; ++i) k[i] = uint8_t(0xA0 + i);
        return keyHex(k, 16);
    }

    std::mutex mu;
    std::vector<std::string> events;
    std::map<AccessoryLeAddress, AccessoryKey> peerKeys, irks;
    std::vector<ZB_WP_HINT_ENTRY> table;
    BdAddr local{0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
    bool haveLocal = true, allowed = true, randomFails = false, paired = true;
    uint32_t services = 0x80000 | 0x10;

private:
    AccessoryKey lookup(std::map<AccessoryLeAddress, AccessoryKey>& m, const AccessoryLeAddress& a) {
        std::lock_guard<std::mutex> g(mu);
        auto it = m.find(a);
        return it == m.end() ? AccessoryKey{} : it->second;
    }
};

// Installs the neighbours for the scope of a case.
class ScopedNeighbours {
public:
    explicit ScopedNeighbours(AccessoryKeyNeighbours* n) : previous_(SetAccessoryKeyNeighbours(n)) {}
    ~ScopedNeighbours() { SetAccessoryKeyNeighbours(previous_); }

private:
    AccessoryKeyNeighbours* previous_;
};

} // namespace kelp::accessory_testing
