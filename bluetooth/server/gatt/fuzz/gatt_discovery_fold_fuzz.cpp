// What the discovery commands fold into a device's cache, as a peer sends
// it: records of [kind, length, bytes] where the bytes are an attribute
// value as it crosses the air: 0 a service group (start, end, UUID of 2 or
// 16 bytes), 1 an include declaration (its handle, then the included start,
// end and optional 16-bit UUID), 2 a characteristic declaration (its handle,
// then properties, value handle, UUID), 3 a descriptor (handle, 16-bit
// type), 4 a Service Changed value (start, end), 5 a value (handle, bytes).
// Any input leaves a cache whose every indexed attribute sits at its own
// handle and whose queries answer without reading freed memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "bluetooth/server/gatt/gatt_command.h"
#include "bluetooth/server/gatt/gatt_database_cache.h"

namespace {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// A UUID on the air is little-endian, 2 or 16 bytes.
bool readUuid(const uint8_t* p, size_t n, ZB_UUID* out) {
    if (n != 2 && n != 16) return false;
    uint8_t msbFirst[16];
    for (size_t i = 0; i < n; ++i) msbFirst[i] = p[n - 1 - i];
    *out = kelp::UuidValue(msbFirst, n).toZbUuid();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace kelp;
    auto cache = MakeRef<GattDatabaseCache>();
    std::set<uint16_t> seen;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = bytes[at];
        const size_t n = bytes[at + 1];
        at += 2;
        if (at + n > size) break;
        const uint8_t* p = bytes + at;
        at += n;
        if (kind == 0 && n >= 4) {
            GATT_SERVICE_ENTRY e{get16(p), get16(p + 2), {}};
            if (!readUuid(p + 4, n - 4, &e.uuid)) continue;
            seen.insert(e.startHandle);
            GattResults r = GattFoldServices(&e, 1, nullptr);
            cache->addPrimaryServices(nullptr, r);
        } else if (kind == 1 && (n == 6 || n == 8)) {
            GATT_INCLUDE_ENTRY e{get16(p), get16(p + 2), get16(p + 4), {}};
            if (n == 8) readUuid(p + 6, 2, &e.uuid);
            seen.insert(e.handle);
            seen.insert(e.startHandle);
            cache->addIncludedServices(GattFoldIncludes(&e, 1), 0x0001, 0xFFFF);
        } else if (kind == 2 && n >= 5) {
            GATT_CHARACTERISTIC_ENTRY e{get16(p), p[2], get16(p + 3), {}};
            if (!readUuid(p + 5, n - 5, &e.uuid)) continue;
            seen.insert(e.handle);
            GattResults r = GattFoldCharacteristics(&e, 1, true, "fuzz");
            cache->addCharacteristics(nullptr, r, 0x0001, 0xFFFF);
        } else if (kind == 3 && n == 4) {
            GATT_DESCRIPTOR_ENTRY e{get16(p), {}, nullptr, 0};
            readUuid(p + 2, 2, &e.type);
            seen.insert(e.handle);
            GattResults r = GattFoldDescriptors(&e, 1);
            cache->addDescriptors(r, e.handle, 0xFFFF);
        } else if (kind == 4 && n == 4) {
            cache->invalidate(get16(p), get16(p + 2));
        } else if (kind == 5 && n >= 2) {
            seen.insert(get16(p));
            cache->addValue(GattAttribute(get16(p), ByteBuffer::create(p + 2, n - 2)), true);
        }
    }
    for (uint16_t h : seen) {
        if (GattAttribute* a = cache->attributeAt(h); a != nullptr && a->handle() != h) std::abort();
        (void)cache->copyDescriptorAt(h);
        (void)cache->characteristicEndHandle(h);
        GattResults out;
        (void)cache->findDescriptors(uint16_t(h + 2), 0xFFFF, out);
    }
    GattResults all;
    cache->copyServices(all);
    for (const auto& s : all) {
        GattResults out;
        (void)cache->findCharacteristics(nullptr, s->handle(), s->groupEnd(), out);
        (void)cache->findIncludedServices(s->handle(), s->groupEnd(), out);
    }
    return 0;
}
