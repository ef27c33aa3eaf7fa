// The country codes the driver takes: the rows of the country-box table,
// whose order fixes the index a code is given to the driver by, and the
// box each row stands for (the locale manager finds a location's country
// in them; a device's locale is checked against them).
#pragma once

#include <cstdint>
#include <span>

#include "platform/primlib/values.h"

// The code of no country in particular; its row is the first.
inline constexpr const char* kWiFiUniversalCountryCode = "XZ";

struct WiFiCountryBox {
    double west, north, east, south;
    const char* code;
};

// The table's rows in order.
std::span<const WiFiCountryBox> WiFiCountryBoxes();
// The code's row in the table ("XZ" is 0); -1 for null or a code the table
// lacks.
int32_t WiFiCountryCodeGetIndex(const tessel::prim::String* code);
