/*
 * Turns a handler name and a JSON text into log entries or a call on the receiver. The name is
 * looked up first, then the text is parsed, then the reader for that handler checks the shape;
 * deliver joins that check to the hand-over, so its lambda runs only with a complete record.
 * Expanding a quote goes its own way: once the handler is known, each failure still reaches the
 * receiver, with default offsets. The router holds only a reference, so the receiver must outlive
 * it.
 */
#include "mail/app/content/mf_script_message_router.h"

#include "mail/app/content/mf_script_message_json.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& scriptLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContent");
    return logger;
}

// The fixed false lets deliver return this call's result directly as "not acted on".
template <class T>
bool ignored(std::string_view handlerName, const MFScriptMessageParse<T>& parse) {
    scriptLog().notice("#Warning Ignoring script message %{public}s: %{public}s", std::string(handlerName),
                       parse.problem);
    return false;
}

// Hands a record on, or logs why there is none.
template <class T, class Deliver>
bool deliver(std::string_view handlerName, const MFScriptMessageParse<T>& parse, Deliver hand) {
    if (!parse) return ignored(handlerName, parse);
    // The record lives in the caller's temporary and is gone once routeMessage returns, so a
    // receiver that needs it later must copy it.
    hand(*parse.value);
    return true;
}

} // namespace

bool MFScriptMessageRouter::routeMessage(std::string_view handlerName, std::string_view json) {
    size_t handler = 0;
    // The index found here picks the case in the switch below, so the order of
    // kMFScriptMessageHandlerNames and the case numbers must change together.
    while (handler < kMFScriptMessageHandlerNames.size() && kMFScriptMessageHandlerNames[handler] != handlerName)
        ++handler;
    if (handler == kMFScriptMessageHandlerNames.size()) {
        scriptLog().notice("#Warning Ignoring script message for unknown handler %{public}s", std::string(handlerName));
        return false;
    }

    prim::Result<prim::Ref<prim::Value>> body = MFScriptMessageJSON::parse(json);
    if (!body) {
        // Unreadable JSON never gets as far as the switch, so the quote's fallback has to be made
        // here as well.
        if (handlerName == "ExpandQuoteButtonTappedWithYOffset") {
            scriptLog().error("Got NULL value for SeeMoreButtonTappedWithYOffset");
            receiver_.expandQuoteButtonTapped({});
            return true;
        }
        scriptLog().notice("#Warning Ignoring script message %{public}s: %{public}s", std::string(handlerName),
                           body.error()->message());
        return false;
    }
    const prim::Ref<prim::Value>& value = *body;

    // The default takes position 7, "TextSelected"; a ninth name added without its own case would
    // land there too and be read as selected HTML.
    switch (handler) {
    case 0:
        return deliver(handlerName, MFScriptMessageParser::logText(value), [](const std::string& text) {
            scriptLog().notice("#Warning [MCVLog] %{public}s", text.empty() ? std::string("«empty»") : text);
        });
    case 1:
        return deliver(handlerName, MFScriptMessageParser::errorReport(value), [](const MFScriptErrorReport& report) {
            // The message may quote the page's text; the name and stack are the script's own.
            scriptLog().error("[MCVError] Unhandled JS Exception: %{public}s \"%{private}s\" - callstack: %{public}s",
                              report.name, report.message, report.stack);
        });
    case 2:
        return deliver(handlerName, MFScriptMessageParser::attachmentNodeTap(value),
                       [this](const MFAttachmentNodeTap& tap) { receiver_.attachmentNodeWasTapped(tap); });
    case 3:
        return deliver(handlerName, MFScriptMessageParser::parcelinkNodes(value),
                       [this](const std::vector<MFParcelinkNodeEntry>& entries) {
                           receiver_.finishedParsingParcelinkNodes(entries);
                       });
    case 4: {
        // A null, text or list body gets the same fallback as unreadable JSON: both offsets 0, and
        // true because the receiver was called.
        if (!prim::cast<prim::Dictionary>(value)) {
            scriptLog().error("Got NULL value for SeeMoreButtonTappedWithYOffset");
            receiver_.expandQuoteButtonTapped({});
            return true;
        }
        auto offsets = MFScriptMessageParser::expandQuoteOffsets(value);
        if (!offsets) {
            // The user asked for the quote: it opens, at the top.
            scriptLog().error("Got a malformed value for SeeMoreButtonTappedWithYOffset: %{public}s", offsets.problem);
            receiver_.expandQuoteButtonTapped({});
            return true;
        }
        receiver_.expandQuoteButtonTapped(*offsets.value);
        return true;
    }
    case 5:
        return deliver(handlerName, MFScriptMessageParser::reformattingResult(value),
                       [this](bool reformatted) { receiver_.finishedReformattingMessage(reformatted); });
    case 6:
        return deliver(handlerName, MFScriptMessageParser::imageCIDAttachments(value),
                       [this](const std::vector<MFImageCIDAttachment>& images) {
                           receiver_.foundImageCIDAttachments(images);
                       });
    default:
        return deliver(handlerName, MFScriptMessageParser::selectedHTML(value),
                       [this](const std::string& html) { receiver_.textSelected(html); });
    }
}

} // namespace tessel::quillon
