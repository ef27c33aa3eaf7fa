// What a domain file holds and how its values are read, apart from files
// and locking, so that the fuzz target can drive it with arbitrary bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::prefs::detail {

// The top-level dictionary of a domain file. Damaged bytes and a top level
// of another type are errors in kPlistErrorDomain (kPlistCorrupt for the
// latter); an empty file is damaged too.
prim::Result<prim::Ref<prim::Dictionary>> parseContents(std::span<const uint8_t> bytes);

// The conversions of the typed getters (see prefs.h); nullopt for a null
// value or one of another type.
std::optional<bool> boolValue(const prim::Ref<prim::Value>& value);
std::optional<int64_t> intValue(const prim::Ref<prim::Value>& value);
std::optional<double> doubleValue(const prim::Ref<prim::Value>& value);

// Whether `key` and `value` can be written to a domain file; the error
// (kPrefsInvalidValue) says why not. A null value always can (it removes).
prim::Result<void> checkWritable(std::string_view key, const prim::Ref<prim::Value>& value);

// Top-level string keys whose values differ between the two (present in
// one only, or not equal); `after` order first, then keys only in `before`.
std::vector<std::string> changedKeys(const prim::Dictionary& before, const prim::Dictionary& after);

// `name` if it fits a notification name, else its first bytes followed by
// "#" and a 64-bit hash of the whole name in hex, exactly the longest length.
std::string boundedNotificationName(std::string name);

} // namespace tessel::prefs::detail
