// Turns one library message into what the watch shows of it: a bounded
// amount of styled text, the message's attachments, the images the watch may
// render inline, and the message's HTML as the application renders it. The
// message is loaded through a message loading context and its parts
// (strings, text attachments, HTML documents) are walked in order; HTML that
// cannot be converted falls back to the other parts of its
// multipart/alternative. One parser serves one parse at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/banglemail/bangle_message_content.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/foundation/gnd_url.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_web_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

// A message's body as a parse read it: its MIME tree, and the library id
// its attachment URLs name ("x-attach://<library id>/<part number>").
class MFBangleMessageBody {
public:
    MFBangleMessageBody(mail::MFMimeMessage mime, uint32_t libraryID) : mime_(std::move(mime)), libraryID_(libraryID) {}
    const mail::MFMimePart& topLevelPart() const { return mime_.body; }
    // None for a number that names no part.
    const mail::MFMimePart* partWithNumber(std::string_view partNumber) const;
    uint32_t libraryID() const { return libraryID_; }
    std::string attachmentURLForPartNumber(std::string_view partNumber) const;

private:
    mail::MFMimeMessage mime_;
    uint32_t libraryID_;
};
using MFBangleMessageBodyRef = std::shared_ptr<const MFBangleMessageBody>;

// The attachment an attachment URL names, with its part: content
// identifier, MIME type, file name, encoded size and disposition from the part.
mail::MFAttachmentRef MFBangleAttachmentForURLMimePart(const std::string& url, const std::string& partNumber,
                                                       const mail::MFMimePart& part);
// The part number an attachment URL ends with; "" for any other text.
std::string MFBangleLastPartNumber(const std::string& url);

using BangleImageDataByContentId = std::map<std::string, std::vector<uint8_t>>;

// The content record (none when the message could not be loaded), the
// message body, the image URLs whose data is still to be fetched, and the
// image data already at hand keyed by content identifier.
using MFBangleContentParseCompletion =
    std::function<void(const std::optional<banglemail::BGMKMessageContent>& content, const MFBangleMessageBodyRef& body,
                       const std::set<std::string>& imageAttachmentsURLsToLoad,
                       const BangleImageDataByContentId& imageAttachmentsLoaded)>;

class MFBangleServerMessageContentParser : public std::enable_shared_from_this<MFBangleServerMessageContentParser> {
public:
    // Reads the watch's content budgets once. The content URL is fetched
    // through the URL-loading system's registered protocols.
    static std::shared_ptr<MFBangleServerMessageContentParser> init();

    // The content URL of a loading context, its protocol registered: the
    // content area's MFMessageContentURLProtocol, which the shell installs
    // at start-up. While none is installed a message has no content URL and
    // its parse ends with the unsupported-URL error.
    using ContentURLForLoadingContext = std::function<gnd::GndURLRef(const compose::MFMessageLoadingContextRef&)>;
    static void setContentURLForLoadingContext(ContentURLForLoadingContext urlForContext);
    ~MFBangleServerMessageContentParser();

    // Starts an asynchronous parse of `message`; a new parse cancels the
    // observation of the previous one.
    void parseMessageMaxImageWidthCompletionBlock(const mail::MFLibraryMessageRef& message, double maxImageWidth,
                                                  MFBangleContentParseCompletion completion);

    // The record of a finished load; the three results by reference.
    banglemail::BGMKMessageContent parseMessageWithLoadingContextEventMaxImageWidthMessageBodyImageAttachmentsURLsToLoadImageAttachmentsLoaded(
        const compose::MFMessageLoadingContextEvent& event, double maxImageWidth, MFBangleMessageBodyRef* messageBody,
        std::optional<std::set<std::string>>* imageAttachmentsURLsToLoad,
        std::optional<BangleImageDataByContentId>* imageAttachmentsLoaded);

    uint64_t maxContentTextLength() const { return maxTextLength_; }
    uint64_t maxImageAttachments() const { return maxImages_; }

    // The walk over a load's parts (answers NO only when an HTML document
    // could not be converted, and none of its alternatives either).
    // `messageBody` may be null: no MIME parts to reach.
    struct PartsResult {
        banglemail::BGMKAttributedString text;
        std::vector<banglemail::BGMKAttachment> attachments;
        std::set<std::string> imageAttachmentsURLsToLoad;
        BangleImageDataByContentId imageAttachmentsLoaded;
        bool usingAlternativePart = false;
        bool partiallyLoaded = false;
    };
    bool parseMimeParts(const std::vector<mail::MFMessageContentPart>& parts, const MFBangleMessageBodyRef& messageBody,
                        uint64_t maxLength, double maxImageWidth, uint64_t maxImageAttachments, bool shouldTryAlternatives,
                        const std::optional<std::set<std::string>>& urlsForValidation, PartsResult& result);

private:
    MFBangleServerMessageContentParser();

    std::optional<banglemail::BGMKAttributedString> parseWebMessageDocumentMimePart(
        const mail::MFWebMessageDocument& document, const MFBangleMessageBodyRef& messageBody, uint64_t maxLength,
        double maxImageWidth, uint64_t maxImageAttachments, bool shouldTryAlternatives,
        const std::optional<std::set<std::string>>& urlsForValidation, PartsResult& result);
    banglemail::BGMKAttributedString parseTextAttachmentMimePart(const mail::MFMessageTextAttachment& attachment,
                                                                 const MFBangleMessageBodyRef& messageBody,
                                                                 uint64_t maxImageAttachments, PartsResult& result);
    static banglemail::BGMKAttributedString parseStringMimePart(const std::string& string, uint64_t maxLength);
    // Attachments below the part numbered `partNumber` ("" the top level).
    void parseAttachmentsFromMimePart(const std::string& partNumber, const MFBangleMessageBodyRef& messageBody,
                                      uint64_t maxImageAttachments, PartsResult& result);

    uint64_t maxTextLength_;
    uint64_t maxImages_;
    std::mutex lock_;
    std::unique_ptr<banglemail::BGMKContentAttributedStringHTMLParser> htmlParser_;
    compose::MFMessageLoadingContextRef loadingContext_;
    std::shared_ptr<compose::MFLoadEventObservation> cancelable_;
};
using MFBangleServerMessageContentParserRef = std::shared_ptr<MFBangleServerMessageContentParser>;

} // namespace tessel::quillon
