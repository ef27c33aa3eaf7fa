// Debug names of UUIDs, link types, link modes, roles and encryption modes,
// and conversions between platform UUID objects and 16 UUID bytes.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_types.h"
#include "platform/primlib/values.h"

// "invalid" for null; a known 128-bit name; the 16-bit name of a UUID on the
// Bluetooth base UUID; otherwise "unknown".
const char* ZB_UUID128_Name(const ZB_UUID128* uuid);
// The assigned-number name, else ZB_Hex16Text of the low 16 bits.
const char* ZB_UUID16_Name(uint32_t value);
// "0x" and four upper-case digits, in one static buffer (next call overwrites).
const char* ZB_Hex16Text(uint32_t value);
const char* ZB_EncryptionModeName(uint32_t mode);
const char* ZB_LinkTypeName(uint32_t type);
const char* ZB_LinkModeName(uint32_t mode);
const char* ZB_RoleName(uint32_t role);

// True when the 12 trailing bytes are those of the Bluetooth base UUID.
bool ZB_UUID128_IsBased(const ZB_UUID128* uuid);

// Server layer: 16 bytes of a platform UUID (cleared for a null object),
// and a new UUID object (null for sixteen zero bytes).
void UuidBytesFromObject(uint8_t bytes[16], const tessel::prim::UUID* uuid);
void UuidBytesFromObject(uint8_t bytes[16], const tessel::prim::Ref<tessel::prim::UUID>& uuid);
tessel::prim::Ref<tessel::prim::UUID> UuidObjectFromBytes(const uint8_t bytes[16]);
