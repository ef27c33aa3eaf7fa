// Unit labels and conversions between units.
#include <cmath>
#include <limits>

#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport {

namespace {

struct PrefixEntry {
    uint64_t scale;  // unit bits 0-55
    const char* prefix;
    bool ticks;      // the label is the prefix and "ticks", without the quantity
};

// The key is the whole packed scale, matched bit for bit, with exponents biased by 127:
// 0x7c00000000 has the ten exponent 0x7c = 124, so 10^-3 and "m". Byte units count in bits: KiB
// has 0x8c = 140, so 2^13 = 8192 bits. A scale that is not listed gets no prefix.
constexpr PrefixEntry kPrefixes[] = {
    {0x7300000000, "p", false},       {0x7600000000, "n", false},       {0x7600000001, "1G", true},
    {0x7900000000, "u", false},       {0x7980000018, "24M", true},      {0x7c00000000, "m", false},
    {0x8200000000, "k", false},       {0x8500000000, "M", false},       {0x8800000000, "G", false},
    {0x8b00000000, "T", false},       {0x890000000000, "Ki", false},    {0x8c0000000000, "KiB", false},
    {0x8c0000000004, "4KiB", false},  {0x8c0000000008, "8KiB", false},  {0x930000000000, "Mi", false},
    {0x960000000000, "MiB", false},   {0x9d0000000000, "Gi", false},    {0xa00000000000, "GiB", false},
    {0xa70000000000, "Ti", false},    {0xaa0000000000, "TiB", false},
};

constexpr uint64_t kScaleMask = 0x00ffffffffffffffull;

const char* quantityLabel(uint8_t quantity, uint64_t scale) {
    switch (quantity) {
    case 0: return "";
    case 1: return "s";
    case 2: return "W";
    case 3: return "J";
    case 4: return "A";
    case 5: return "V";
    case 6: return "F";
    case 7: return "H";
    case 8: return "Hz";
    // The base here is the bit, so 0x820000000000 (0x82 - 127 = 3, 2^3 = 8 bits) reads "B". KiB
    // and its kin bring their own B from the prefix table.
    case 9: return scale == 0 ? "b" : scale == 0x820000000000 ? "B" : "";
    case 10: return "C";
    case 100: return "events";
    case 101: return "packets";
    default: return "??";
    }
}

} // namespace

Ref<String> copyUnitLabel(uint64_t unit) {
    if (unit == kIOReportNoValue) return nullptr;
    const uint64_t scale = unit & kScaleMask;
    if (scale == 0x1000000000000) return String::make("hwticks?");
    if (scale == 0x2000000000000) return String::make("hwpage?");
    std::string prefix;
    for (const auto& p : kPrefixes) {
        if (p.scale != scale) continue;
        if (p.ticks) return String::make(std::string(p.prefix) + "ticks");
        prefix = p.prefix;
        break;
    }
    return String::make(prefix + quantityLabel(uint8_t(unit >> 56), scale));
}

// Bits 0-30 hold a multiplier, bit 31 turns it into a divisor, and bits 32-39 and 40-47 hold the
// exponents of ten and two. 0x7980000018 gives den = 24 * 10^6, one tick at 24 MHz. On an error
// the outputs stay untouched; either output may be null.
Return getFactorsFromScale(uint64_t scale, uint64_t* numerator, uint64_t* denominator) {
    if ((scale >> 48) & 0xff) return kIOReturnBadArgument;
    uint64_t num = 1, den = 1;
    const uint64_t multiplier = scale & 0x7fffffff;
    if (multiplier) {
        if (scale & 0x80000000) den = multiplier;
        else num = multiplier;
    }
    // A zero byte means no power of ten, so it is tested before the bias of 127 comes off.
    if (uint8_t ten = uint8_t(scale >> 32)) {
        const int t = int8_t(uint8_t(ten - 127));
        uint64_t p = 1;
        for (int i = 0; i < (t < 0 ? -t : t); ++i) p *= 10;
        if (t > 0) num *= p;
        else if (t < 0) den *= p;
    }
    if (uint8_t two = uint8_t(scale >> 40)) {
        const int t = int8_t(uint8_t(two - 127));
        // Shifts past the width of the number are not a scale anyone uses.
        if (t >= 64 || t <= -64) return kIOReturnBadArgument;
        if (t > 0) num <<= t;
        else if (t < 0) den <<= -t;
    }
    if (numerator) *numerator = num;
    if (denominator) *denominator = den;
    return kIOReturnSuccess;
}

// The value passes through the base unit: 1500 mJ to J is 1500 * 1 / 1000, then / 1 * 1, giving
// 1.5. Different quantities, or a scale without factors, yield NaN, which compares unequal even to
// itself.
double IOReportScaleValue(uint64_t value, uint64_t fromUnit, uint64_t toUnit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if ((fromUnit >> 56) != (toUnit >> 56)) return nan;
    uint64_t fn = 1, fd = 1, tn = 1, td = 1;
    if (getFactorsFromScale(fromUnit & kScaleMask, &fn, &fd) || getFactorsFromScale(toUnit & kScaleMask, &tn, &td))
        return nan;
    double v = double(value);
    v = v * double(fn) / double(fd);
    v = v / double(tn) * double(td);
    return v;
}

} // namespace tessel::ioreport
