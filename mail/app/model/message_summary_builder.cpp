// The summary under a message: its own text, else its attachments' names.
#include <chrono>
#include <cstdio>

#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "BodyLoading");
    return kLog;
}

// The child parts looked at when the attachment manager finds nothing: the
// first and at most this many siblings after it.
constexpr size_t kMaxSiblingParts = 20;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string subtypeOf(const std::string& contentType) {
    auto slash = contentType.find('/');
    return slash == std::string::npos ? std::string() : contentType.substr(slash + 1);
}

// The message's own text: quoted earlier messages leave one space and mark
// the text as having had such nodes; hidden text leaves nothing.
std::string ownText(std::string_view html, bool& sawSpecialNode) {
    mail::MFStringAccumulator accumulator(mail::kMFStringAccumulatorCollapseWhitespace, MessageBodyLoader::kSummaryLength);
    mail::MFParseHTMLOwnText(html, [&](const mail::MFHTMLTextEvent& event) {
        if (event.kind == mail::MFHTMLTextEvent::Kind::Whitespace) {
            accumulator.appendString(" ");
        } else if (event.quoteCount > 0) {
            accumulator.appendString(" ");
            sawSpecialNode = true;
        } else if (!(event.attributeFlags & mail::kMFHTMLTextElementHidden)) {
            accumulator.appendString(event.text);
        }
        return !accumulator.isFull();
    });
    return accumulator.string();
}

// Every visible text of the document, quoted or not, condensed.
std::string plainTextOf(std::string_view html) {
    mail::MFStringAccumulator accumulator(mail::kMFStringAccumulatorCollapseWhitespace, MessageBodyLoader::kSummaryLength);
    mail::MFParseHTMLOwnText(html, [&](const mail::MFHTMLTextEvent& event) {
        if (event.kind == mail::MFHTMLTextEvent::Kind::Whitespace) {
            accumulator.appendString(" ");
        } else if (!(event.attributeFlags & mail::kMFHTMLTextElementHidden)) {
            accumulator.appendString(event.text);
        }
        return !accumulator.isFull();
    });
    return accumulator.string();
}

std::vector<std::string> attachmentNames(const mail::MFLibraryMessage& message, const mail::MFMimePart& top,
                                         const mail::MFAttachmentManagerRef& manager) {
    std::vector<std::string> urls;
    // A signature part is how the message was signed, not something sent.
    for (const auto& numbered : mail::MFAttachmentPartsOfBody(top)) {
        if (subtypeOf(numbered.part->contentType) == "pkcs7-signature") continue;
        urls.push_back(mail::MFAttachmentURLForPart(message.libraryID(), numbered.partNumber));
    }
    std::vector<std::string> names;
    bool anyAttachment = false;
    if (!urls.empty() && manager) {
        // A failed look-up gives no names; the part walk below then decides.
        if (auto attachments = manager->attachmentsForURLs(urls)) {
            anyAttachment = !attachments->empty();
            for (const auto& attachment : *attachments) {
                if (attachment && attachment->fileName() && !attachment->fileName()->empty())
                    names.push_back(*attachment->fileName());
            }
        }
    }
    if (anyAttachment) return names;
    // Only the top level: a signature is never an attachment the user sent.
    for (size_t i = 0; i < top.subparts.size() && i <= kMaxSiblingParts; ++i) {
        const auto& part = top.subparts[i];
        if (part.disposition != "attachment" || subtypeOf(part.contentType) == "pkcs7-signature") continue;
        if (!part.filename.empty()) names.push_back(part.filename);
    }
    return names;
}

} // namespace

std::optional<std::string> MessageBodyLoader::copySummaryForMessage(const mail::MFLibraryMessageRef& message,
                                                                    bool downloadIfNecessary) {
    logger().info("#BodyLoading copySummaryForMessage");
    if (!message) return std::nullopt;
    // A message fetched without its body holds its header alone: read as it
    // is, it would summarise as empty, and an empty summary is taken for a
    // message without content.
    if (!downloadIfNecessary && !message->isMessageContentsLocallyAvailable()) return std::nullopt;
    auto manager = mail::MFAttachmentManager::defaultManager();
    mail::MFMessageViewingContext context(message, manager);
    context.loadAsHTML(downloadIfNecessary);
    // A body of attachments only makes no documents but is content; a body
    // that is not at hand (not downloaded, or gone) is none.
    std::vector<uint8_t> data;
    if (context.hasNoContent()) {
        if (!message->isMessageContentsLocallyAvailable()) return std::nullopt;
        data = message->messageData();
        if (data.empty()) return std::nullopt;
    }

    std::string html;
    if (!context.contentParts().empty()) {
        // The first document only: it is the message's own; later ones are
        // attached or alternative parts. Documents are already UTF-8.
        const auto& document = context.contentParts().front();
        html.assign(reinterpret_cast<const char*>(document.htmlData.data()), document.htmlData.size());
    }

    std::string result;
    if (!html.empty()) {
        const bool logTiming = gnd::GndUserDefaults::standardUserDefaults().boolForKey("LogPreviewGenerationTime");
        auto start = std::chrono::steady_clock::now();
        bool sawSpecialNode = false;
        result = ownText(html, sawSpecialNode);
        const double parseSeconds = secondsSince(start);
        const bool needsFallback = sawSpecialNode && result.empty();
        double fallbackSeconds = 0;
        if (needsFallback || logTiming) {
            auto fallbackStart = std::chrono::steady_clock::now();
            std::string plain = plainTextOf(html);
            fallbackSeconds = secondsSince(fallbackStart);
            if (needsFallback) result = std::move(plain);
        }
        if (logTiming) {
            mail::MFStringAccumulator head(0, 80);
            head.appendString(result);
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%0.4fs\t%0.4fs", fallbackSeconds, parseSeconds);
            logger().info("#BodyLoading %s\t\t%s", std::string(seconds), head.string());
        }
    }
    if (!result.empty()) return result;

    if (data.empty()) data = message->messageData();
    if (data.empty()) return std::nullopt;
    auto mime = mail::MFParseMimeMessage(data);
    auto names = attachmentNames(*message, mime.body, manager);
    if (names.empty()) return std::nullopt;
    if (names.size() == 1) return MFFormatLocalized(MFLocalizedString("SINGLE_FILE"), {names.front()});
    std::string joined;
    const std::string separator = MFLocalizedString("SEPARATOR");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) joined += separator;
        joined += names[i];
    }
    return MFFormatLocalized(MFLocalizedString("MULTI_FILE"), {joined});
}

} // namespace tessel::quillon
