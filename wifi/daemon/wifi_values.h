// Numbers read from values of any type.
#pragma once

#include <cstdint>

#include "platform/primlib/values.h"

// A number's value, 0 for anything else.
double WiFiGetDoubleFromNumber(const tessel::prim::Value* value);
// A number's value, 1 for true, 0 for false and anything else.
int64_t WiFiGetIntegerFromNumberOrBoolean(const tessel::prim::Value* value);
// (value - lower) / (upper - lower) limited to 0...1; callers pass distinct bounds.
float WiFiGetNormalizedValue(double value, double lower, double upper);
