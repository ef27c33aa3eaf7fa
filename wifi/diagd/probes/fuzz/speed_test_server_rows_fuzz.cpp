// Rows of the speed-test service's server lists, as any list server may
// send them: reading never fails badly, a server comes only from a row
// with "url=", every text it keeps is a piece of the row, and its
// coordinates are numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/testing/fuzz_check.h"
#include "wifi/diagd/probes/wb_speed_test_manager.h"

using namespace tessel;
using tessel::brisance::WBSpeedTestManager;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A list is read line by line; so is the input.
    while (true) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        auto server = WBSpeedTestManager::__serverModelFromLine(line);
        fuzzCheck(!server || line.find("url=") != std::string_view::npos);
        if (server) {
            if (server->url) fuzzCheck(line.find(*server->url) != std::string_view::npos);
            if (server->countryCode) fuzzCheck(line.find(*server->countryCode) != std::string_view::npos);
            fuzzCheck(std::isfinite(server->latitude) && std::isfinite(server->longitude));
            if (server->url) {
                auto host = WBSpeedTestManager::__subdomainAddressTrimmingPath(*server->url);
                if (host) fuzzCheck(server->url->find(*host) != std::string::npos);
            }
            (void)server->description();
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return 0;
}
