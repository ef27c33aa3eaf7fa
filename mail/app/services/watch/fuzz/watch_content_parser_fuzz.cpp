// Message bytes through the watch content parser: any message gives a
// record within the budgets (or none), never a crash; the styled text it
// archives reads back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mail/app/services/watch/mf_bangle_message_content_parser.h"
#include "platform/mailengine/mf_message_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    using namespace tessel::quillon;
    std::vector<uint8_t> bytes(data, data + size);
    auto mime = mail::MFParseMimeMessage(bytes);
    auto body = std::make_shared<MFBangleMessageBody>(mime, 1);
    static auto parser = MFBangleServerMessageContentParser::init();

    MFBangleServerMessageContentParser::PartsResult result;
    constexpr uint64_t kMaxLength = 300, kMaxImages = 2;
    (void)parser->parseMimeParts(mail::MFWebContentForMessage(mime).parts, body, kMaxLength, 184, kMaxImages, true,
                                 std::nullopt, result);
    if (result.text.length() > kMaxLength) __builtin_trap();
    if (result.imageAttachmentsURLsToLoad.size() > kMaxImages) __builtin_trap();
    auto trimmed = banglemail::BGMKContentAttributedStringHTMLParser::trimAttributedString(result.text);
    auto archived = banglemail::BGMKArchiveAttributedString(trimmed);
    auto back = banglemail::BGMKUnarchiveAttributedString(archived);
    if (!back || !(*back == trimmed)) __builtin_trap();

    // The whole record, as a finished load of the message gives it.
    compose::MFMessageLoadingContextEvent event;
    event.context = std::make_shared<compose::MFMessageLoadingContext>(mail::MFMailMessage::messageWithRFC822Data(bytes));
    event.content = mail::MFWebContentForMessage(mime).parts;
    MFBangleMessageBodyRef parsedBody;
    std::optional<std::set<std::string>> urls;
    std::optional<BangleImageDataByContentId> images;
    (void)parser->parseMessageWithLoadingContextEventMaxImageWidthMessageBodyImageAttachmentsURLsToLoadImageAttachmentsLoaded(
        event, 184, &parsedBody, &urls, &images);
    return 0;
}
