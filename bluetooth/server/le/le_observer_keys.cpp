// The peers' keys of the maker's status advertisements and their
// decryption. Keys and decrypted bytes are never logged.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
// Holds one 16-byte key per peer address in peerKeys_ and uses it to replace the encrypted block
// of a status advertisement with plain bytes inside the advertisement record. loadPeerKeys fills
// the list from env_ through setPeerKey, and decryptManufacturerData looks the sender up with
// getPeerKey, so the block of a peer without a key stays encrypted. The methods take no lock
// themselves, so callers must keep changes to the list apart from other calls.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Observer");

// The status advertisement: company identifier, type 7, then at offset 4
// the format 1; the colour at 11 (in the clear) and the encrypted block at
// 13 to 28.
constexpr size_t kStatusMinLength = 29;
constexpr uint8_t kStatusType = 0x07;
constexpr uint8_t kStatusFormat = 1;
constexpr size_t kStatusColourOffset = 11;
constexpr size_t kStatusBlockOffset = 13;
constexpr size_t kBlock = 16;

std::string addressText(const LeStackAddress& address) {
    return ByteBuffer::toHexString(ByteBuffer::create(address.data(), address.size()));
}
} // namespace

LeStackAddress LeStackAddressFrom(uint64_t typedAddress) {
    LeStackAddress out{};
    // Bits 48 to 55 become byte 0, the type; the six address bytes follow, highest first.
    // 0x01AABBCCDDEEFF gives 01 AA BB CC DD EE FF.
    out[0] = uint8_t(typedAddress >> 48);
    for (int i = 1; i <= 6; ++i) out[i] = uint8_t(typedAddress >> (8 * (6 - i)));
    return out;
}

void LeObserver::setPeerKey(const LeStackAddress& address, const std::array<uint8_t, 16>& key) {
    for (LePeerKey& entry : peerKeys_) {
        if (entry.address != address) continue;
        // A known address gets its key replaced in place, so the list holds at most one entry per
        // address.
        entry.key = key;
        return;
    }
    peerKeys_.push_back({address, key});
}

void LeObserver::removePeerKey(const LeStackAddress& address) {
    auto it = std::find_if(peerKeys_.begin(), peerKeys_.end(),
                           [&](const LePeerKey& entry) { return entry.address == address; });
    if (it == peerKeys_.end()) return;
    // The wipe comes before the erase, which invalidates the iterator.
    OPENSSL_cleanse(it->key.data(), it->key.size());
    peerKeys_.erase(it);
}

bool LeObserver::getPeerKey(const LeStackAddress& address, std::array<uint8_t, 16>* key) const {
    for (const LePeerKey& entry : peerKeys_) {
        if (entry.address != address) continue;
        // A null key asks only whether the address has one.
        if (key != nullptr) *key = entry.key;
        return true;
    }
    return false;
}

void LeObserver::loadPeerKeys() {
    std::vector<LePeerKey> keys = env_->readPeerKeys();
    for (LePeerKey& entry : keys) {
        setPeerKey(entry.address, entry.key);
        // setPeerKey has stored its own copy; this one would otherwise stay in memory freed with
        // the vector.
        OPENSSL_cleanse(entry.key.data(), entry.key.size());
    }
}

void LeObserver::decryptManufacturerData(uint64_t address, const LeDeviceUuid& device, LeAdvertisementData& record) {
    const RefPtr<ByteBuffer>& mfg = record.manufacturerData;
    const size_t n = ByteBuffer::length(mfg);
    // The length test runs first, so the bytes read after it exist. It also covers the block: 13 +
    // 16 = 29.
    if (n < kStatusMinLength || !BeginsWithCorvexCompanyId(mfg) || mfg->data()[2] != kStatusType ||
        mfg->data()[4] != kStatusFormat)
        return;
    const LeStackAddress peer = LeStackAddressFrom(address);
    std::vector<uint8_t> copy(mfg->data(), mfg->data() + n);
    std::array<uint8_t, 16> key{};
    if (getPeerKey(peer, &key)) {
        kLog.debug("Found encryption Key for device %{private}s", addressText(peer));
        std::array<uint8_t, 6> classic{};
        // Drops the type byte: 01 AA BB CC DD EE FF becomes AA BB CC DD EE FF.
        std::copy(peer.begin() + 1, peer.end(), classic.begin());
        uint8_t plain[kBlock];
        const ZB_STATUS status = ZB_AES128_DecryptBlock(key.data(), key.size(), copy.data() + kStatusBlockOffset, plain);
        OPENSSL_cleanse(key.data(), key.size());
        if (status == 0)
            std::memcpy(copy.data() + kStatusBlockOffset, plain, kBlock);
        else
            kLog.error("Failed to decrypt the status advertisement of %{private}s: %d", addressText(peer), int(status));
        OPENSSL_cleanse(plain, sizeof plain);
        // Runs even when decryption failed, because the colour byte lies outside the encrypted
        // block.
        const std::string name = env_->updateAccessoryDevice(classic, copy[kStatusColourOffset]);
        if (record.localName.empty() && !name.empty()) {
            devices_->setName(device, name, 1);
            kLog.debug("Set name for device %{private}s", addressText(peer));
        }
    } else {
        kLog.debug("No encryption key for the device %{private}s", addressText(peer));
    }
    // The record gets a new buffer, so other holders of the old one see its bytes unchanged.
    // Because mfg refers to this field, it names the new buffer from here on.
    record.manufacturerData = ByteBuffer::create(copy.data(), copy.size());
    OPENSSL_cleanse(copy.data(), copy.size());
}

} // namespace kelp
