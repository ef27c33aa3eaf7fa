// Arrays of texts, which property lists and Hopwire messages carry often.
#pragma once

#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::prim {

// An array of strings, one for each text, in order.
Ref<Array> stringArray(const std::vector<std::string>& texts);

} // namespace tessel::prim
