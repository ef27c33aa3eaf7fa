// libDeviceTraits, boot queries: the platform's diagnostics-boot mark and
// the boot arguments of the device tree.
//
//   if (devicetraits::boolTrait(devicetraits::kDiagnosticsBootKeyHashed)) ...
//   auto args = devicetraits::copyBootArgs();   // "IODeviceTree:/options" "boot-args"
//   if (args && devicetraits::bootArgsContain(*args, "boot_gantry=1")) ...
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"

namespace tessel::devicetraits {

// The diagnostics-boot mark is published only under the platform's
// obfuscated form of its key; callers pass this stored form to the query
// unchanged and never spell the plain key.
inline constexpr const char* kDiagnosticsBootKeyHashed = "Qm7ZkX1v0pR3cLwT8yJ2nA";

// boolTrait(kDiagnosticsBootKeyHashed): false when missing.
bool isDiagnosticsBoot();

// The registry entry and property that hold the boot arguments.
inline constexpr const char* kOptionsEntryPath = "IODeviceTree:/options";
inline constexpr const char* kBootArgsProperty = "boot-args";
// The platform keeps at most this many bytes of boot arguments.
inline constexpr size_t kMaxBootArgsLength = 1024;

// The "boot-args" property of "IODeviceTree:/options" as text; nullopt when
// the entry or the property is missing or unreadable
// (bootArgsFromProperty).
std::optional<std::string> copyBootArgs();

// The text of a boot-arguments property: a string as it stands, or data up
// to its first NUL byte (the firmware stores a C string). nullopt for null,
// another type, or text over kMaxBootArgsLength bytes.
std::optional<std::string> bootArgsFromProperty(const prim::Ref<prim::Value>& value);

// Whether `argument` occurs anywhere in `bootArgs` (a plain substring
// search, as the platform's readers do); an empty argument never does.
bool bootArgsContain(std::string_view bootArgs, std::string_view argument);

} // namespace tessel::devicetraits
