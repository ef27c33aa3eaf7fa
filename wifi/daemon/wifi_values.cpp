#include "wifi/daemon/wifi_values.h"

namespace prim = tessel::prim;

double WiFiGetDoubleFromNumber(const prim::Value* value) {
    if (!value || value->typeID() != prim::Number::staticTypeID()) return 0;
    return static_cast<const prim::Number*>(value)->doubleValue();
}

int64_t WiFiGetIntegerFromNumberOrBoolean(const prim::Value* value) {
    if (!value) return 0;
    if (value->typeID() == prim::Number::staticTypeID()) return static_cast<const prim::Number*>(value)->int64Value();
    if (value->typeID() == prim::Boolean::staticTypeID()) return static_cast<const prim::Boolean*>(value)->value() ? 1 : 0;
    return 0;
}

float WiFiGetNormalizedValue(double value, double lower, double upper) {
    float v = static_cast<float>((value - lower) / (upper - lower));
    if (!(v > 0.0f)) return 0.0f; // NaN too
    return v > 1.0f ? 1.0f : v;
}
