// Information-element parsers: the element block of a beacon or probe
// response (id, length L, L body bytes, ...) into keys of a network
// dictionary. Every parser takes (block, block length, network dictionary),
// stores at most one key (a new dictionary; `_parseWAPIIE` a number) and
// returns a library result code: 0 (also for an absent element unless
// noted), -3900 for a null argument or a malformed element, -3901 only when
// memory runs out, -3902/-3904 for the format errors noted, -3903 for an
// absent WPA, RSN or WAPI element. Text that is no valid UTF-8 is kept with
// replacement characters. Numbers are unsigned where the element's field is.
// Byte n of an element counts from its id byte. The parsers keep no state
// and read the block in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/primlib/values.h"

// Security elements, run by the scan decoder of each record.
int32_t _parseWPAIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseRSNIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
// Adds to an existing `WAPI` number (3 when absent): 4 for a PSK suite, 8
// for a certificate suite.
int32_t _parseWAPIIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);

// The maker's and the platform's vendor elements.
int32_t _parseCorvexIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseCorvexDeviceIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseTesselIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseSwapIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseSESIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseFastEnterpriseIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);

// Standard elements.
int32_t _parse80211dIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseWPSIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseHTCapsIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseHTOpIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseVHTCapsIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseVHTOpIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
// Second VHT pair with their own key names (`INFO`, `SUPPORTED_MCS_SET`
// under `VHT_CAPS_IE`; `VHT_OP`); not run by the element dispatcher.
int32_t _parseVHTCapsInfo(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseVHTOperation(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseInterworkingIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseHotspot20IE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseExtCapsIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseQBSSLoadIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);
int32_t _parseMobilityDomainIE(const uint8_t* block, size_t length, tessel::prim::Dictionary* network);

// What the channel width of a network is decided from, read from the
// elements where _parseVHTOpIE, _parseHTOpIE and _parseHTCapsIE find them
// (their VHT_CHAN_WIDTH, centre segments, HT_STA_CHAN_WIDTH and CAPS), for
// the scan decoder, which would only remove those keys again.
struct CorvexWidthElements {
    std::optional<int64_t> vhtWidth; // no VHT operation element: none
    int64_t vhtSegment0 = 0, vhtSegment1 = 0;
    bool htAnyWidth = false;         // an HT operation element allowing any width
    std::optional<int64_t> htCaps;   // no HT capabilities element: none
};
CorvexWidthElements _corvexWidthElements(const uint8_t* block, size_t length);

// The authentication word and cipher word of a directed-scan entry, from a
// network dictionary holding the keys above (`WEP`, `WEP_AUTH_Flags`,
// `AUTH_SEL_OVERRIDE` too). An unusable selector gives 0xFFFF and -1.
// -3900 for null arguments, else 0.
int32_t _authFieldsFromNetwork(const tessel::prim::Dictionary* network, uint16_t* authentication, int32_t* cipher);

// Library-internal helpers shared with the answer decoders.
bool _corvexIsValidUTF8(const uint8_t* bytes, size_t length);
// A new string of the bytes, or null when they are no valid UTF-8.
tessel::prim::Ref<tessel::prim::String> _corvexCreateUTF8String(const uint8_t* bytes, size_t length);
// A new string of the bytes with every ill-formed UTF-8 sequence replaced
// by U+FFFD, for text an access point sends: its bad text is shown, never
// an error.
tessel::prim::Ref<tessel::prim::String> _corvexCreateTextReplacingInvalid(const uint8_t* bytes, size_t length);
