// The built-in boot, init and deepsleep scripts and their runner.
#pragma once

#include "bluetooth/tool/chipwright_catalog.h"

namespace chipwright {

inline constexpr int kResultNoScript = 5;
inline constexpr int kResultNoFirmware = 10;
inline constexpr int kResultNoWifiVendor = 13;
inline constexpr int kResultBadScriptKind = 15;

// The ten sequences the catalogue's records share.
extern const char* const kScriptU1[];
extern const char* const kScriptU2[];
extern const char* const kScriptU3[];
extern const char* const kScriptU4[];
extern const char* const kScriptU5[];
extern const char* const kScriptP1[];
extern const char* const kScriptD1[];
extern const char* const kScriptD2[];
extern const char* const kScriptD3[];
extern const char* const kScriptI1[];

// Runs the script of a kind (1 boot, 2 init, 3 deepsleep) of the current
// record, or the script file that replaces it on Vendor and Internal
// builds: 0, 5, 10, 13, 15, or the first failing line's result.
int run_builtin_script(int kind);

} // namespace chipwright
