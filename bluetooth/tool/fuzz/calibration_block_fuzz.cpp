// Extended calibration blocks from the device tree: the rewrite stays
// inside the block whatever its header says.
#include <cstdint>
#include <vector>

#include "bluetooth/tool/chipwright_calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(data, data + size);
    chipwright::bcm_adjust_power_range(block.data(), block.size());
    return 0;
}
