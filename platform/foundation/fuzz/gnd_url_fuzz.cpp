// URLs as any link, message or other application may spell them: parsing
// never fails badly, and a URL rebuilt from its decoded parts reads back to
// the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/gnd_url.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = gnd::GndPercentDecode(text);
    if (decoded) fuzzCheck(gnd::GndPercentDecode(gnd::GndPercentEncode(*decoded, gnd::GndURLCharacterSet::QueryItem)) == *decoded);

    auto url = gnd::GndURL::URLWithString(text);
    if (!url) return 0;
    fuzzCheck(url->absoluteString() == text);
    (void)url->pathComponents();
    (void)url->queryItems();
    (void)url->resourceSpecifier();
    (void)url->absoluteStringWithoutQuery();

    gnd::GndURLComponents parts(*url);
    auto rebuilt = parts.URL();
    if (!rebuilt) return 0;
    gnd::GndURLComponents again(*rebuilt);
    fuzzCheck(again.scheme == parts.scheme && again.user == parts.user && again.password == parts.password &&
          again.host == parts.host && again.port == parts.port && again.path == parts.path &&
          again.queryItems == parts.queryItems && again.fragment == parts.fragment);
    return 0;
}
