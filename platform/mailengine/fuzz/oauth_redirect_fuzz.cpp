// The OAuth redirect controller over any redirect URL: a sign-in waits
// under a fixed state, and whatever the URL says must either continue it
// once with a code or an error, or leave it waiting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mailengine/mf_oauth_redirect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& controller = tessel::mail::PSOAuthAccountRedirectURLController::sharedInstance();
    int continued = 0;
    controller.addPendingAuthorization("S1", "acct", [&](const tessel::mail::MFOAuthRedirect& r) {
        ++continued;
        if (r.code.empty() == r.error.empty() || r.accountIdentifier != "acct") std::abort();
    });
    bool handled = controller.handleOAuthRedirectURL(std::string_view(reinterpret_cast<const char*>(data), size));
    if (handled != (continued == 1) || continued > 1) std::abort();
    if (handled == controller.hasPendingAuthorizationForAccount("acct")) std::abort();
    controller.removePendingAuthorizationsForAccount("acct");
    return 0;
}
