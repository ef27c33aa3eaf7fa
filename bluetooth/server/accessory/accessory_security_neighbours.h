// What the accessory client calls ask of the security manager (storing a
// registered accessory's PIN code and an added device's link key), in one
// place, so that the calls reach the pairing area only through here.
#pragma once

#include <cstdint>

namespace kelp {

class Device;
class PinCode;

// Writes the device's PIN code to the key store: 0 or its status.
int32_t StoreAccessoryPinCode(Device* device, const PinCode& pin);
// Stores the 16-byte key and its type through the security manager, whose
// listeners hear of the paired device with bit 0 of `notification` as the
// accessory-pairing flag. The key store's failure, or 111 while the
// controller's address is not known, is answered unchanged and nobody is
// told.
int32_t StoreAccessoryLinkKey(Device* device, const uint8_t key[16], uint32_t type, uint32_t notification);

} // namespace kelp
