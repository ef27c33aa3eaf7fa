// What the tool knows of the platform and the chip: the product, the
// controller chip's name, and the device tree's per-device values.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/primlib/values.h"

namespace chipwright {

// 40 lower-case hexadecimal digits of "ProductHash"; null while unknown.
const char* product_hash_text();
// "WifiChipset", asked for every 500 ms until the platform answers; once
// per process.
const char* wifi_chipset_text();
// The two characters after the first "s=" of the Wi-Fi driver's
// "ModuleInfo" ("CorvexBCMWLANCore"), waited for every 500 ms until the
// driver and the property are there; empty when the text has no "s=".
const char* module_info_suffix();
// The chip's name (for example "BCM4355C0"): on PCIe "BCM" with the Wi-Fi
// chipset and the module-info suffix, elsewhere from the controller's
// version information; null while unknown.
const char* controller_chip_name();
// Forgets the chip name (a new controller).
void forget_controller_chip_name();
// The chip name of a version answer (manufacturer, LMP subversion; the
// local name resolves two subversions; the second family's package, as
// qmx_read_platform answers it, tells "QMXFPGA" (0) from "QMXBGA").
const char* chip_name_for(uint16_t manufacturer, uint16_t lmp_subversion, const char* local_name,
                          int qmx_platform = 1);
// A property of the device-tree entry named `entry`, searched from it
// downwards; null when missing. `entryFound` tells whether the entry is there.
tessel::prim::Ref<tessel::prim::Value> device_tree_property(const char* entry, const char* key,
                                                            bool* entryFound = nullptr);
// BT_BAUDRATE, else the device tree's "transport-speed" when at least
// 115200; else 0.
uint32_t read_device_tree_baud_rate();
// The first 6 bytes of "local-mac-address", most significant first: 0, or 6
// when neither entry has it.
int read_local_mac_address(uint8_t out[6]);
// True on vendor and internal builds (device trait "ReleaseType" is "Vendor"
// or "Internal"): only there may files under etc/chipwright replace the
// built-in scripts and firmware.
bool release_allows_local_firmware();
// The platform's host name: 0 on success.
int host_name(char* buffer, size_t size);

} // namespace chipwright
