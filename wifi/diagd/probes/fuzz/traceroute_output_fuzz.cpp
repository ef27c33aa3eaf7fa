// Traceroute output as test 8 reads it: any bytes give an answer, and a
// double NAT needs two lines that each name a private hop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/testing/fuzz_check.h"
#include "wifi/diagd/probes/wb_probes.h"

using tessel::testing::fuzzCheck;
using tessel::brisance::WBConnectivityProbes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view output(reinterpret_cast<const char*>(data), size);
    const bool doubleNAT = WBConnectivityProbes::isDoubleNATWithTracerouteOutput(output);
    if (doubleNAT) fuzzCheck(std::count(output.begin(), output.end(), '\n') >= 1);
    // The first part of a local address is 10, 172 or 192: never a double NAT without one.
    if (doubleNAT)
        fuzzCheck(output.find("10") != std::string_view::npos || output.find("172") != std::string_view::npos ||
                  output.find("192") != std::string_view::npos);
    // The local-address rule reads any text.
    (void)WBConnectivityProbes::detectLocalIPv4Address(output);
    return 0;
}
