// A string as a double-quoted literal of the C and JSON kind: quotes,
// backslashes and control characters escaped (\n, \t, \r, \u00XX); other
// bytes, UTF-8 included, as they are. Value descriptions and JSON writers
// share it.
#pragma once

#include <string>
#include <string_view>

namespace tessel::prim {

void appendQuotedString(std::string_view s, std::string& out);

} // namespace tessel::prim
