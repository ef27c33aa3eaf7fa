// JSON text of property-list values, and back.
//
//   auto text = gnd::GndJSONSerialization::dataWithJSONObject(*dict, gnd::kGndJSONWritingSortedKeys);
//   if (!text.ok()) ... text.error()->message();
//   auto value = gnd::GndJSONSerialization::JSONObjectWithData(*text); // null: not JSON, or nested past 512
//
// Writable values: dictionaries with string keys, arrays, strings, finite
// numbers, booleans and null. Dates, data, UUIDs and other objects are an
// error, as is a number that is not finite. Text is UTF-8; invalid UTF-8 in
// a string is an error.
#pragma once

#include <string>
#include <string_view>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::gnd {

inline constexpr const char* kGndJSONErrorDomain = "com.corvex.foundation.json";
inline constexpr unsigned kGndJSONWritingPrettyPrinted = 1u << 0;
inline constexpr unsigned kGndJSONWritingSortedKeys = 1u << 1;

struct GndJSONSerialization {
    static prim::Result<std::string> dataWithJSONObject(const prim::Value& object, unsigned options = 0);
    // Null for text that is not one JSON value.
    static prim::Ref<prim::Value> JSONObjectWithData(std::string_view text);
};

} // namespace tessel::gnd
