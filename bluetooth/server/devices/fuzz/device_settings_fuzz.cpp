// Values of a device's settings dictionary as another process or an older
// build may have left them: any keys with any kinds of values load without
// harm, and what a paired device then flushes loads back the same.
//
// Input: byte 0 bit 0 says whether the device is paired; then entries of
// [key index][kind][length][length bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/fuzz/settings_fuzz_support.h"
#include "platform/prefs/prefs.h"

namespace {

namespace prim = tessel::prim;

// An input's key byte is reduced modulo the length of this table, so every byte names some key.
// Adding or moving a name changes which key a stored input reaches.
const char* const kKeys[] = {
    "Name", "UserNameKey", "DefaultName", "DeviceClass", "ServiceHandsfree", "ServiceA2DP", "ServiceGATT",
    "DeviceIdVendorSource", "DeviceIdVendor", "DeviceIdProduct", "DeviceIdVersion", "CorvexDevFeatures",
    "CorvexDevFeaturesVersion", "SdpCache", "SdpCacheSize", "SdpCacheVersion", "PhonebookSyncSettings",
    "PhonebookSyncGroup", "AllowScoForTBT", "LastAVRCPVersion", "EnableMAP", "WQlinkAssoc", "HIDDescriptorSize",
    "HIDDescriptor", "HIDVendorID", "HIDVendorIDSource", "HIDProductID", "HIDVersion", "LastSeenTime", "MicMode",
    "DoubleTapAction", "InEarDetection", "ListeningMode", "ColorInfo", "EncryptionKeySize", "LowSecurityStatus"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Turns one entry's payload into a value of the kind picked modulo 7, with no regard to the type
// the key normally holds, so that loads meet mismatched types.
prim::Ref<prim::Value> valueOf(uint8_t kind, const uint8_t* bytes, size_t n) {
    int64_t number = 0;
    // At most 8 bytes are used and the rest of the number stays 0, so short and empty payloads are
    // fine.
    std::memcpy(&number, bytes, std::min<size_t>(n, sizeof number));
    switch (kind % 7) {
    case 0: return prim::String::make(std::string(reinterpret_cast<const char*>(bytes), n));
    // Payloads of up to two bytes go through int16_t to make small negatives easy to reach: FF FF
    // gives -1, while a lone FF gives 255.
    case 1: return prim::Number::fromInt(n <= 2 ? static_cast<int64_t>(static_cast<int16_t>(number)) : number);
    case 2: return prim::Boolean::get(n != 0 && bytes[0] != 0);
    case 3: return prim::Data::make(bytes, n);
    // Dividing by 3 gives mostly fractions, such as 1 becoming 0.333, for keys read as integers.
    case 4: return prim::Number::fromDouble(static_cast<double>(number) / 3.0);
    case 5: return prim::Array::make();
    default: return prim::Dictionary::make();
    }
}

} // namespace

// The hooks and the domain are made once and kept across inputs, so the paired flag has to be set
// again on each run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static kelp::fuzz::SettingsFuzzHooks hooks;
    static tessel::prefs::DomainPtr domain = [] {
        kelp::SetDeviceHooks(&hooks);
        return kelp::DeviceSettings::preferences();
    }();
    if (size < 1) return 0;
    hooks.paired = (bytes[0] & 1) != 0;
    auto dictionary = prim::Dictionary::make();
    for (size_t at = 1; at + 3 <= size;) {
        const uint8_t key = bytes[at], kind = bytes[at + 1];
        // The length is cut to what is left, so a truncated last entry still counts: with size 6,
        // at 1 and a length byte of 200, n is 2.
        const size_t n = std::min<size_t>(bytes[at + 2], size - at - 3);
        dictionary->set(kKeys[key % kKeyCount], valueOf(kind, bytes + at + 3, n));
        at += 3 + n;
    }
    const kelp::BdAddr address = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const std::string key = "0A:0B:0C:0D:0E:0F";
    // A value the property list cannot hold (bad UTF-8) is what no store holds.
    if (!domain->setValue(key, dictionary)) return 0;

    auto first = std::make_unique<kelp::Device>(address);
    if (first->getPhonebookSyncGroups().size() != 1) std::abort();
    for (const auto& [mask, state] : first->getServiceMap())
        if (state > kelp::kServiceSupportSupported) std::abort();
    // The loaded mark and the presence of records have to agree, whatever mix of cache keys was
    // stored.
    if (first->hasSdpRecords() != (first->sdpCacheLoaded.load() == 1)) std::abort();
    first->flushSettings();

    auto second = std::make_unique<kelp::Device>(address);
    // An unpaired device goes through the same flush and reload, but only a paired one is held to
    // equal values.
    if (hooks.paired) {
        if (second->getName() != first->getName() || second->getDefaultName() != first->getDefaultName())
            std::abort();
        if (second->getServiceMap() != first->getServiceMap()) std::abort();
        uint32_t a = 0, b = 0;
        // When neither device has a cached class both numbers stay 0 and compare equal.
        if (first->getCachedClassOfDevice(&a) != second->getCachedClassOfDevice(&b) || a != b) std::abort();
    }
    (void)domain->removeValue(key);
    return 0;
}
