// Ordering texts for the user: the rules of the user's locale, without
// regard to case.
#pragma once

#include <string>

namespace tessel::gnd {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int GndLocalizedCaseInsensitiveCompare(const std::string& a, const std::string& b);

} // namespace tessel::gnd
