// Replies of a DNS server as the test network's probe reads them: any bytes
// give a few dotted addresses at most, never a read outside the reply. The
// query id is the reply's own first two bytes, so that well-formed replies
// get past the id check.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

#include "platform/testing/diag_dns.h"
#include "platform/testing/fuzz_check.h"

using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t id = size >= 2 ? uint16_t((data[0] << 8) | data[1]) : 0;
    const auto addresses = tessel::testing::diag_dns::answers(data, size, id);
    // An answer takes at least 14 bytes (a name pointer, the fixed fields,
    // four address bytes) after the 12-byte header.
    fuzzCheck(addresses.size() <= (size > 12 ? (size - 12) / 14 : 0));
    for (const auto& a : addresses) {
        in_addr parsed{};
        fuzzCheck(::inet_pton(AF_INET, a.c_str(), &parsed) == 1);
    }
    return 0;
}
