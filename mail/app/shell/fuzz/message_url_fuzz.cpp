// Message and conversation URLs come from links in mail, other applications
// and other devices: any bytes give a route or a refusal, never a crash; a
// message URL built from what a URL names names the same message again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <string_view>

#include "mail/app/shell/mail_app_url_routing.h"
#include "mail/app/background/message_url.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto route = quillon::MFRouteForURLString(text);
    if (route.kind == quillon::MFURLRouteKind::Refused) fuzzCheck(!route.reason.empty());
    if (route.kind == quillon::MFURLRouteKind::Compose) fuzzCheck(route.composeURL.rfind("mailto:", 0) == 0);

    auto url = gnd::GndURL::URLWithString(text);
    if (!url) return 0;
    (void)quillon::mf_conversationCriterion(*url);
    (void)quillon::mf_messageCriterion(*url);
    uint32_t libraryID = 0;
    std::optional<std::string> externalID;
    if (quillon::mf_isMessageURL(*url) && quillon::_mf_getLibraryIDAndExternalUUID(*url, &libraryID, &externalID)) {
        auto again = quillon::mf_URLForMessageLibraryIDExternalID(libraryID, externalID);
        fuzzCheck(again != nullptr);
        uint32_t libraryID2 = 0;
        std::optional<std::string> externalID2;
        fuzzCheck(quillon::_mf_getLibraryIDAndExternalUUID(*again, &libraryID2, &externalID2));
        fuzzCheck(libraryID2 == libraryID && externalID2 == externalID);
    }
    return 0;
}
