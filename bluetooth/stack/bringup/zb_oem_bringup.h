// The default device configuration (OEM bring-up) that runs when no
// handler is installed, its link-key files, and the Wi-Fi module vendor
// that the transports ask for at start. Called with the stack lock held.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/stack/support/support.h"

using ZB_OemConfigCompletion = void (*)(ZB_STATUS status);

// Reads the cached local address and starts the configuration chain:
// static settings, local name, EIR (controllers of 2.1 and later) and the
// default security handlers. 0 when started, else the address's status.
ZB_STATUS ZB_OEM_DefaultBringUp(ZB_OemConfigCompletion completion);

// The name kept from the controller (at most 9 characters), or the one
// written when it had none.
const char* ZB_OEM_LocalNameCache(void);

// The name written to a controller without one: "CORVEX", a blank and the
// last address byte in lower-case hexadecimal padded with a blank.
std::string ZB_OEM_DefaultDeviceName(uint8_t lastAddressByte);

// The default PIN code of the bring-up's security handlers: a setting
// (four decimal digits, default "0000"); other texts are refused.
bool ZB_OEM_SetDefaultPinCode(const char* pin);
const char* ZB_OEM_DefaultPinCode(void);

// ---- Link-key files --------------------------------------------------------------------------

inline constexpr uint32_t ZB_LINK_KEY_SIZE = 16;
struct ZB_LinkKeyRecord {
    uint8_t address[6];
    uint8_t key[ZB_LINK_KEY_SIZE];
    uint32_t keyType;
};

// "<HOME>/Library/Preferences/Bluetooth/AA-BB-CC-DD-EE-FF.key", with HOME
// taken under TESSEL_ROOT; false without HOME or when it exceeds 511
// characters.
bool ZB_LinkKeyStorage_FileName(const uint8_t address[6], std::string* out);
// True when 16 key bytes were read; the record then holds address, key, type.
bool ZB_LinkKeyStorage_ReadKey(const uint8_t address[6], ZB_LinkKeyRecord* out);
// Stores the key (file readable and writable by its owner only), or with a
// null key deletes the file. False on failure.
bool ZB_LinkKeyStorage_WriteKey(const uint8_t address[6], const uint8_t* key, uint32_t keyType);

// ---- Wi-Fi module vendor ----------------------------------------------------------------------

// The two characters after "s=" in the Wi-Fi driver's "ModuleInfo" (read
// once; waits, retrying every 500 ms, while the service or property is
// missing). Empty when the text holds no "s=".
const char* ZB_GetWifiModuleVendor(void);
// The parse alone, for tests: the two characters after "s=", or "".
std::string ZB_ParseWifiModuleVendor(const std::string& moduleInfo);
