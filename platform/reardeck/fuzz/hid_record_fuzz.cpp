// HID event records as any process of the shell's user may send them:
// decoding never fails badly, and a decoded record encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/reardeck/reardeck_hid_injection.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto event = reardeck::decodeHIDEvent(std::span<const uint8_t>(data, size));
    if (!event) return 0;
    fuzzCheck(size == reardeck::kHIDEventRecordSize);
    const auto again = reardeck::encodeHIDEvent(*event);
    fuzzCheck(std::memcmp(again.data(), data, size) == 0);
    return 0;
}
