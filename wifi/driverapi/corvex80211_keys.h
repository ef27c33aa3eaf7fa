// Key material: the 802.11i passphrase hash, WEP key texts, and the calls
// into the platform WAPI supplicant library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"

// WEP key types of `_parseWepKey`: 40-bit, 104-bit, WPA passphrase.
enum : int32_t {
    kCorvex80211WepKey40 = 1,
    kCorvex80211WepKey104 = 2,
    kCorvex80211WepKeyPassphrase = 3,
};

// Pre-shared key of a passphrase: PBKDF2-HMAC-SHA1(passphrase, SSID, 4096
// rounds, 32 bytes). `passwordSize` must be below 64 (asserted), `ssidSize`
// at most 32.
void IEEE80211iPasswordHash(const uint8_t* password, size_t passwordSize, const uint8_t* ssid, size_t ssidSize,
                            uint8_t key[32]);

// WEP key text (or, for type 3, a passphrase with `ssid`) into the first
// bytes of the 64-byte key area, which is cleared first. 0; -100 for text of
// no accepted form; -3900 for null text or key area, or type 3 without SSID;
// -3903 for another type; type 3: the result of `_derivePresharedKey`.
int32_t _parseWepKey(const char* text, int32_t type, uint8_t keyArea[64], const char* ssid, bool plainAllowed);
bool _isWep104KeyText(const char* text);
bool _isWep40KeyText(const char* text);

// The platform WAPI library ("/usr/lib/libWAPI.dylib", under TESSEL_ROOT),
// loaded on first use and kept. -1 when the library or entry point is
// missing; `_callWAPIStop` gives 0 when the library was never loaded.
int32_t _callWAPIStart(const char* interfaceName, const tessel::prim::Dictionary* network);
int32_t _callWAPIStop(const char* interfaceName);
void* _loadWAPISymbol(const char* name);
