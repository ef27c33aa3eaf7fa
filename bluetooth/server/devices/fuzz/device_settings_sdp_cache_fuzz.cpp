// A device's stored SDP cache as the settings hold it: version, size and
// stream in any combination. A load gives the device the whole table or
// nothing; a version-1 cache that does not read is wiped; what loads is
// flushed and loads back the same.
//
// Input: byte 0 picks the version (bits 0-1: absent, 0, 1, 2), whether the
// size matches the stream (bit 2 clear) or is taken from bytes 1-2 (bit 2
// set), and whether the device is the maker's (bit 3, so its records are
// written back); the stream follows (after bytes 1-2 when bit 2 is set).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/fuzz/settings_fuzz_support.h"
#include "platform/prefs/prefs.h"

namespace {

namespace prim = tessel::prim;

const auto encode = kelp::fuzz::EncodeSdpCacheOrAbort;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static kelp::fuzz::SettingsFuzzHooks hooks;
    static tessel::prefs::DomainPtr domain = [] {
        hooks.paired = true;
        kelp::SetDeviceHooks(&hooks);
        return kelp::DeviceSettings::preferences();
    }();
    if (size < 1 || size > kelp::kSdpCacheCapacity + 16) return 0;
    const uint8_t flags = bytes[0];
    size_t at = 1;
    int64_t storedSize = 0;
    if (flags & 4) {
        if (size < 3) return 0;
        storedSize = int64_t(bytes[1]) | (int64_t(bytes[2]) << 8);
        at = 3;
    } else {
        storedSize = int64_t(size - at);
    }
    const std::vector<uint8_t> stream(bytes + at, bytes + size);
    const int versionKind = flags & 3;

    auto dictionary = prim::Dictionary::make();
    if (versionKind != 0) dictionary->set("SdpCacheVersion", prim::Number::fromInt(versionKind - 1));
    dictionary->set("SdpCacheSize", prim::Number::fromInt(storedSize));
    dictionary->set("SdpCache", prim::Data::make(stream));
    if (flags & 8) {
        // The maker's Device ID: only such devices have their records written.
        dictionary->set("DeviceIdVendorSource", prim::Number::fromInt(1));
        dictionary->set("DeviceIdVendor", prim::Number::fromInt(76));
        dictionary->set("DeviceIdProduct", prim::Number::fromInt(0x2002));
        dictionary->set("DeviceIdVersion", prim::Number::fromInt(1));
    }
    const kelp::BdAddr address = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x1F};
    const std::string key = "0A:0B:0C:0D:0E:1F";
    if (!domain->setValue(key, dictionary)) return 0;

    auto first = std::make_unique<kelp::Device>(address);
    const bool loaded = first->sdpCacheLoaded.load() == 1;
    if (loaded != first->hasSdpRecords()) std::abort();
    auto after = domain->getDictionary(key);
    if (loaded) {
        // Loaded only from a whole cache of version 1 (or none) and the stored size, marked whole again.
        if ((versionKind != 2 && versionKind != 0) || storedSize != int64_t(stream.size())) std::abort();
        if (!after || after->getInt("SdpCacheVersion") != std::optional<int64_t>(1)) std::abort();
    } else if (versionKind == 1 || versionKind == 3 ||
               (versionKind == 2 && storedSize >= 1 && storedSize <= kelp::kSdpCacheCapacity)) {
        // Another version, or a version-1 cache of a valid size that did not read: wiped.
        if (after && (after->contains("SdpCache") || after->contains("SdpCacheSize") ||
                      after->contains("SdpCacheVersion")))
            std::abort();
    }

    if (loaded && (flags & 8)) {
        std::vector<kelp::SdpCacheRecord> records = first->copySdpRecords();
        const std::vector<uint8_t> once = encode(records);
        kelp::ReleaseSdpRecords(&records);
        first->flushSettings();
        auto second = std::make_unique<kelp::Device>(address);
        if (second->sdpCacheLoaded.load() != 1) std::abort();
        std::vector<kelp::SdpCacheRecord> again = second->copySdpRecords();
        if (encode(again) != once) std::abort();
        kelp::ReleaseSdpRecords(&again);
    }
    (void)domain->removeValue(key);
    return 0;
}
