// The first family's per-device radio calibration from the device tree
// (`bcm -Q`), and the rewrite of an extended block made for the old power
// range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// The device-tree property of the extended (MSF) calibration block.
inline constexpr const char* kExtendedCalibrationProperty = "bluetooth-msf-calibration";

// Always 0: problems are logged.
int bcm_load_calibration();
// Rewrites the block's 9.5 dBm row to 13.5 dBm with new CRC-32s. False,
// with the block untouched, when its header points outside it, it has no
// 9.5 dBm row, or it is too short for its header.
bool bcm_adjust_power_range(uint8_t* block, size_t size);

} // namespace chipwright
