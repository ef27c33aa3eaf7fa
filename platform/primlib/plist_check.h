// Structural checks run on property-list input before libplist sees it.
// libplist trusts its input more than bytes from outside deserve (offsets,
// nesting, numbers such as "010" or "12abc"), so only input that passes
// these checks is handed to it. Internal to primlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/primlib/error.h"

namespace tessel::prim::detail {

// What a checked binary property list was seen to hold, so the reader
// skips the costly handling of kinds that are not there.
struct BinaryPlistKinds {
    bool wideIntegers = false; // 16-byte integers
    bool dates = false;
};

// Null when `bytes` (starting with "bplist00") is a well-formed binary
// property list within primlib's bounds; otherwise the error to report.
// `kinds`, when given, gets what the objects met hold.
Ref<Error> checkBinaryPlist(std::span<const uint8_t> bytes, BinaryPlistKinds* kinds = nullptr);

// The same for XML text (without a byte order mark).
Ref<Error> checkXmlPlist(std::string_view text);

Ref<Error> plistError(int64_t code, std::string message);

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view s);

} // namespace tessel::prim::detail
