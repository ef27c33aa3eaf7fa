// Regulatory power tables: the built-in table of a product, or the PTB file
// chosen by pattern and SKU, and the `bcm -x` step that sends one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chipwright {

inline constexpr int kResultNoRegulatoryData = 22;
inline constexpr int kResultTableRejected = 23;

// Stores a copy of a table under its name unless the name has one already.
void regulatory_add(const char* name, const uint8_t* bytes, int32_t length);
// Fills `buffer` (as long as the table) with the built-in table of the
// product: 0, or 22.
int regulatory_copy(const char* product, uint8_t* buffer);
// The length of a registered table; -1 when there is none.
long regulatory_length(const char* product);
// The PTB file name pattern of a record's pattern and a SKU ("R": the
// default table), and the first matching file of a directory listing.
std::string ptb_pattern_for(const char* record_pattern, const char* sku);
std::string find_ptb_file_in(const std::vector<std::string>& names, const std::string& pattern);
// Fills `buffer` with the PTB file of the device, exactly `size` bytes: 0, or 22.
int load_ptb_file(size_t size, uint8_t* buffer);
// `bcm -x`: 0, 23 when the controller refuses the table, or the loader's 22.
int bcm_send_regulatory_table();

} // namespace chipwright
