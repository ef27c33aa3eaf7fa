// The UUID writer and the typed-address reversal of zb_types.h.
#include "bluetooth/stack/support/zb_types.h"

#include <cstring>

void ZB_UUID_Write(uint8_t* buffer, const ZB_UUID* uuid, uint8_t byteOrder) {
    if (buffer == nullptr || uuid == nullptr) return;
    uint8_t be[16];
    switch (uuid->size) {
    case 2:
        be[0] = static_cast<uint8_t>(uuid->value.uuid16 >> 8);
        be[1] = static_cast<uint8_t>(uuid->value.uuid16);
        break;
    case 4:
        for (int i = 0; i < 4; ++i) be[i] = static_cast<uint8_t>(uuid->value.uuid32 >> (24 - 8 * i));
        break;
    case 16:
        std::memcpy(be, uuid->value.uuid128, 16);
        break;
    default:
        return;
    }
    for (uint8_t i = 0; i < uuid->size; ++i) {
        buffer[i] = byteOrder == ZB_UUID_LITTLE_ENDIAN ? be[uuid->size - 1 - i] : be[i];
    }
}

uint64_t ZB_BdAddr_Reverse(uint64_t typedAddress) {
    uint64_t reversed = 0;
    for (int i = 0; i < 7; ++i) {
        uint64_t byte = (typedAddress >> (8 * i)) & 0xFF;
        reversed |= byte << (8 * (6 - i));
    }
    return reversed;
}
