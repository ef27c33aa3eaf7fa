// The firmware catalogue: the firmware record of the device, its patch
// image, and the name of the firmware that was last loaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// The current record's image: its size (0 without a current record), a
// rewind to its start, and reads of up to `count` bytes (the number read,
// 0 at the end, -1 on failure, a file whose digest is wrong included).
long catalog_image_size();
int catalog_rewind_image();
long catalog_read_image(uint8_t* out, size_t count);
// The firmware file name of the current record; null without one.
const char* catalog_firmware_file();

} // namespace chipwright
