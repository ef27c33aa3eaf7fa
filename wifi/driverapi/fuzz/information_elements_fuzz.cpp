// Every information-element parser, and the element dispatcher, over
// arbitrary element blocks (the bytes of any beacon in radio range).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_ie.h"

namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the block is caught.
    std::vector<uint8_t> block(data, data + size);
    const uint8_t* p = block.empty() ? nullptr : block.data();
    using Parser = int32_t (*)(const uint8_t*, size_t, prim::Dictionary*);
    static constexpr Parser kParsers[] = {
        _parseWPAIE,         _parseRSNIE,          _parseWAPIIE,       _parseCorvexIE,    _parseCorvexDeviceIE,
        _parseTesselIE,      _parseSwapIE,         _parseSESIE,        _parseFastEnterpriseIE,
        _parse80211dIE,      _parseWPSIE,          _parseHTCapsIE,     _parseHTOpIE,      _parseVHTCapsIE,
        _parseVHTOpIE,       _parseVHTCapsInfo,    _parseVHTOperation, _parseInterworkingIE,
        _parseHotspot20IE,   _parseExtCapsIE,      _parseQBSSLoadIE,   _parseMobilityDomainIE,
    };
    auto network = prim::Dictionary::make();
    for (Parser parse : kParsers) (void)parse(p, block.size(), network.get());
    uint16_t authentication = 0;
    int32_t cipher = 0;
    (void)_authFieldsFromNetwork(network.get(), &authentication, &cipher);
    (void)network->description();

    auto dispatched = prim::Dictionary::make();
    (void)_parseInformationElements(p, block.size(), dispatched.get());
    (void)_copyOperatorNameList(p, block.size(), dispatched.get());
    return 0;
}
