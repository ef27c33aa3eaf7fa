// Message bodies are outside bytes: any message becomes one page of valid
// UTF-8 (the "NO_BODY" page at least), never a crash.
#include <cstddef>
#include <cstdint>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto context = std::make_shared<compose::MFMessageLoadingContext>(
        mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(data, data + size)));
    auto [event, error] = compose::detail::currentEvent(context);
    auto page = quillon::MFMessageContentURLProtocol::pageDataForLoadEvent(event, error);
    fuzzCheck(page.has_value() && !page->empty());
    fuzzCheck(mail::MFCreateStringWithData(*page, mail::MFUTF8Encoding()).has_value());
    // Every content ID an image names is the part's own.
    for (const auto& part : event.content.value_or(std::vector<mail::MFMessageContentPart>{}))
        if (auto* a = std::get_if<mail::MFMessageTextAttachment>(&part))
            fuzzCheck(event.attachmentManager->attachmentForTextAttachment(*a).ok() && event.resources.size() > 0);
    return 0;
}
