// The maker's status advertisement as any peer may send it: whatever the
// manufacturer data, with or without the peer's key, its decryption reads
// and writes only inside the data, keeps the length and leaves every byte
// outside the encrypted block as it came.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"

namespace {

struct QuietEnvironment : kelp::LeObserver::Environment {
    void post(std::function<void()> work) override { work(); }
    void sync(const std::function<void()>& work) override { work(); }
    std::string updateAccessoryDevice(const std::array<uint8_t, 6>&, uint8_t) override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // First byte: bit 0 set gives the peer its key; then the 16-byte key;
    // then the manufacturer data.
    if (size < 17) return 0;
    static QuietEnvironment env;
    static kelp::LeDeviceManager devices(std::make_unique<kelp::LeDeviceCacheProxy>(
        std::make_unique<kelp::LeDeviceCache>(kelp::LeDeviceCacheLocations::under("/nonexistent"))));
    static kelp::LeObserver observer(&env, &devices);
    const uint64_t address = 0x00'A1B2'C3D4'E5F6ull;
    std::array<uint8_t, 16> key;
    std::memcpy(key.data(), bytes + 1, 16);
    if (bytes[0] & 1)
        observer.setPeerKey(kelp::LeStackAddressFrom(address), key);
    else
        observer.removePeerKey(kelp::LeStackAddressFrom(address));

    const uint8_t* data = bytes + 17;
    const size_t length = size - 17;
    auto record = kelp::LeAdvertisementData::create();
    record->manufacturerData = kelp::ByteBuffer::create(data, length);
    observer.decryptManufacturerData(address, kelp::LeDeviceUuid{1}, *record);
    const kelp::RefPtr<kelp::ByteBuffer>& out = record->manufacturerData;
    if (kelp::ByteBuffer::length(out) != length) std::abort();
    for (size_t i = 0; i < length; ++i)
        if ((i < 13 || i > 28) && out->data()[i] != data[i]) std::abort();
    return 0;
}
