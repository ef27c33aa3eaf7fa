// Content URLs reach the protocol from the web process: any bytes find the
// context whose URL they name (query items and scheme case aside) or none,
// never another context, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* contexts = [] {
        auto* v = new std::vector<compose::MFMessageLoadingContextRef>;
        for (int i = 0; i < 3; ++i) {
            v->push_back(std::make_shared<compose::MFMessageLoadingContext>(nullptr));
            quillon::MFMessageContentURLProtocol::URLForLoadingContext(v->back());
        }
        return v;
    }();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = gnd::GndURL::URLWithString(text);
    if (!url) return 0;
    auto found = quillon::MFMessageContentURLProtocol::loadingContextForURL(url);
    const bool accepted = quillon::MFMessageContentURLProtocol::canInitWithRequest({url, nullptr});
    fuzzCheck(accepted == (found != nullptr && gnd::GndEqualsIgnoringASCIICase(url->scheme(), "x-corvex-msg-load-wk2")));
    if (found) {
        // The context's own URL names the same resource.
        auto own = quillon::MFMessageContentURLProtocol::URLForLoadingContext(found);
        fuzzCheck(own->path() == url->path());
        fuzzCheck(std::find(contexts->begin(), contexts->end(), found) != contexts->end());
    }
    return 0;
}
