#include "mail/app/content/mf_script_message_router.h"

#include "mail/app/content/mf_script_message_json.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& scriptLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContent");
    return logger;
}

template <class T>
bool ignored(std::string_view handlerName, const MFScriptMessageParse<T>& parse) {
    scriptLog().notice("#Warning Ignoring script message %{public}s: %{public}s", std::string(handlerName),
                       parse.problem);
    return false;
}

} // namespace

bool MFScriptMessageRouter::routeMessage(std::string_view handlerName, std::string_view json) {
    size_t handler = 0;
    while (handler < kMFScriptMessageHandlerNames.size() && kMFScriptMessageHandlerNames[handler] != handlerName)
        ++handler;
    if (handler == kMFScriptMessageHandlerNames.size()) {
        scriptLog().notice("#Warning Ignoring script message for unknown handler %{public}s", std::string(handlerName));
        return false;
    }

    prim::Result<prim::Ref<prim::Value>> body = MFScriptMessageJSON::parse(json);
    if (!body) {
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

    switch (handler) {
    case 0: {
        auto text = MFScriptMessageParser::logText(value);
        if (!text) return ignored(handlerName, text);
        scriptLog().notice("#Warning [MCVLog] %{public}s", text.value->empty() ? std::string("«empty»") : *text.value);
        return true;
    }
    case 1: {
        auto report = MFScriptMessageParser::errorReport(value);
        if (!report) return ignored(handlerName, report);
        // The message may quote the page's text; the name and stack are the script's own.
        scriptLog().error("[MCVError] Unhandled JS Exception: %{public}s \"%{private}s\" - callstack: %{public}s",
                          report.value->name, report.value->message, report.value->stack);
        return true;
    }
    case 2: {
        auto tap = MFScriptMessageParser::attachmentNodeTap(value);
        if (!tap) return ignored(handlerName, tap);
        receiver_.attachmentNodeWasTapped(*tap.value);
        return true;
    }
    case 3: {
        auto entries = MFScriptMessageParser::parcelinkNodes(value);
        if (!entries) return ignored(handlerName, entries);
        receiver_.finishedParsingParcelinkNodes(*entries.value);
        return true;
    }
    case 4: {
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
    case 5: {
        auto result = MFScriptMessageParser::reformattingResult(value);
        if (!result) return ignored(handlerName, result);
        receiver_.finishedReformattingMessage(*result.value);
        return true;
    }
    case 6: {
        auto images = MFScriptMessageParser::imageCIDAttachments(value);
        if (!images) return ignored(handlerName, images);
        receiver_.foundImageCIDAttachments(*images.value);
        return true;
    }
    default: {
        auto html = MFScriptMessageParser::selectedHTML(value);
        if (!html) return ignored(handlerName, html);
        receiver_.textSelected(*html.value);
        return true;
    }
    }
}

} // namespace tessel::quillon
