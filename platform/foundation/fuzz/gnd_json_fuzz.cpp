// JSON text from anywhere (a usage-event file, a tool): reading never fails
// badly, and what was read writes out and reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/gnd_json_serialization.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = gnd::GndJSONSerialization::JSONObjectWithData(text);
    if (!value) return 0;
    auto written = gnd::GndJSONSerialization::dataWithJSONObject(*value, gnd::kGndJSONWritingSortedKeys);
    // Only numbers that do not fit (read as not finite) have no JSON form.
    if (!written.ok()) return 0;
    auto again = gnd::GndJSONSerialization::JSONObjectWithData(*written);
    fuzzCheck(again && again->isEqual(*value));
    return 0;
}
