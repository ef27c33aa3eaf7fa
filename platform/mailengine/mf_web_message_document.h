// A message's body as web content: the parts a message web view shows, in
// order. Text bodies become web message documents (HTML with the character
// set their bytes are in, plain text turned into HTML with its quotes as
// cited blocks); of an alternative the richest part that can be shown is
// taken; a related part's resources stay reachable by content ID; every
// other leaf is a text attachment. Character-set names map to encodings
// here as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

struct MFWebMessageDocument {
    std::vector<uint8_t> htmlData;
    std::string preferredCharset; // the charset htmlData is written in
};

// An attachment shown in the body. The attachment manager gives its
// attachment object.
struct MFMessageTextAttachment {
    std::string contentID; // the part's, or one made for it ("part<N>.<hash>@tessel")
    std::string filename;
    std::string mimeType;
    uint64_t size = 0;
};

using MFMessageContentPart = std::variant<MFMessageTextAttachment, MFWebMessageDocument, std::string>;

struct MFMessageWebContent {
    std::vector<MFMessageContentPart> parts;
    // Every leaf with a content ID (related resources and attachments).
    std::vector<MFContentIDResource> resources;
    const MFContentIDResource* resourceForContentID(std::string_view contentID) const;
};

MFMessageWebContent MFWebContentForMessage(const MFMimeMessage& message);

// Plain text as an HTML fragment: escaped, lines kept, lines starting with
// ">" as nested <blockquote type="cite"> by their depth.
std::string MFHTMLForPlainText(std::string_view utf8);
// &, <, >, " and ' as character references.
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

// The attachment behind a text attachment: its bytes and how it shows.
class MFAttachment {
public:
    MFAttachment(MFMessageTextAttachment info, std::vector<uint8_t> data)
        : info_(std::move(info)), data_(std::move(data)) {}
    const MFMessageTextAttachment& textAttachment() const { return info_; }
    bool isDisplayableImage() const;
    bool isParcelink() const { return false; } // large-attachment links are not made by this engine
    std::vector<uint8_t> fetchLocalData() const { return data_; }
    // An image shows as <img> of its content ID; anything else as an
    // <attachment> element when allowed, else a link-less placeholder.
    std::string markupStringForDisplayWithData(const std::vector<uint8_t>& data, int displayStyle,
                                               double printableWidth, bool allowAttachmentElement) const;

private:
    MFMessageTextAttachment info_;
    std::vector<uint8_t> data_;
};
using MFAttachmentRef = std::shared_ptr<MFAttachment>;

// The attachments of one loaded message.
class MFAttachmentManager {
public:
    explicit MFAttachmentManager(std::vector<MFContentIDResource> resources) : resources_(std::move(resources)) {}
    // None (and *error set when given) when the message holds no part of
    // that content ID.
    MFAttachmentRef attachmentForTextAttachment(const MFMessageTextAttachment& attachment, std::string* error) const;

private:
    std::vector<MFContentIDResource> resources_;
};

// What the "ShowAttachmentMarkup" setting shows: the markup followed by its
// own text, so the element a body carries can be read on the page.
std::string MFShowAttachmentMarkup(const std::string& markup);

} // namespace tessel::mail
