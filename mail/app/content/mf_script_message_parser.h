// MFScriptMessageParser: the bodies the injected script posts to the eight
// message handlers of a message web view, read into records. A body of the
// wrong form gives no record and the reason (naming the field, never its
// value: bodies carry message text).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::quillon {

// The handler names, in the order the content view registers them.
inline constexpr std::array<std::string_view, 8> kMFScriptMessageHandlerNames = {
    "MCVLog",
    "MCVError",
    "AttachmentNodeWasTapped",
    "FinishedParsingParcelinkNodes",
    "ExpandQuoteButtonTappedWithYOffset",
    "FinishedReformattingMessage",
    "FoundImageCIDAttachments",
    "TextSelected",
};

struct MFScriptRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MFScriptRect&) const = default;
};

// "MCVError": an exception of the page. Fields the script could not fill
// (a thrown value without a stack) are empty.
struct MFScriptErrorReport {
    std::string name, message, stack, error;
    bool operator==(const MFScriptErrorReport&) const = default;
};

// "AttachmentNodeWasTapped".
struct MFAttachmentNodeTap {
    std::string elementID;
    MFScriptRect rect;
    bool operator==(const MFAttachmentNodeTap&) const = default;
};

// One entry of "FinishedParsingParcelinkNodes"; only the attributes the
// element had (non-empty).
struct MFParcelinkNodeEntry {
    std::optional<std::string> className, url, size, filename, expiration;
    bool operator==(const MFParcelinkNodeEntry&) const = default;
};

// "ExpandQuoteButtonTappedWithYOffset": the quote's top before it was
// collapsed and the button's top now.
struct MFExpandQuoteOffsets {
    double preOffsetTop = 0, currentOffsetTop = 0;
    bool operator==(const MFExpandQuoteOffsets&) const = default;
};

// One entry of "FoundImageCIDAttachments".
struct MFImageCIDAttachment {
    std::string src, elementID, contentID;
    bool operator==(const MFImageCIDAttachment&) const = default;
};

// A record, or why there is none.
template <class T>
struct MFScriptMessageParse {
    std::optional<T> value;
    std::string problem;
    explicit operator bool() const { return value.has_value(); }
};

class MFScriptMessageParser {
public:
    // "MCVLog": the text; a null body is an empty one.
    static MFScriptMessageParse<std::string> logText(const prim::Ref<prim::Value>& body);
    static MFScriptMessageParse<MFScriptErrorReport> errorReport(const prim::Ref<prim::Value>& body);
    static MFScriptMessageParse<MFAttachmentNodeTap> attachmentNodeTap(const prim::Ref<prim::Value>& body);
    static MFScriptMessageParse<std::vector<MFParcelinkNodeEntry>> parcelinkNodes(const prim::Ref<prim::Value>& body);
    // Each offset is a number or the text of one (the quote's top is an
    // attribute's text).
    static MFScriptMessageParse<MFExpandQuoteOffsets> expandQuoteOffsets(const prim::Ref<prim::Value>& body);
    // A boolean, or a number (non-zero is true).
    static MFScriptMessageParse<bool> reformattingResult(const prim::Ref<prim::Value>& body);
    static MFScriptMessageParse<std::vector<MFImageCIDAttachment>> imageCIDAttachments(const prim::Ref<prim::Value>& body);
    static MFScriptMessageParse<std::string> selectedHTML(const prim::Ref<prim::Value>& body);
};

} // namespace tessel::quillon
