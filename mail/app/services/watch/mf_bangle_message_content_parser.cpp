/*
 * Turns a library message into the content record for the watch, together with the image data
 * already at hand and the URLs of images still to fetch. A parse starts a loading context and
 * observes it; when the body arrives, its parts are walked into one text under a length budget and
 * an image budget, with HTML falling back to earlier alternatives if it can't be parsed. The
 * message's MIME tree then supplies the attachments. Last, the HTML is fetched through the
 * URL-loading protocols and added to the record before the completion runs. Images and attachments
 * are matched by content identifier, parts by dotted part number.
 */
#include "mail/app/services/watch/mf_bangle_message_content_parser.h"

#include <algorithm>
#include <charconv>

#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "platform/foundation/gnd_url_protocol.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {
namespace {

using banglemail::BGMKAttachment;
using banglemail::BGMKAttributedString;
using banglemail::BGMKContentAttributedStringHTMLParser;

const log::Logger& parserLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleServerMessageContentParser");
    return logger;
}

// Gives the log a readable text when there is no error object, as when a fetch brings neither data
// nor an error.
std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : std::string("(none)"); }

// Answers one URL through the URL-loading system's registered protocols
// (the content URL's protocol among them); the completion runs once, on
// the thread the protocol answers on.
class ProtocolFetch final : public gnd::GndURLProtocolClient {
public:
    using Completion = std::function<void(const std::optional<std::vector<uint8_t>>&, const prim::Ref<prim::Error>&)>;

    static void fetch(const gnd::GndURLRef& url, Completion completion) {
        gnd::GndURLRequest request;
        request.URL = url;
        auto cls = gnd::GndURLProtocol::protocolClassForRequest(request);
        // No registered protocol takes the URL. The completion runs right here on the caller's
        // thread, so callers must not hold a lock that the completion needs.
        if (!cls) {
            completion(std::nullopt, prim::makeError(gnd::GndURLErrorDomain, gnd::GndURLErrorUnsupportedURL, "unsupported URL"));
            return;
        }
        auto client = std::make_shared<ProtocolFetch>(std::move(completion));
        auto protocol = cls->make(request, nullptr, client);
        if (!protocol) {
            // Goes through finish() because the completion was already moved into the client; it
            // also sets done_, so a later answer is ignored.
            client->finish(prim::makeError(gnd::GndURLErrorDomain, gnd::GndURLErrorUnsupportedURL, "unsupported URL"));
            return;
        }
        {
            std::lock_guard lock(client->mu_);
            // finish() is what lets go of the protocol. Storing it after an answer has already
            // come would leave it held with nothing to release it.
            if (!client->done_) client->protocol_ = protocol; // kept until it answers
        }
        // Started without the lock, since a protocol may answer inside this call and didLoadData()
        // and finish() both take it.
        protocol->startLoading();
    }

    explicit ProtocolFetch(Completion completion) : completion_(std::move(completion)) {}
    void didReceiveResponse(gnd::GndURLProtocol&, const gnd::GndURLResponse&, gnd::GndURLCacheStoragePolicy) override {}
    // Data can come in several pieces, which are joined in order of arrival.
    void didLoadData(gnd::GndURLProtocol&, const std::vector<uint8_t>& data) override {
        std::lock_guard lock(mu_);
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void didFinishLoading(gnd::GndURLProtocol&) override { finish(nullptr); }
    void didFailWithError(gnd::GndURLProtocol&, const prim::Ref<prim::Error>& error) override { finish(error); }

private:
    // Single exit for success and failure. The first call wins and any later one returns at done_,
    // so the completion runs at most once.
    void finish(const prim::Ref<prim::Error>& error) {
        Completion completion;
        std::shared_ptr<gnd::GndURLProtocol> protocol;
        std::optional<std::vector<uint8_t>> data;
        {
            std::lock_guard lock(mu_);
            if (done_) return;
            done_ = true;
            completion = std::move(completion_);
            // Moved to a local so that the protocol is released at the end of this function, after
            // the lock is gone and the completion has returned, and not in the middle of its own
            // callback.
            protocol = std::move(protocol_);
            // On an error the pieces received so far are withheld. A successful answer without any
            // data gives an empty vector, which is distinct from no data.
            if (!error) data = std::move(data_);
        }
        if (completion) completion(data, error);
    }

    std::mutex mu_;
    bool done_ = false;
    std::vector<uint8_t> data_;
    Completion completion_;
    std::shared_ptr<gnd::GndURLProtocol> protocol_;
};

bool isMultipart(const mail::MFMimePart& part) { return part.contentType.rfind("multipart/", 0) == 0; }

// Part numbers count from 1 and are joined by dots: index 0 under "2" gives "2.1", and index 1
// under the top level, whose number is empty, gives "2".
std::string childNumber(const std::string& parent, size_t index) {
    return (parent.empty() ? "" : parent + ".") + std::to_string(index + 1);
}

// The numbers of the leaves under `part` (numbered `number`) that are
// attachments rather than text shown in the body; an attached message is
// one attachment.
void collectAttachmentNumbers(const mail::MFMimePart& part, const std::string& number, int depth,
                              std::vector<std::string>& out) {
    // Bounds the recursion for deeply nested messages; parts below the limit are left out of the
    // list.
    if (depth > mail::kMFMimeMaxDepth) return;
    if (isMultipart(part)) {
        for (size_t i = 0; i < part.subparts.size(); ++i)
            collectAttachmentNumbers(part.subparts[i], childNumber(number, i), depth + 1, out);
        return;
    }
    // A message that isn't multipart has just one part, which has no number from a parent and is
    // called "1".
    const std::string leaf = number.empty() ? "1" : number;
    // For a multipart/mixed with a plain text, a PNG and a text file marked as attachment, this
    // collects "2" and "3"; the first is body text and is left out.
    if (part.contentType == "message/rfc822" || part.isAttachment() || !part.isText()) out.push_back(leaf);
}

// The size the part takes in the message as it was sent.
uint64_t approximateRawSize(const mail::MFMimePart& part) {
    // Base64 writes four characters for every started group of three bytes: 10 bytes give (10 + 2)
    // / 3 * 4 = 16. Line breaks in the encoded text aren't counted, hence approximate.
    const uint64_t n = part.body.size();
    if (part.transferEncoding == "base64") return (n + 2) / 3 * 4;
    return n;
}

// The number of the part enclosing `number`: "" (the top level) for a
// first-level part, none for the top level itself.
std::optional<std::string> parentNumber(const std::string& number) {
    // Repeated calls climb to the root: "1.2.1" gives "1.2", then "1", then the empty top-level
    // number, then none, which ends the caller's loop.
    if (number.empty()) return std::nullopt;
    const size_t dot = number.rfind('.');
    return dot == std::string::npos ? std::string() : number.substr(0, dot);
}

BGMKAttachment bangleAttachmentForURLMimePart(const std::string& url, const std::string& partNumber,
                                              const mail::MFMimePart& part) {
    auto attachment = MFBangleAttachmentForURLMimePart(url, partNumber, part);
    BGMKAttachment record;
    // The type is decided from the attachment object, and the image flag follows from it. That
    // flag later determines whether the record uses up image budget.
    record.type = bangleAttachmentType(*attachment);
    record.isImageAttachment = record.type == banglemail::kBGMKAttachmentTypeImage;
    record.contentId = part.contentID;
    record.fileName = part.filename;
    record.fileSize = attachment->encodedFileSize() / 4 * 3;
    record.mimePartNumber = partNumber;
    return record;
}

} // namespace

// Used both for listing attachments here and by the content loader when it fetches them, so both
// see the same content identifier and size for a part.
mail::MFAttachmentRef MFBangleAttachmentForURLMimePart(const std::string& url, const std::string& partNumber,
                                                       const mail::MFMimePart& part) {
    auto attachment = std::make_shared<mail::MFAttachment>(url, partNumber, part);
    if (!part.contentID.empty()) attachment->setContentID(part.contentID);
    attachment->setEncodedFileSize(approximateRawSize(part));
    return attachment;
}

// Takes the part number back out of an attachment URL made by attachmentURLForPartNumber(). A URL
// that doesn't parse gives an empty string.
std::string MFBangleLastPartNumber(const std::string& url) {
    auto parsed = mail::MFParseAttachmentURL(url);
    return parsed ? parsed->second : std::string();
}

// The empty number means the top-level part. The returned pointer leads into this body's own tree,
// so it is valid only as long as the body is kept.
const mail::MFMimePart* MFBangleMessageBody::partWithNumber(std::string_view partNumber) const {
    if (partNumber.empty()) return &mime_.body;
    return mail::MFMimePartWithNumber(mime_.body, partNumber);
}

std::string MFBangleMessageBody::attachmentURLForPartNumber(std::string_view partNumber) const {
    return mail::MFAttachmentURLForPart(libraryID_, partNumber);
}

// One hook for the whole process, held in a local static so that it exists before its first use.
// It has to be set before parsing starts: without it there is no content URL and a parse reports
// no content.
static MFBangleServerMessageContentParser::ContentURLForLoadingContext& contentURLForLoadingContext() {
    static MFBangleServerMessageContentParser::ContentURLForLoadingContext urlForContext;
    return urlForContext;
}

void MFBangleServerMessageContentParser::setContentURLForLoadingContext(ContentURLForLoadingContext urlForContext) {
    contentURLForLoadingContext() = std::move(urlForContext);
}

// Both limits are read once, so they stay the same through all parts of a parse.
MFBangleServerMessageContentParser::MFBangleServerMessageContentParser()
    : maxTextLength_(banglemail::BGMKHTMLParserMaxContentTextLength()),
      maxImages_(banglemail::BGMKHTMLParserMaxImageAttachmentsToSync()) {}

// Ends the observation of a load still in progress. The observer holds the parser weakly, so it
// could do nothing useful after this point.
MFBangleServerMessageContentParser::~MFBangleServerMessageContentParser() {
    if (cancelable_) cancelable_->cancel();
}

std::shared_ptr<MFBangleServerMessageContentParser> MFBangleServerMessageContentParser::init() {
    return std::shared_ptr<MFBangleServerMessageContentParser>(new MFBangleServerMessageContentParser());
}

void MFBangleServerMessageContentParser::parseMessageMaxImageWidthCompletionBlock(
    const mail::MFLibraryMessageRef& message, double maxImageWidth, MFBangleContentParseCompletion completion) {
    compose::MFMessageLoadingContextRef context;
    {
        std::lock_guard lock(lock_);
        // A parser follows one load at a time, and a new call drops the previous one, whose
        // completion may then never run. The content loader waits on its completion and so makes a
        // new parser for each message.
        if (cancelable_) cancelable_->cancel();
        cancelable_.reset();
        loadingContext_.reset();
        if (message) loadingContext_ = std::make_shared<compose::MFMessageLoadingContext>(message);
        context = loadingContext_;
    }
    gnd::GndURLRef url = context && contentURLForLoadingContext() ? contentURLForLoadingContext()(context) : nullptr;
    // Without a message the completion runs at once on the caller's thread, with no content.
    if (!context) {
        if (completion) completion(std::nullopt, nullptr, {}, {});
        return;
    }
    context->load(false);
    // The parser owns the observation through cancelable_, so a strong reference in the observer
    // would keep both alive.
    std::weak_ptr<MFBangleServerMessageContentParser> weak = weak_from_this();
    auto observation = compose::MFAddLoadEventObserver(
        context, [weak, url, maxImageWidth, message, completion](const compose::MFMessageLoadingContextEvent& event,
                                                                 const prim::Ref<prim::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            // An error is only logged. Whether the parse goes on depends on the event having
            // content, so a load with both an error and some content is still parsed.
            if (error)
                parserLog().error("#Bangle Error retrieving Html Content for Message. %{public}s", errorText(error));
            MFBangleMessageBodyRef body;
            std::optional<std::set<std::string>> urls;
            std::optional<BangleImageDataByContentId> images;
            // A load that brought no body at all has nothing to show: the
            // message is reported as not loaded rather than as empty.
            if (!event.content) {
                if (completion) completion(std::nullopt, nullptr, {}, {});
                return;
            }
            // Parses the text and attachments first; the fetch below only adds the HTML data to
            // this record. The out-parameters stay unset unless the parts were parsed, which is
            // why they are read with value_or().
            auto record = self->parseMessageWithLoadingContextEventMaxImageWidthMessageBodyImageAttachmentsURLsToLoadImageAttachmentsLoaded(
                event, maxImageWidth, &body, &urls, &images);
            if (!url) {
                if (completion) completion(std::nullopt, nullptr, {}, {});
                return;
            }
            ProtocolFetch::fetch(url, [record = std::move(record), body, urls = urls.value_or(std::set<std::string>{}),
                                       images = images.value_or(BangleImageDataByContentId{}), completion](
                                          const std::optional<std::vector<uint8_t>>& data,
                                          const prim::Ref<prim::Error>& fetchError) mutable {
                // A failed fetch doesn't fail the parse: the record goes out with its text and
                // attachments but without HTML data.
                if (!data || fetchError)
                    parserLog().error("#Bangle Error retrieving Html Content for Message. %{public}s, %{public}s",
                                      record.messageId, errorText(fetchError));
                else if (banglemail::BGMKMessageContent::respondsToSetHtmlContentData())
                    record.htmlContentData = *data;
                if (completion) completion(record, body, urls, images);
            });
        });
    std::lock_guard lock(lock_);
    // Another parse call may have replaced the context while the lock was free. Its observation
    // must not be overwritten by this older one, which is cancelled instead.
    if (loadingContext_ == context) cancelable_ = std::move(observation);
    else observation->cancel();
}

banglemail::BGMKMessageContent MFBangleServerMessageContentParser::
    parseMessageWithLoadingContextEventMaxImageWidthMessageBodyImageAttachmentsURLsToLoadImageAttachmentsLoaded(
        const compose::MFMessageLoadingContextEvent& event, double maxImageWidth, MFBangleMessageBodyRef* messageBody,
        std::optional<std::set<std::string>>* imageAttachmentsURLsToLoad,
        std::optional<BangleImageDataByContentId>* imageAttachmentsLoaded) {
    // Builds the record in one of three forms: an empty one for an incomplete body, a full one
    // when the parts were parsed, and one without text and attachments when they couldn't be.
    banglemail::BGMKMessageContent record;
    mail::MFMailMessageRef message = event.context ? event.context->message() : nullptr;
    auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    std::vector<uint8_t> data = message ? message->messageData() : std::vector<uint8_t>{};
    // The raw message is parsed into its own MIME tree, so that part numbers can be resolved and
    // attachment URLs built. For a message outside the library the identifier is 0.
    auto body = std::make_shared<MFBangleMessageBody>(mail::MFParseMimeMessage(data), library ? library->libraryID() : 0);
    if (messageBody) *messageBody = body;
    // Cleared up front so that the incomplete and failed cases hand back no images left over from
    // the caller.
    if (imageAttachmentsURLsToLoad) imageAttachmentsURLsToLoad->reset();
    if (imageAttachmentsLoaded) imageAttachmentsLoaded->reset();
    record.messageId = library ? bangleMessageId(*library) : std::string();

    if (!event.hasLoadedCompleteBody) {
        // Text and attachments are present but empty here, which sets this case apart from a
        // failed parse, where both are absent.
        record.mainAlternativeValid = true;
        record.partiallyLoaded = false;
        record.textData = banglemail::BGMKArchiveAttributedString({});
        record.attachments = std::vector<BGMKAttachment>{};
    } else {
        PartsResult result;
        const std::vector<mail::MFMessageContentPart> none;
        // Content that is missing counts as an empty list of parts: the text stays empty, but the
        // attachments of the MIME tree are still collected.
        const bool ok = parseMimeParts(event.content ? *event.content : none, body, maxTextLength_, maxImageWidth,
                                       maxImages_, true, std::nullopt, result);
        if (ok) {
            record.mainAlternativeValid = !result.usingAlternativePart;
            // Measured on the text before it is trimmed for the record.
            if (banglemail::BGMKMessageContent::respondsToSetHasTextData()) record.hasTextData = result.text.length() > 0;
            record.textData = banglemail::BGMKArchiveAttributedString(
                BGMKContentAttributedStringHTMLParser::trimAttributedString(result.text));
            record.attachments = std::move(result.attachments);
            record.partiallyLoaded = result.partiallyLoaded;
            if (imageAttachmentsURLsToLoad) *imageAttachmentsURLsToLoad = std::move(result.imageAttachmentsURLsToLoad);
            if (imageAttachmentsLoaded) *imageAttachmentsLoaded = std::move(result.imageAttachmentsLoaded);
        } else {
            record.mainAlternativeValid = false;
            record.textData.reset();
            record.attachments.reset();
            record.partiallyLoaded = false;
        }
    }
    if (banglemail::BGMKMessageContent::respondsToSetOriginalContentSize()) record.originalContentSize = data.size();
    return record;
}

bool MFBangleServerMessageContentParser::parseMimeParts(const std::vector<mail::MFMessageContentPart>& parts,
                                                        const MFBangleMessageBodyRef& messageBody, uint64_t maxLength,
                                                        double maxImageWidth, uint64_t maxImageAttachments,
                                                        bool shouldTryAlternatives,
                                                        const std::optional<std::set<std::string>>& urlsForValidation,
                                                        PartsResult& result) {
    // Worked out anew for each part, as earlier parts may have claimed images: with a limit of 10
    // and 4 URLs collected, 6 are left. The comparison keeps the unsigned subtraction from
    // wrapping when the limit is already used up.
    auto imageBudget = [&] {
        const uint64_t used = result.imageAttachmentsURLsToLoad.size();
        return maxImageAttachments > used ? maxImageAttachments - used : 0;
    };
    bool ok = true;
    for (const auto& part : parts) {
        const uint64_t length = result.text.length();
        // The text left to fill, also stopped at zero: with 90 of 100 used, the next part gets 10.
        const uint64_t textBudget = maxLength > length ? maxLength - length : 0;
        if (const auto* attachment = std::get_if<mail::MFMessageTextAttachment>(&part)) {
            // The attachment is listed either way; its place in the text
            // counts against the text's budget like any other text.
            auto placeholder = parseTextAttachmentMimePart(*attachment, messageBody, imageBudget(), result);
            // A placeholder goes in whole or not at all, since cutting it would break the link to
            // its attachment.
            if (placeholder.length() <= textBudget) result.text.append(placeholder);
        } else if (const auto* string = std::get_if<std::string>(&part)) {
            result.text.append(parseStringMimePart(*string, textBudget));
        } else if (const auto* document = std::get_if<mail::MFWebMessageDocument>(&part)) {
            auto text = parseWebMessageDocumentMimePart(*document, messageBody, textBudget, maxImageWidth, imageBudget(),
                                                        shouldTryAlternatives, urlsForValidation, result);
            if (!text) {
                // One document that can't be shown in any form fails the whole list. The caller
                // then drops the text, or tries another alternative.
                ok = false;
                break;
            }
            result.text.append(*text);
        }
        // Stops at the first part that was cut short, so that no later text follows a gap; it also
        // keeps the flag from being reset by a later document.
        if (result.partiallyLoaded) break;
    }
    // Goes over the whole message after the parts, picking up attachments that no part of the text
    // mentioned. Those listed before under the same content identifier are skipped.
    parseAttachmentsFromMimePart("", messageBody, imageBudget(), result);
    return ok;
}

BGMKAttributedString MFBangleServerMessageContentParser::parseStringMimePart(const std::string& string,
                                                                             uint64_t maxLength) {
    BGMKAttributedString out;
    // The budget counts UTF-16 units while the string is UTF-8, so the cut can't be made by bytes:
    // "é" takes two bytes but one unit.
    out.text = std::string(banglemail::BGMKUTF8PrefixOfUTF16Length(string, maxLength));
    return out;
}

BGMKAttributedString MFBangleServerMessageContentParser::parseTextAttachmentMimePart(
    const mail::MFMessageTextAttachment& textAttachment, const MFBangleMessageBodyRef& messageBody,
    uint64_t maxImageAttachments, PartsResult& result) {
    const auto& attachment = textAttachment.attachment;
    // A placeholder is tied to its attachment by content identifier. Without one nothing goes into
    // the text, and the attachment is left to the sweep at the end of parseMimeParts().
    if (!attachment || attachment->contentID().empty()) return {};
    BGMKAttributedString text =
        bangleAttachmentType(*attachment) == banglemail::kBGMKAttachmentTypeImage
            ? BGMKContentAttributedStringHTMLParser::imageAttachmentAttributedStringWithContentIdImageSize(
                  attachment->contentID(), 0, 0)
            : BGMKContentAttributedStringHTMLParser::attachmentAttributedStringWithContentId(attachment->contentID());
    parseAttachmentsFromMimePart(attachment->partNumber(), messageBody, maxImageAttachments, result);
    return text;
}

std::optional<BGMKAttributedString> MFBangleServerMessageContentParser::parseWebMessageDocumentMimePart(
    const mail::MFWebMessageDocument& document, const MFBangleMessageBodyRef& messageBody, uint64_t maxLength,
    double maxImageWidth, uint64_t maxImageAttachments, bool shouldTryAlternatives,
    const std::optional<std::set<std::string>>& urlsForValidation, PartsResult& result) {
    // Created on first use and reused for later documents. The raw pointer can be used after the
    // lock is released because the HTML parser isn't replaced while this object lives.
    BGMKContentAttributedStringHTMLParser* htmlParser;
    {
        std::lock_guard lock(lock_);
        if (!htmlParser_) htmlParser_ = std::make_unique<BGMKContentAttributedStringHTMLParser>();
        htmlParser = htmlParser_.get();
    }
    const mail::MFEncoding encoding = mail::MFEncodingForCharset(document.preferredCharacterSet);
    // Data that can't be decoded leaves `text` empty and so takes the same path to the
    // alternatives as HTML that fails to parse.
    const auto html = mail::MFCreateStringWithData(document.htmlData, encoding);
    std::set<std::string> urlsFound;
    BangleImageDataByContentId loaded;
    std::optional<BGMKAttributedString> text;
    if (html) {
        bool partiallyParsed = false;
        // The first attempt collects the URLs it comes across in urlsFound; attempts on
        // alternatives receive that set for validation. If it's empty there is nothing to validate
        // against, and the collecting form is used again.
        if (urlsForValidation && !urlsForValidation->empty())
            text = htmlParser->parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsForValidation(
                *html, document.preferredCharacterSet, maxLength, maxImageWidth, &partiallyParsed, &loaded,
                *urlsForValidation);
        else
            text = htmlParser->parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsFound(
                *html, document.preferredCharacterSet, maxLength, maxImageWidth, &partiallyParsed, &loaded, &urlsFound);
        result.partiallyLoaded = partiallyParsed;
    }

    if (text) {
        // Images carried in the HTML itself take budget first and the attachments get the rest:
        // with 3 allowed and 2 loaded, 1 is left for the call below.
        uint64_t budget = maxImageAttachments;
        for (auto& [contentId, data] : loaded) {
            BGMKAttachment record;
            record.isImageAttachment = true;
            record.contentId = contentId;
            record.fileName = "";
            // Read before the data is moved into the result further down, as the size would be
            // lost after that.
            record.fileSize = data.size();
            record.type = banglemail::kBGMKAttachmentTypeImage;
            if (budget > 0) {
                record.renderOnClient = true;
                result.imageAttachmentsLoaded[contentId] = std::move(data);
                --budget;
            } else {
                // Beyond the budget an image is still listed, so the watch knows of it, but its
                // data isn't passed on.
                record.renderOnClient = false;
            }
            result.attachments.push_back(std::move(record));
        }
        if (!document.partNumber.empty()) parseAttachmentsFromMimePart(document.partNumber, messageBody, budget, result);
        return text;
    }

    // Set to false for attempts on alternatives, which keeps the recursion to one level: an
    // alternative that fails doesn't start a search of its own.
    if (!shouldTryAlternatives) {
        result.usingAlternativePart = true;
        return std::nullopt;
    }
    // The nearest multipart/alternative enclosing the document.
    const mail::MFMimePart* alternative = nullptr;
    std::string alternativeNumber;
    if (messageBody && !document.partNumber.empty() && isMultipart(messageBody->topLevelPart())) {
        // Climbs from the document's parent to the top level. For a document at "1.2.1" it looks
        // at "1.2", "1" and the top level, and stops at the first multipart/alternative.
        for (auto number = parentNumber(document.partNumber); number; number = parentNumber(*number)) {
            const mail::MFMimePart* part = messageBody->partWithNumber(*number);
            if (part && part->contentType == "multipart/alternative") {
                alternative = part;
                alternativeNumber = *number;
                break;
            }
        }
    }
    if (!alternative) return std::nullopt;
    // Signed, because the loop starts at count - 2: with one alternative that is -1 and with none
    // -2, so the loop doesn't run, where an unsigned value would wrap.
    const auto count = static_cast<int64_t>(alternative->subparts.size());
    // The last alternative is the one that failed; the ones before it are
    // tried from the richest down.
    for (int64_t i = count - 2; i >= 0; --i) {
        if (i == 0) result.usingAlternativePart = true;
        const auto content = mail::MFWebContentForPart(alternative->subparts[static_cast<size_t>(i)],
                                                       childNumber(alternativeNumber, static_cast<size_t>(i)));
        // Each attempt fills its own result, so a failed one leaves no text, attachments or URLs
        // behind in the caller's.
        PartsResult attempt;
        if (!parseMimeParts(content.parts, messageBody, maxLength, maxImageWidth, maxImageAttachments, false, urlsFound,
                            attempt))
            continue;
        // Only a successful attempt is merged. Its text is returned and not appended here, since
        // the caller appends whatever this method returns.
        for (auto& record : attempt.attachments) result.attachments.push_back(std::move(record));
        result.imageAttachmentsURLsToLoad.insert(attempt.imageAttachmentsURLsToLoad.begin(),
                                                 attempt.imageAttachmentsURLsToLoad.end());
        for (auto& [contentId, data] : attempt.imageAttachmentsLoaded) result.imageAttachmentsLoaded[contentId] = data;
        result.partiallyLoaded = attempt.partiallyLoaded;
        result.usingAlternativePart = true;
        return std::move(attempt.text);
    }
    return std::nullopt;
}

// Lists the attachments found at or below one part and decides which images the watch will render.
// Images within the limit have their URL collected for fetching; the others are listed only. An
// empty part number covers the whole message.
void MFBangleServerMessageContentParser::parseAttachmentsFromMimePart(const std::string& partNumber,
                                                                      const MFBangleMessageBodyRef& messageBody,
                                                                      uint64_t maxImageAttachments, PartsResult& result) {
    if (!messageBody) return;
    const mail::MFMimePart* part = messageBody->partWithNumber(partNumber);
    if (!part) return;
    std::vector<std::string> numbers;
    collectAttachmentNumbers(*part, partNumber, 0, numbers);
    uint64_t images = 0;
    for (const auto& number : numbers) {
        const std::string url = messageBody->attachmentURLForPartNumber(number);
        // Finds the part by way of its URL, the same route the content loader takes when it
        // fetches, so a part that couldn't be found from its URL is not listed.
        const mail::MFMimePart* attachmentPart = messageBody->partWithNumber(MFBangleLastPartNumber(url));
        if (!attachmentPart) continue;
        auto record = bangleAttachmentForURLMimePart(url, number, *attachmentPart);
        // The same attachment can be reached from the text, from its document and from the final
        // sweep. This check comes before images are counted, so a repeat uses no budget. Parts
        // without an identifier can't be compared this way.
        if (!record.contentId.empty() &&
            std::any_of(result.attachments.begin(), result.attachments.end(),
                        [&](const BGMKAttachment& listed) { return listed.contentId == record.contentId; }))
            continue;
        if (record.isImageAttachment) {
            // Counts within this call only, which is why callers pass the remaining budget. With 2
            // left and three images, the third gets renderOnClient false and no URL.
            ++images;
            if (images <= maxImageAttachments) {
                result.imageAttachmentsURLsToLoad.insert(url);
                record.renderOnClient = true;
            } else {
                record.renderOnClient = false;
            }
        }
        result.attachments.push_back(std::move(record));
    }
}

} // namespace tessel::quillon
