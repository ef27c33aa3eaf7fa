// A message's body as a message web view shows it, part by part in order:
// web message documents (the alternative shown of each
// multipart/alternative, the root of a multipart/related, text as HTML with
// its quotes as cited blocks), text attachments for every other leaf, and
// every part that has a content ID, for "cid:" URLs. Character-set names
// map to encodings here as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::mail {

// The scheme of inline resources named by content ID ("cid:part1@example").
inline constexpr const char* MFContentIDScheme = "cid";

// One resource of a message reachable by content ID.
struct MFContentIDResource {
    std::string contentID; // without angle brackets
    std::string mimeType;
    std::vector<uint8_t> data;
};

// An attachment shown inside the body; the attachment manager gives the
// attachment behind it.
struct MFMessageTextAttachment {
    MFAttachmentRef attachment;
};

using MFMessageContentPart = std::variant<MFMessageTextAttachment, MFWebMessageDocument, std::string>;

struct MFMessageWebContent {
    std::vector<MFMessageContentPart> parts;
    // Every leaf with a content ID (related resources and attachments; an
    // attachment without one gets "part<number>.<hash>@tessel").
    std::vector<MFContentIDResource> resources;
    const MFContentIDResource* resourceForContentID(std::string_view contentID) const;
};

MFMessageWebContent MFWebContentForMessage(const MFMimeMessage& message);
// The same of one part of a message's body, numbered `partNumber` ("" the
// top level), its documents and attachments numbered below it.
MFMessageWebContent MFWebContentForPart(const MFMimePart& part, const std::string& partNumber);

// &, <, > and " as character references (text and double-quoted attributes).
std::string MFStringByEscapingHTMLCodes(std::string_view text);

// Encodings: small numbers naming a character set; -1 is none.
using MFEncoding = int32_t;
inline constexpr MFEncoding kMFInvalidEncoding = -1;
MFEncoding MFEncodingForCharset(std::string_view charset); // -1 for an unknown name
MFEncoding MFUTF8Encoding();
std::string MFCharsetForEncoding(MFEncoding encoding); // "" for -1
// The bytes as UTF-8 text read in `encoding`; with kMFInvalidEncoding the
// encoding is detected (UTF-8 when the bytes are valid UTF-8, else
// Windows-1252, else ISO-8859-1). None when the bytes are not valid in the
// encoding.
std::optional<std::string> MFCreateStringWithData(const std::vector<uint8_t>& data, MFEncoding encoding);

// The pattern (ECMAScript syntax) of the line a reply puts above the text
// it quotes ("On 4 Dec 2023, Ana Lima wrote:"); the page's scripts find
// outdented attributions by it.
const std::string& mf_attributionExpressionPattern();

// What the "ShowAttachmentMarkup" setting shows: the markup followed by its
// own text, so the element a body carries can be read on the page.
std::string MFShowAttachmentMarkup(const std::string& markup);

} // namespace tessel::mail
