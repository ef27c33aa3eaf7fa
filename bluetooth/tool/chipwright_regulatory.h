// Regulatory power tables: the built-in table of a product, or the PTB file
// chosen by pattern and SKU, and the `bcm -x` step that sends one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

inline constexpr int kResultNoRegulatoryData = 22;
inline constexpr int kResultTableRejected = 23;

// Fills `buffer` with the built-in table of the product: 0, or 22.
int regulatory_copy(const char* product, uint8_t* buffer);
// Fills `buffer` with the PTB file of the device, exactly `size` bytes: 0, or 22.
int load_ptb_file(size_t size, uint8_t* buffer);
// `bcm -x`: 0, 23 when the controller refuses the table, or the loader's 22.
int bcm_send_regulatory_table();

} // namespace chipwright
