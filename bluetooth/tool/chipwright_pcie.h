// The PCIe transport through the converged transport library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// Opens the boot transport (then the HCI transport once an image is sent):
// 0, or -1 when the library or the chip is not there.
int pcie_open();
void pcie_print_help(const char* command);
// Hands a whole firmware image to the chip: 0 or -1.
int pcie_send_image(const uint8_t* image, size_t size);
void pcie_function_level_reset();

} // namespace chipwright
