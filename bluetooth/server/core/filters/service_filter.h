// Where a service lands in the small bit filters that the maker's devices
// carry in their manufacturer data: a 256-bit filter keyed by byte strings
// (CRC-8, polynomial 0x07) and a 128-bit filter keyed by service UUIDs
// (CRC-8, polynomial 0x09, over the UUID's 16-byte form). Both ends of a
// link must agree on the positions, so the checksums are fixed. Pure
// functions over caller-owned buffers; the lowest server module, so the
// daemon core, the device model and the LE managers all use this one copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

struct ServiceFilterPosition {
    uint8_t byte = 0;
    uint8_t bit = 0;
    bool operator==(const ServiceFilterPosition&) const = default;
};

class ServiceFilter {
public:
    static constexpr size_t kLength = 32;     // byte-string filter
    static constexpr size_t kUuidLength = 16; // UUID filter

    // CRC-8 of the key (polynomial 0x07, initial 0, most significant bit
    // first, no reflection, no final XOR).
    static uint8_t keyChecksum(const uint8_t* key, size_t keyLength);
    // Byte checksum / 8, bit checksum % 8.
    static ServiceFilterPosition keyPosition(const uint8_t* key, size_t keyLength);

    // Whether the key's bit is set in a filter of `filterLength` bytes. A bit
    // beyond the filter counts as clear and is never read; so is a missing
    // filter or key.
    static bool contains(const uint8_t* filter, size_t filterLength, const uint8_t* key, size_t keyLength);
    // Sets the key's bit in a 32-byte filter: true when it was clear, false
    // when it was already set (or there is no filter or key).
    static bool insert(uint8_t* filter, const uint8_t* key, size_t keyLength);

    // The position of a UUID in the 16-byte filter from its 16-byte form.
    static ServiceFilterPosition uuidBytesPosition(const uint8_t bytes[16]);
    // A 16-bit UUID on the Bluetooth base UUID; any other most significant
    // byte first into 16 zero bytes (32 bits fill the first four); an empty
    // one is 16 zeros, so byte 0, bit 0.
    static ServiceFilterPosition uuidPosition(const UuidValue& uuid) {
        uint8_t full[16] = {};
        if (uuid.length() == 2) uuid.to128(full);
        else uuid.toStackUuid(full);
        return uuidBytesPosition(full);
    }
};

} // namespace kelp
