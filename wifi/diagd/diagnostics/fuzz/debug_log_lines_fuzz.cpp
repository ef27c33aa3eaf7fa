// The log-line matcher of the debug-logging manager over arbitrary log
// bytes. The first byte sets the chunk size: a log read in chunks of any
// size gives the same answer as the log read whole, and the answer is a
// suffix's index or no match.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/testing/fuzz_check.h"
#include "wifi/diagd/diagnostics/wb_debug_manager.h"

using tessel::testing::fuzzCheck;
using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = size_t(data[0]) + 1;
    std::string_view log(reinterpret_cast<const char*>(data + 1), size - 1);

    WBLogSuffixScanner whole({kWBRosterDebugMessage, kWBRosterErrorMessage});
    whole.addChunk(log);
    WBLogSuffixScanner chunked({kWBRosterDebugMessage, kWBRosterErrorMessage});
    for (size_t at = 0; at < log.size(); at += chunk) chunked.addChunk(log.substr(at, chunk));

    fuzzCheck(whole.result() == chunked.result());
    fuzzCheck(whole.result() == kWBLogNoMatch || whole.result() == 0 || whole.result() == 1);
    return 0;
}
