// The firmware catalogue: which patch and scripts belong to which device
// (product identifier, controller chip, Wi-Fi module vendor), registered in
// a fixed order before the entry point runs; that order decides every
// selection. Also the name of the firmware that was last loaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipwright {

// A built-in script: its command lines, ended by a null entry.
using BuiltinScript = const char* const*;

struct FirmwareCatalogEntry {
    const char* product_hash;
    const char* chip_name;
    const char* module_vendor;
    const char* firmware_file;
    const char* ptb_pattern;
    int32_t image_size;
    const uint8_t* image_bytes;
    const char* file_sha256;
    BuiltinScript boot_script;
    BuiltinScript init_script;
    BuiltinScript deepsleep_script;
    uint32_t read_offset;
};

inline constexpr int kResultCatalogFull = 4661;
inline constexpr size_t kCatalogCapacity = 256;

// Registers the built-in rows (chipwright_catalog_rows.cpp); the catalogue
// calls it once, on first use.
void catalog_register_rows();
int catalog_add_entry(const char* product, const char* chip, const char* vendor, BuiltinScript boot,
                      BuiltinScript init, BuiltinScript deepsleep, const char* firmware_file, const char* ptb_pattern,
                      int32_t image_size, const uint8_t* image_bytes, const char* file_sha256);
// "MUR", "USI", "MIT", "SMC", "TDK", "TY" for the module vendor code, "ALL"
// for any other.
const char* module_vendor_text();
const char* module_vendor_text_for(int32_t code);
// The selected record's index, or -1. The first selection with a chip name
// is kept for the process.
int catalog_find_entry(const char* product, const char* chip, const char* vendor);
// The current record (selected with the device's identity); null without.
FirmwareCatalogEntry* catalog_current_entry();
size_t catalog_count();
const FirmwareCatalogEntry* catalog_entry(size_t index);
// Tests only: forget the selection and the records.
void catalog_reset_for_tests();

// The current record's image: its size (-1 without a current record), a
// rewind to its start, and reads (the number of bytes placed, 0 at the end
// of an embedded image, -1 on failure; a file image is read whole after its
// SHA-256 is checked).
long catalog_image_size();
int catalog_rewind_image();
long catalog_read_image(uint8_t* out, size_t count);
const char* catalog_firmware_file();

// The Wi-Fi module vendor code of the device: a four-character code, 0 for
// a vendor the table lacks, -1 when the platform gives none.
int32_t wifi_module_vendor();
int32_t wifi_vendor_code_for(const char* name);

} // namespace chipwright
