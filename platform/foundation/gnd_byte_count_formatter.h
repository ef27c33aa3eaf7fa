// Byte counts as a person reads them in a file listing: decimal units
// ("512 bytes", "1.5 MB"), as logs of storage work print them.
#pragma once

#include <cstdint>
#include <string>

namespace tessel::gnd {

class GndByteCountFormatter {
public:
    // The file-style count: whole bytes below 1000, otherwise one decimal
    // of the largest unit (KB, MB, GB, TB) that keeps the number from 1.
    static std::string stringFromByteCount(uint64_t bytes);
};

} // namespace tessel::gnd
