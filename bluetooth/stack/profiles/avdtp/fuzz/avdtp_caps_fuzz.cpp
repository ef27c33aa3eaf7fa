// Capability bytes as a peer sends them (GET_CAPABILITIES answers,
// SET_CONFIGURATION and RECONFIGURE): ParseCaps alone. What parses is
// encoded again and parses back to the same entries; nothing is read past
// the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/stack/profiles/avdtp/avdtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) return 0;
    // A copy of exactly the input.
    std::vector<uint8_t> bytes(data, data + size);
    ZB_AVDTP_READER reader = ZB_AVDTP_Reader(bytes.data(), uint16_t(size));
    ZB_AVDTP_CAP* caps = nullptr;
    uint8_t count = 0;
    const uint8_t error = ZB_AVDTP_ParseCaps(&reader, &caps, &count);
    if (error != 0) {
        // An error leaves no array behind.
        if (caps != nullptr || count != 0) std::abort();
        return 0;
    }
    if (count == 0) return 0;
    const uint16_t encodedSize = ZB_AVDTP_CapsEncodedSize(caps, count);
    std::vector<uint8_t> encoded(encodedSize == 0 ? 1 : encodedSize);
    ZB_AVDTP_WRITER writer = ZB_AVDTP_Writer(encoded.data(), encodedSize);
    ZB_AVDTP_EncodeCaps(&writer, caps, count, true);
    if (writer.bad || writer.pos != encodedSize) std::abort();
    ZB_AVDTP_READER again = ZB_AVDTP_Reader(encoded.data(), writer.pos);
    ZB_AVDTP_CAP* reparsed = nullptr;
    uint8_t reparsedCount = 0;
    if (ZB_AVDTP_ParseCaps(&again, &reparsed, &reparsedCount) != 0 || reparsedCount != count) std::abort();
    for (uint8_t i = 0; i < count; ++i) {
        const ZB_AVDTP_CAP& a = caps[i];
        const ZB_AVDTP_CAP& b = reparsed[i];
        if (a.category != b.category || a.first != b.first || a.second != b.second || a.third != b.third) std::abort();
        if (a.data != nullptr && b.data != nullptr && a.third > 0 && std::memcmp(a.data, b.data, a.third) != 0)
            std::abort();
    }
    ZB_AVDTP_FreeCaps(reparsed, reparsedCount);
    ZB_AVDTP_FreeCaps(caps, count);
    return 0;
}
