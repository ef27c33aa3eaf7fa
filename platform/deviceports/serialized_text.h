// The text form in which drivers serialise registry properties: XML
// property-list elements without the document around them, each element
// optionally carrying an ID attribute, integers with a size attribute and a
// decimal or 0x-hexadecimal value, and back references to an earlier ID
// (<string IDREF="3"/>).
//
//   std::string error;
//   auto value = deviceports::unserializeText(text, &error);  // null: see error
//   std::string back = deviceports::serializeText(*value);
#pragma once

#include <string>
#include <string_view>

#include "platform/primlib/values.h"

namespace tessel::deviceports {

// The value of `text` (one element, white space around it allowed), or null
// with the reason in `error`. Nesting deeper than 64 levels is refused.
prim::Ref<prim::Value> unserializeText(std::string_view text, std::string* error);
// Arrays, dictionaries (string keys), strings, numbers (as 64-bit
// integers), booleans and data; other values are written as empty strings.
std::string serializeText(const prim::Value& value);

} // namespace tessel::deviceports
