// The driver's join-attempt history from outside: the bytes are the
// serialised property-list text request 248 answers. Decoded as the
// association metrics decode it (the submission has no service connection
// here and goes nowhere), and read back through the unserialiser alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/deviceports/serialized_text.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/metrics/wifi_onestats.h"
#include "wifi/daemon/wifi_logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (auto value = tessel::deviceports::unserializeText(text, &error)) {
        // What was read writes back as text that reads again.
        const std::string again = tessel::deviceports::serializeText(*value);
        if (!tessel::deviceports::unserializeText(again, &error)) __builtin_trap();
    }
    WiFiMetricsOneStatsSubmitAssocHistory(tessel::prim::String::make(text).get());
    WiFiLoggingResetBuffer();
    return 0;
}
