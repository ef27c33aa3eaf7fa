// libDeviceTraits: what the device is and what it can do, answered from
// the "Traits" dictionary of the device description file
// (<TESSEL_ROOT>/System/Library/DeviceDescription.plist, see
// platform/deviceports/README.md). The file is read again when it changes.
//
//   if (devicetraits::isInternalBuild()) ...
//   int32_t cls = devicetraits::int32Trait("DeviceClassNumber", 0);
//
// Every query is thread-safe and never throws; a trait that is missing, or
// of a type the query cannot read, gives the query's "no answer".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"

namespace tessel::devicetraits {

// Trait names with a typed query of their own.
inline constexpr const char* kInternalBuild = "InternalBuild";
inline constexpr const char* kProductType = "ProductType";
inline constexpr const char* kHardwareModel = "HardwareModel";
inline constexpr const char* kDeviceClass = "DeviceClass";

// "InternalBuild" read as boolTrait: false when missing.
bool isInternalBuild();
// String traits "ProductType", "HardwareModel", "DeviceClass".
std::optional<std::string> productType();
std::optional<std::string> hardwareModel();
std::optional<std::string> deviceClass();

// Any trait, as stored (a copy); null when missing. Names are compared
// byte for byte, so a key stored in an obfuscated form is asked for in
// that form.
prim::Ref<prim::Value> copyTrait(std::string_view name);

// A boolean answer: a boolean; a number (non-zero is true); or a string
// "true"/"yes"/"1" or "false"/"no"/"0" in any case. `fallback` otherwise.
bool boolTrait(std::string_view name, bool fallback = false);
// A string answer; nullopt when missing or not a string.
std::optional<std::string> stringTrait(std::string_view name);
// An integer answer: a number that is exactly an integer, or a string of
// decimal digits; nullopt otherwise.
std::optional<int64_t> intTrait(std::string_view name);
// intTrait narrowed to 32 bits; `fallback` when missing or out of range.
int32_t int32Trait(std::string_view name, int32_t fallback);
// A data answer (a "ProductHash", say); null when missing or not data.
prim::Ref<prim::Data> dataTrait(std::string_view name);

// Reads the description again now.
void reload();

} // namespace tessel::devicetraits
